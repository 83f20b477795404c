/*
 * Runs the built kelsvr program as a child process and judges it by its exit code, its error text
 * and the lines it prints. Runs that end by themselves go through run(), which sends the streams
 * to files in a temporary folder. For a run that goes on serving, the port is read from a named
 * pipe and put into KELSVR_PORT, and the client library then connects to it. The order matters
 * there: the pipe is opened for reading before the program starts, and the port is set before the
 * first login.
 */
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

// Taken from the build folder, so the program has to be built before these tests run.
const std::string program = std::string(KELORA_BINARY_DIR) + "/outside/kelsvr/server/kelsvr";

// A code of -1 with no error text stands for a program that could not be started.
struct ProgramRun {
    int code = -1;
    std::string errors;
};

// Waits for the program to end, so it suits only command lines that stop by themselves. With no
// input given, the program meets the end of its standard input at once.
ProgramRun run(TempDir& dir, std::vector<std::string> args, const std::string& input = {})
{
    write_file(dir.path() / "input", input);
    // The error stream is appended to its file, so text left by an earlier run could otherwise
    // satisfy a later search.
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
    // No password is on the command line, so it has to come from the first line of standard input.
    ProgramRun made = run(dir,
        {"--root", root, "--create-host", "north", "--admin", "admin", "--hash-cost", "minimum"},
        "sesame\n");
    EXPECT_EQ(made.code, 0) << made.errors;
    const std::string credentials
        = read_file(std::filesystem::path(root) / "north" / "credentials");
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the file begins with the user's name and a hash.
    EXPECT_EQ(credentials.rfind("admin:$argon2id$", 0), 0u) << credentials;
    EXPECT_EQ(credentials.find("sesame"), std::string::npos);

    ProgramRun again
        = run(dir, {"--root", root, "--create-host", "north", "--admin", "admin"}, "x\n");
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.errors.find("exists already"), std::string::npos) << again.errors;
    // The input is empty here, so there is no password to take and the host must not be made.
    ProgramRun no_password
        = run(dir, {"--root", root, "--create-host", "south", "--admin", "admin"});
    EXPECT_NE(no_password.code, 0);
}

TEST(KelsvrProgram, EndsWithAClearErrorWhenItCannotServe)
{
    TempDir dir;
    const std::string root = dir.str("root");
    // A working host comes first, so that each case below fails for its own reason and not for
    // want of a host.
    ASSERT_EQ(run(dir,
                  {"--root", root, "--create-host", "north", "--admin", "admin", "--password",
                      "sesame", "--hash-cost", "minimum"})
                  .code,
        0);
    // This socket holds the port for the whole test; if it closed early, the first case would find
    // the port free and start serving.
    net::Socket taken = net::listen_loopback();
    ASSERT_TRUE(taken);
    const std::string port = std::to_string(net::bound_port(taken.fd()));
    // Each command line has a single fault and must name it. 70000, for example, is above 65535,
    // the highest port number.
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
    // Opening a pipe for reading normally waits for a writer, and none exists yet. O_NONBLOCK lets
    // the call return at once; the flag is cleared after the start, so that reads wait for the
    // program's lines.
    const int reader = ::open(lines.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    sys::SpawnPlan plan;
    // Port 0 lets the system choose a free one, so the real number has to be read from the output.
    plan.argv = {program, "--root", root, "--port", "0"};
    plan.input = sys::StreamSource::null_device();
    plan.output = sys::StreamSource::append_to(lines);
    plan.error = sys::StreamSource::null_device();
    sys::SpawnResult started = sys::spawn(plan);
    ASSERT_EQ(started.error, 0);
    ::fcntl(reader, F_SETFL, 0);
    std::string text;
    char c = 0;
    // Stops after two lines, because the program keeps the pipe open while it serves and waiting
    // for the end would hang.
    while (std::count(text.begin(), text.end(), '\n') < 2 && ::read(reader, &c, 1) == 1)
        text.push_back(c);
    ::close(reader);
    const std::size_t port_at = text.find(" port ");
    ASSERT_NE(port_at, std::string::npos) << text;
    EXPECT_NE(text.find("host south on 127.0.0.2"), std::string::npos) << text;
    // The 6 is the length of " port ", and the number runs to the end of the first line. With the
    // word found at 20 and the line break at 31, it starts at 26 and has 31 - 20 - 6 = 5 digits.
    zun_putenv("KELSVR_PORT=" + text.substr(port_at + 6, text.find('\n') - port_at - 6));

    EXPECT_EQ(login("127.0.0.2"), 0u);
    EXPECT_EQ(logout(std::nullopt), 0u);

    ::kill(started.process.pid(), SIGTERM);
    const sys::ProcessEnd end = started.process.wait();
    // A program killed by the signal would not end with 0, so this shows that it caught the
    // request and closed down in order.
    EXPECT_EQ(end.code, 0);
}

namespace {

// kelsvr run under a descriptor limit it cannot raise (soft and hard alike), its port read
// from the lines it writes first.
class LimitedKelsvr {
public:
    // The shell sets the limit and then replaces itself with kelsvr, so the process id is kelsvr's
    // own and signals reach it. If the start fails or no port is printed, port() stays empty,
    // which callers have to check first.
    LimitedKelsvr(TempDir& dir, const std::string& root, int limit)
    {
        // The limit is part of the file names because one test runs two servers in the same
        // folder.
        const std::string lines = dir.str("lines" + std::to_string(limit));
        ::mkfifo(lines.c_str(), 0600);
        const int reader = ::open(lines.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        errors_ = dir.str("errors" + std::to_string(limit));
        sys::SpawnPlan plan;
        plan.argv = {"/bin/sh", "-c", "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
            program, "--root", root, "--port", "0"};
        plan.input = sys::StreamSource::null_device();
        plan.output = sys::StreamSource::append_to(lines);
        plan.error = sys::StreamSource::append_to(errors_);
        sys::SpawnResult started = sys::spawn(plan);
        ::fcntl(reader, F_SETFL, 0);
        std::string text;
        char c = 0;
        while (started.error == 0 && std::count(text.begin(), text.end(), '\n') < 2
            && ::read(reader, &c, 1) == 1)
            text.push_back(c);
        ::close(reader);
        if (started.error == 0)
            process_ = std::move(started.process);
        if (const std::size_t at = text.find(" port "); at != std::string::npos)
            port_ = text.substr(at + 6, text.find('\n') - at - 6);
    }
    // Ends a server that is still running when a failed ASSERT leaves the test early; after stop()
    // there is nothing left to do.
    ~LimitedKelsvr()
    {
        if (process_.running()) {
            ::kill(process_.pid(), SIGTERM);
            process_.wait();
        }
    }
    const std::string& port() const { return port_; }
    std::string errors() const { return read_file(errors_); }
    // Unlike the destructor, this returns the exit code, so a test can check that the server
    // closed down in order.
    int stop()
    {
        ::kill(process_.pid(), SIGTERM);
        return process_.wait().code;
    }

private:
    sys::Process process_;
    std::string port_;
    std::string errors_;
};

// A client of its own (a handle with its own connections) that logs in at a host and opens
// a cabinet there.
struct CabinetUser {
    // A handle for each user lets many of them log in at the same host, where a second login on
    // one handle would be refused.
    ServerHandle handle {"KELSVR_PORT", 7999, main_server_requests()};
    std::string address;

    // Logs out, which closes its cabinet.
    ~CabinetUser()
    {
        // A user that never connected has no session to end.
        if (handle.current_socket != 0)
            api_send(&handle, SvrLogout, {&address});
    }

    // The address is kept because the logout in the destructor needs it. A refused login is
    // returned at once; otherwise the answer is that of opening the cabinet.
    ErrorWord open(const std::string& host, const std::string& cabinet)
    {
        address = host;
        std::string product = "tests", user = "admin", password = "sesame";
        if (ErrorWord refused
            = api_send(&handle, SvrLogin, {&address, &product, &user, &password, 0}))
            return refused;
        cab_t name;
        name.cab_cabid = cabinet;
        return api_send(&handle, SvrOpenCab, {&name});
    }
};

} // namespace

TEST_F(KelsvrServing, EachCabinetTakesOneDescriptorPerTableAndAShortageIsNamed)
{
    std::filesystem::create_directories(std::filesystem::path(root) / "north" / "cabinets");
    // Gives N0 to N19 for north and S0 to S19 for south, 40 in all with north's first.
    auto cabinets_of = [](const std::string& host) {
        std::vector<std::pair<std::string, std::string>> made;
        for (int i = 0; i < 20; ++i)
            made.emplace_back(host, (host == "127.0.0.1" ? "N" : "S") + std::to_string(i));
        return made;
    };
    std::vector<std::pair<std::string, std::string>> cabinets = cabinets_of("127.0.0.1");
    for (const auto& cabinet : cabinets_of("127.0.0.2"))
        cabinets.push_back(cabinet);

    {
        // 40 cabinets on two hosts are served at once under the usual limit of 1,024.
        LimitedKelsvr server(dir, root, 1024);
        ASSERT_FALSE(server.port().empty()) << server.errors();
        zun_putenv("KELSVR_PORT=" + server.port());
        for (const char* host : {"127.0.0.1", "127.0.0.2"}) {
            CabinetUser maker;
            std::string address = host, product = "tests", user = "admin", password = "sesame";
            ASSERT_EQ(api_send(&maker.handle, SvrLogin, {&address, &product, &user, &password, 0}),
                0u);
            for (const auto& [where, name] : cabinets) {
                if (where != host)
                    continue;
                cab_t cabinet;
                cabinet.cab_cabid = name;
                ASSERT_EQ(api_send(&maker.handle, SvrRecAdd, {10002, &cabinet, WireSlot()}), 0u)
                    << name;
            }
        }
        // Users are held by pointer, because a growing vector could otherwise copy them and
        // destroy the old ones, and each destructor sends a logout.
        std::vector<std::unique_ptr<CabinetUser>> users;
        for (const auto& [host, name] : cabinets) {
            users.push_back(std::make_unique<CabinetUser>());
            EXPECT_EQ(users.back()->open(host, name), 0u) << name << "\n" << KelErrLoc().text;
        }
        EXPECT_NE(server.errors().find("kelsvr: descriptor limit 1024"), std::string::npos)
            << server.errors();
        // The users log out while the server can still answer them.
        users.clear();
        EXPECT_EQ(server.stop(), 0);
    }

    // Under a limit that cannot hold them all, the cabinet that does not fit is refused with
    // the cause, and the server goes on: the cabinets open stay served, and once one is
    // closed another opens.
    LimitedKelsvr server(dir, root, 128);
    ASSERT_FALSE(server.port().empty()) << server.errors();
    zun_putenv("KELSVR_PORT=" + server.port());
    // Declared after the server, so that on an early return the users log out before it is
    // stopped.
    std::vector<std::unique_ptr<CabinetUser>> users;
    ErrorWord refused = 0;
    std::size_t opened = 0;
    // When the loop breaks, opened is both the number of cabinets that fit and the index of the
    // one refused. The refused user is in the vector too, as its last entry.
    for (; opened < cabinets.size(); ++opened) {
        users.push_back(std::make_unique<CabinetUser>());
        refused = users.back()->open(cabinets[opened].first, cabinets[opened].second);
        if (refused)
            break;
    }
    // Had every cabinet fitted, there would be no refusal to check and cabinets[opened] would lie
    // past the end.
    ASSERT_LT(opened, cabinets.size());
    EXPECT_GT(opened, 0u);
    EXPECT_EQ(KelErrNo(refused), 108);
    EXPECT_NE(KelErrLoc().text.find("no file descriptors left"), std::string::npos)
        << KelErrLoc().text;
    EXPECT_NE(server.errors().find("no file descriptors left"), std::string::npos);
    doc_t key;
    std::int32_t count = -1;
    // The first user's cabinet must still answer after the refusal. It has no documents, so 0 is
    // the right count, and -1 would mean that nothing was written.
    ASSERT_EQ(api_send(&users.front()->handle, SvrRecCount, {10036, &key, 0, &count}), 0u);
    EXPECT_EQ(count, 0);
    // The first user's logout closes a cabinet and frees its descriptors. The last entry goes as
    // well, since that user logged in although its cabinet was refused.
    users.erase(users.begin());
    users.pop_back();
    users.push_back(std::make_unique<CabinetUser>());
    // The same cabinet that was refused now opens, so the refusal left nothing behind that blocks
    // it.
    EXPECT_EQ(users.back()->open(cabinets[opened].first, cabinets[opened].second), 0u)
        << KelErrLoc().text;
    users.clear();
    EXPECT_EQ(server.stop(), 0);
}
