/*
 * Runs the built kelsvr executable as a child process and checks its exit code, its error text and
 * the credentials file it writes. One helper passes standard input and standard error through
 * files in the test's temporary folder. The tests cover creating a host and the messages given
 * when serving cannot begin.
 */
#include "platform/net/socket.h"
#include "platform/sys/spawn.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

const std::string program = std::string(KELORA_BINARY_DIR) + "/platform/kelsvr/server/kelsvr";

// A program that could not be started leaves code at -1 and errors empty.
struct ProgramRun {
    int code = -1;
    std::string errors;
};

ProgramRun run(TempDir& dir, std::vector<std::string> args, const std::string& input = {})
{
    write_file(dir.path() / "input", input);
    // Errors are appended to the file, so without this a second run in the same folder would also
    // show the first one's messages.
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
    // The wait comes before the read so that the error file is complete.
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
    // rfind with position 0 tests only the start of the text, so 0 means the line begins with this
    // prefix.
    EXPECT_EQ(credentials.rfind("admin:$argon2id$", 0), 0u) << credentials;
    EXPECT_EQ(credentials.find("sesame"), std::string::npos);

    // A second creation must fail even though it brings a different password.
    ProgramRun again
        = run(dir, {"--root", root, "--create-host", "north", "--admin", "admin"}, "x\n");
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.errors.find("exists already"), std::string::npos) << again.errors;
    // Here the input is empty, so there is no password line to read.
    ProgramRun no_password
        = run(dir, {"--root", root, "--create-host", "south", "--admin", "admin"});
    EXPECT_NE(no_password.code, 0);
}

TEST(KelsvrProgram, EndsWithAClearErrorWhenItCannotServe)
{
    TempDir dir;
    const std::string root = dir.str("root");
    // The host must exist first, so that the cases below fail for their own reason and not for
    // want of a host.
    ASSERT_EQ(run(dir,
                  {"--root", root, "--create-host", "north", "--admin", "admin", "--password",
                      "sesame", "--hash-cost", "minimum"})
                  .code,
        0);
    // The socket stays open until the test ends, which keeps its port taken for the first case.
    net::Socket taken = net::listen_loopback();
    ASSERT_TRUE(taken);
    const std::string port = std::to_string(net::bound_port(taken.fd()));
    // run waits for the program to exit, so only arguments that make it stop by itself belong
    // here. 70000 is above the highest port, 65535.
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
