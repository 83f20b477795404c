/*
 * Starts real programs, mostly small shell scripts, and checks the result code, the standard
 * streams they receive and what is logged. The mode argument decides whether the caller waits:
 * mode 2 waits and returns the exit code, while modes 0 and 3 return once the program has started.
 * Programs report through files, or through a FIFO when nobody waits for their end. The log goes
 * to a temporary stream, set up and closed by the fixture.
 */
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/process_start.h"

#include "testing/temp_dir.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class ProcessStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_overlay_reset();
        log_reset();
        log_stream = std::tmpfile();
        zun_logerr_redirect(log_stream);
    }
    void TearDown() override
    {
        // Reset first, so that the log lets go of the stream before it is closed.
        log_reset();
        std::fclose(log_stream);
    }
    std::string logged()
    {
        // Flush and rewind make the whole log of the test readable; reading to the end then allows
        // further writes to the stream.
        std::fflush(log_stream);
        std::rewind(log_stream);
        std::string text;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, log_stream))
            text += buffer;
        return text;
    }
    // A command line that writes the targets of the shell's standard streams, one line
    // each way, to path (read in a subshell, so no redirection of the shell is in place).
    static std::string stream_probe(const std::string& path)
    {
        // Inside the substitution $$ is still the process id of the outer shell, so the links read
        // are those of the shell itself. Leaving $x unquoted joins the three lines with blanks,
        // the same form that own_streams returns.
        return "sh -c \"x=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo $x > " + path
            + "\"";
    }
    // Reads a FIFO to its end: returns once a writer has opened it, written and closed it,
    // so a program that was not waited for can still be heard from without a timed wait.
    // The FIFO may be opened beforehand (open_fifo), so that a writer never blocks on it.
    static int open_fifo(const std::string& path)
    {
        // A non-blocking open for reading succeeds at once even without a writer, where a plain
        // open would wait for one.
        return ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
    }
    static std::string read_fifo(const std::string& path, int opened = -1)
    {
        int fd = opened;
        // Without a descriptor the open itself waits for the writer. With one, O_NONBLOCK is
        // cleared so that a read waits for data while a writer has the FIFO open, instead of
        // failing with EAGAIN.
        if (fd < 0)
            fd = ::open(path.c_str(), O_RDONLY);
        else
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        std::string text;
        char buffer[512];
        ssize_t n;
        // read answers 0 once the last writer has closed the FIFO, which ends the loop.
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        ::close(fd);
        return text;
    }
    // Gives the streams of the test process in the format of stream_probe, with the newline that
    // echo adds. A program that shares the streams must report the same text, whatever the test
    // run is attached to.
    static std::string own_streams()
    {
        std::string links;
        for (int fd = 0; fd < 3; ++fd) {
            const auto target
                = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
            links += (fd ? " " : "") + target.string();
        }
        return links + "\n";
    }

    TempDir dir;
    std::FILE* log_stream = nullptr;
};

TEST_F(ProcessStart, WaitingReturnsTheExitCode)
{
    EXPECT_EQ(zun_winexec("sh -c \"exit 0\"", 0, 2, nullptr, nullptr, nullptr), 0);
    // Small codes come back unchanged. A code above 128 is changed: 139 - 128 = 11, and 11 * 256 =
    // 2816.
    EXPECT_EQ(zun_winexec("sh -c \"exit 3\"", 0, 2, nullptr, nullptr, nullptr), 3);
    // A reason in the high byte, as some programs of the system end.
    EXPECT_EQ(zun_winexec("sh -c \"exit 139\"", 0, 2, nullptr, nullptr, nullptr), 2816);
    // The shell kills itself, so there is no exit code; the result is -1 and the signal number is
    // found only in the log.
    EXPECT_EQ(zun_winexec("sh -c \"kill -KILL $$\"", 0, 2, nullptr, nullptr, nullptr), -1);
    EXPECT_THAT(logged(), HasSubstr("ended by signal 9"));
}

TEST_F(ProcessStart, OutputAndErrorAppendToOneSharedFile)
{
    const std::string log = dir.str("out.log");
    // Existing text shows that the file is appended to, not truncated. The lines must also keep
    // their order across both streams, which would fail if each stream wrote at an offset of its
    // own.
    write_file(log, "earlier\n");
    const std::string command = "sh -c \"echo one; echo two >&2; echo three; exit 4\"";
    EXPECT_EQ(zun_winexec(command, 0, 2, nullptr, log.c_str(), log.c_str()), 4);
    EXPECT_EQ(read_file(log), "earlier\none\ntwo\nthree\n");
}

TEST_F(ProcessStart, MissingProgramGivesTheErrorNumberOfAMissingFile)
{
    // The modes that don't wait are included: a program that can't be started is reported by the
    // call itself, as 2, the value of ENOENT.
    for (const int mode : {0, 1, 2, 3, 4}) {
        EXPECT_EQ(zun_winexec("kelora-no-such-program -x", 0, mode, nullptr, nullptr, nullptr), 2)
            << mode;
    }
    EXPECT_EQ(
        zun_winexec(R"(C:\kel\bin\kelora-no-such-program.exe)", 0, 2, nullptr, nullptr, nullptr),
        2);
    EXPECT_EQ(zun_winexec_console(dir.str("missing"), 1, 2, nullptr, nullptr, nullptr), 2);
    // A command of blanks names no program, which is told apart from a missing one by EINVAL.
    EXPECT_EQ(zun_winexec("   ", 0, 2, nullptr, nullptr, nullptr), EINVAL);
}

TEST_F(ProcessStart, ExeProgramsAreFoundByBaseNameOnPath)
{
    std::filesystem::create_directories(dir.path() / "bin");
    const auto helper = dir.path() / "bin/kelhelper";
    // The script stores its first argument in the file named by the second, so the test can see
    // how the command line was split.
    write_file(helper, "#!/bin/sh\necho \"$1\" > \"$2\"\nexit 5\n");
    ::chmod(helper.c_str(), 0755);
    // The test folder goes in front of the existing PATH, which keeps the system's programs
    // reachable.
    const std::string path
        = dir.str("bin") + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    ScopedProcessEnv search("PATH", path.c_str());

    // The quotes keep the blank in the program path. Folder and .exe are then dropped, so
    // kelhelper is looked up on PATH.
    const std::string command
        = R"("C:\Program Files\kel\bin\kelhelper.exe" "two words" )" + dir.str("said");
    EXPECT_EQ(zun_winexec(command, 0, 2, nullptr, nullptr, nullptr), 5);
    EXPECT_EQ(read_file(dir.path() / "said"), "two words\n");
}

TEST_F(ProcessStart, ArgumentVectorWordsReachTheProgramAsTheyStand)
{
    const std::string said = dir.str("said");
    // After -c and the script, sh takes the next word as $0, here the output file, and the rest as
    // "$@". printf puts a bar after each word, so the empty last word shows as the second bar at
    // the end.
    const std::vector<std::string> argv
        = {"sh", "-c", "printf '%s|' \"$@\" > \"$0\"; exit 4", said, "two words", "\"quoted\" -i x", ""};
    EXPECT_EQ(zun_winexec_argv(argv, 0, 2, nullptr, nullptr, nullptr), 4);
    EXPECT_EQ(read_file(dir.path() / "said"), "two words|\"quoted\" -i x||");
    EXPECT_EQ(zun_winexec_argv({"sh", "-c", "exit 0"}, 0, 4, nullptr, nullptr, nullptr), 0);
}

TEST_F(ProcessStart, WithoutFilesOnlyModesThreeAndFourWithholdTheStreams)
{
    const std::string fifo = dir.str("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string null_streams = "/dev/null /dev/null /dev/null\n";
    struct Case {
        int mode;
        std::string streams;
    };
    // The expected streams of modes 0 and 1 are taken from the test process, as the program shares
    // them.
    const Case cases[]
        = {{0, own_streams()}, {1, own_streams()}, {3, null_streams}, {4, null_streams}};
    for (const auto& c : cases) {
        // Modes 1 and 4 wait until the program is ready or ended: it must not block on the
        // FIFO meanwhile. The other modes return at once, before the program may have
        // opened it, so the test's reader waits for it.
        const int reader = c.mode == 1 || c.mode == 4 ? open_fifo(fifo) : -1;
        ASSERT_EQ(zun_winexec(stream_probe(fifo), 0, c.mode, nullptr, nullptr, nullptr), 0);
        EXPECT_EQ(read_fifo(fifo, reader), c.streams) << c.mode;
    }
}

TEST_F(ProcessStart, GivenFilesReplaceOnlyTheirStreamsAndInputDefaultsToNothing)
{
    const std::string out = dir.str("out");
    write_file(out, "");
    // Only an output file is given: input becomes /dev/null, output the file, and error stays
    // shared. The text after the last blank of own is the link of stream 2, newline included.
    ASSERT_EQ(zun_winexec(stream_probe(dir.str("probe")), 0, 2, nullptr, out.c_str(), nullptr), 0);
    const auto own = own_streams();
    EXPECT_EQ(
        read_file(dir.path() / "probe"), "/dev/null " + out + " " + own.substr(own.rfind(' ') + 1));

    write_file(dir.path() / "in", "from the file\n");
    const std::string in = dir.str("in");
    const std::string err = dir.str("err");
    // The first cat copies standard input to the output file. The second reads the input file by
    // name, because standard input is already at its end, and writes to standard error.
    EXPECT_EQ(zun_winexec("sh -c \"cat; cat >&2 < " + in + "\"", 0, 2, in.c_str(), out.c_str(),
                  err.c_str()),
        0);
    EXPECT_EQ(read_file(out), "from the file\n");
    EXPECT_EQ(read_file(err), "from the file\n");
}

TEST_F(ProcessStart, AFileThatCannotBeOpenedIsLoggedAndTheProgramStillRuns)
{
    const std::string lost = dir.str("missing/out.log");
    // Exit code 6 proves that the program ran although its output file could not be opened.
    EXPECT_EQ(zun_winexec("sh -c \"echo hi; exit 6\"", 0, 2, nullptr, lost.c_str(), nullptr), 6);
    EXPECT_THAT(logged(), HasSubstr("zun_winexec: cannot open " + lost));
}

TEST_F(ProcessStart, ConsoleWithoutWindowIgnoresTheFiles)
{
    const std::string out = dir.str("out");
    const std::string probe = dir.str("probe");
    // A show value of 0 means no window: the streams are /dev/null even though files are given,
    // and the output file is not even created.
    EXPECT_EQ(zun_winexec_console(stream_probe(probe), 0, 2, nullptr, out.c_str(), out.c_str()), 0);
    EXPECT_EQ(read_file(probe), "/dev/null /dev/null /dev/null\n");
    EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(ProcessStart, ConsoleRedirectsOnlyWhenAModeAndAFileAreGiven)
{
    const std::string out = dir.str("out");
    const std::string probe = dir.str("probe");
    // With a window and one file, the streams without a file become /dev/null, whereas zun_winexec
    // leaves standard error shared.
    EXPECT_EQ(zun_winexec_console(stream_probe(probe), 5, 2, nullptr, out.c_str(), nullptr), 0);
    EXPECT_EQ(read_file(probe), "/dev/null " + out + " /dev/null\n");

    // An out-of-range show value counts as shown; without files the streams are shared.
    EXPECT_EQ(zun_winexec_console(stream_probe(probe), 99, 2, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(read_file(probe), own_streams());
    EXPECT_EQ(zun_winexec_console("sh -c \"exit 9\"", 1, 2, nullptr, nullptr, nullptr), 9);
}

TEST_F(ProcessStart, StartingAsAnotherUserIsRefusedWithoutLoggingThePassword)
{
    // The error line goes to standard output and not to the log, so the capture has to start
    // before the call.
    testing::internal::CaptureStdout();
    const int result = zun_winexec_as_user(
        "sh -c \"exit 0\"", 1, 2, nullptr, nullptr, nullptr, "scanner", "s3cret-pass");
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
        "LogonUserError: " + std::to_string(ENOTSUP) + "\n");
    EXPECT_EQ(result, -1);
    EXPECT_THAT(logged(), HasSubstr("scanner"));
    EXPECT_THAT(logged(), HasSubstr("not offered on this platform"));
    // The user name may appear in the log, the password must not.
    EXPECT_THAT(logged(), Not(HasSubstr("s3cret-pass")));
}

TEST_F(ProcessStart, VersionIsThisPlatformsWithoutAWindowsName)
{
    const auto version = zun_getwinver();
    ASSERT_TRUE(version.has_value());
    EXPECT_EQ(version->name, "");
    // The service pack fields hold -1 and the name is empty, since neither exists on this
    // platform.
    EXPECT_GE(version->major, 2);
    EXPECT_EQ(version->service_pack_major, -1);
    EXPECT_EQ(version->service_pack_minor, -1);
}

} // namespace
