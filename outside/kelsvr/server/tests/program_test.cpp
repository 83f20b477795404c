#include "outside/kelsvr/testing/kelsvr_fixture.h"
#include "platform/net/socket.h"
#include "platform/sys/spawn.h"

#include "testing/temp_dir.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string program = std::string(KELORA_BINARY_DIR) + "/outside/kelsvr/server/kelsvr";

struct ProgramRun {
    int code = -1;
    std::string errors;
};

ProgramRun run(TempDir& dir, std::vector<std::string> args, const std::string& input = {})
{
    write_file(dir.path() / "input", input);
    std::filesystem::remove(dir.path() / "errors");
    sys::SpawnPlan plan;
    plan.argv = {program};
    plan.argv.insert(plan.argv.end(), args.begin(), args.end());
    plan.input = sys::StreamSource::read_from(dir.str("input"));
    plan.output = sys::StreamSource::null_device();
    plan.error = sys::StreamSource::append_to(dir.str("errors"));
    sys::SpawnResult started = sys::spawn(plan);
    if (started.error != 0)
        return {};
    ProgramRun result;
    result.code = started.process.wait().code;
    result.errors = read_file(dir.path() / "errors");
    return result;
}

} // namespace

TEST(KelsvrProgram, CreatesAHostWithThePasswordFromStandardInput)
{
    TempDir dir;
    const std::string root = dir.str("root");
    ProgramRun made = run(dir,
        {"--root", root, "--create-host", "north", "--admin", "admin", "--hash-cost", "minimum"},
        "sesame\n");
    EXPECT_EQ(made.code, 0) << made.errors;
    const std::string credentials
        = read_file(std::filesystem::path(root) / "north" / "credentials");
    EXPECT_EQ(credentials.rfind("admin:$argon2id$", 0), 0u) << credentials;
    EXPECT_EQ(credentials.find("sesame"), std::string::npos);

    ProgramRun again
        = run(dir, {"--root", root, "--create-host", "north", "--admin", "admin"}, "x\n");
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.errors.find("exists already"), std::string::npos) << again.errors;
    ProgramRun no_password
        = run(dir, {"--root", root, "--create-host", "south", "--admin", "admin"});
    EXPECT_NE(no_password.code, 0);
}

TEST(KelsvrProgram, EndsWithAClearErrorWhenItCannotServe)
{
    TempDir dir;
    const std::string root = dir.str("root");
    ASSERT_EQ(run(dir,
                  {"--root", root, "--create-host", "north", "--admin", "admin", "--password",
                      "sesame", "--hash-cost", "minimum"})
                  .code,
        0);
    net::Socket taken = net::listen_loopback();
    ASSERT_TRUE(taken);
    const std::string port = std::to_string(net::bound_port(taken.fd()));
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--root", root, "--port", port}, "Address already in use"},
        {{"--root", dir.str("missing")}, "is not a folder"},
        {{"--root", root, "--host", "south"}, "no host south"},
        {{"--root", root, "--port", "70000"}, "not a port number"},
        {{"--bogus", "x"}, "unknown option"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        ProgramRun failed = run(dir, c.args);
        EXPECT_NE(failed.code, 0);
        EXPECT_NE(failed.errors.find(c.message), std::string::npos) << failed.errors;
    }
}

using KelsvrServing = KelServerTest;

TEST_F(KelsvrServing, ServesItsHostsUntilAskedToStop)
{
    // The program's first lines name its hosts and port; they come through a pipe that is
    // open for reading before the program starts writing.
    const std::string lines = dir.str("lines");
    ASSERT_EQ(::mkfifo(lines.c_str(), 0600), 0);
    const int reader = ::open(lines.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    sys::SpawnPlan plan;
    plan.argv = {program, "--root", root, "--port", "0"};
    plan.input = sys::StreamSource::null_device();
    plan.output = sys::StreamSource::append_to(lines);
    plan.error = sys::StreamSource::null_device();
    sys::SpawnResult started = sys::spawn(plan);
    ASSERT_EQ(started.error, 0);
    ::fcntl(reader, F_SETFL, 0);
    std::string text;
    char c = 0;
    while (std::count(text.begin(), text.end(), '\n') < 2 && ::read(reader, &c, 1) == 1)
        text.push_back(c);
    ::close(reader);
    const std::size_t port_at = text.find(" port ");
    ASSERT_NE(port_at, std::string::npos) << text;
    EXPECT_NE(text.find("host south on 127.0.0.2"), std::string::npos) << text;
    zun_putenv("KELSVR_PORT=" + text.substr(port_at + 6, text.find('\n') - port_at - 6));

    EXPECT_EQ(login("127.0.0.2"), 0u);
    EXPECT_EQ(logout(std::nullopt), 0u);

    ::kill(started.process.pid(), SIGTERM);
    const sys::ProcessEnd end = started.process.wait();
    EXPECT_EQ(end.code, 0);
}
