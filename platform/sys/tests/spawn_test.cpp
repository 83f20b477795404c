/*
 * Checks how a child process is started, how its streams are connected and how its end is
 * reported. Most tests run a small shell script that writes what it sees into a TempDir. A
 * SpawnPlan goes into sys::spawn, which gives back either an error or a process, and the process
 * has to be waited for before its files are read, since it may still be writing. The later tests
 * cover the working folder, the time limit and the readiness pipe.
 */
#include "platform/sys/command_line.h"
#include "platform/sys/spawn.h"

#include "testing/temp_dir.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using sys::StreamSource;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

sys::SpawnPlan shell(const std::string& script)
{
    sys::SpawnPlan plan;
    plan.argv = {"sh", "-c", script};
    return plan;
}

// Runs a plan to its end. A failed start is noted with EXPECT because the ASSERT macros cannot be
// used in a function that returns a value.
sys::ProcessEnd run(const sys::SpawnPlan& plan)
{
    auto started = sys::spawn(plan);
    EXPECT_EQ(started.error, 0);
    return started.process.wait();
}

TEST(Spawn, WaitGivesTheExitCodeReadByTheSharedRule)
{
    EXPECT_EQ(run(shell("exit 0")).code, 0);
    EXPECT_EQ(run(shell("exit 7")).code, 7);
    // Exit codes are not all handed on as they are: 139, which is 128 + 11, comes back as 11 * 256
    // = 2816, and 255 comes back as -1. A child killed by a signal also has code -1, so the code
    // alone cannot tell those two apart.
    EXPECT_EQ(run(shell("exit 139")).code, 2816);
    EXPECT_EQ(run(shell("exit 255")).code, -1);
    const auto killed = run(shell("kill -TERM $$"));
    EXPECT_EQ(killed.code, -1);
    EXPECT_EQ(killed.signal, SIGTERM);
}

TEST(Spawn, AProgramThatCannotRunIsReportedByTheStartItself)
{
    TempDir dir;
    write_file(dir.path() / "not-a-program", "data");

    struct Case {
        std::vector<std::string> argv;
        int error;
    };
    // A file that exists without execute permission gives EACCES, a missing one ENOENT, and a plan
    // with no program name at all EINVAL.
    const Case cases[] = {
        {{"kelora-no-such-program"}, ENOENT},
        {{dir.str("missing/prog")}, ENOENT},
        {{dir.str("not-a-program")}, EACCES},
        {{}, EINVAL},
        {{""}, EINVAL},
    };
    for (const auto& c : cases) {
        sys::SpawnPlan plan;
        plan.argv = c.argv;
        auto started = sys::spawn(plan);
        // The message must not touch argv[0] when the case has no arguments.
        EXPECT_EQ(started.error, c.error) << (c.argv.empty() ? "(none)" : c.argv[0]);
        EXPECT_FALSE(started.process.running());
    }
}

TEST(Spawn, OutputAndErrorShareOneAppendedFile)
{
    TempDir dir;
    const std::string log = dir.str("out.log");
    write_file(log, "before\n");
    // The order of the three lines shows that both streams write to the end of one file, and the
    // "before" line that the file is not emptied when opened.
    auto plan = shell("echo out; echo err >&2; echo out2");
    plan.output = StreamSource::append_to(log);
    plan.error = StreamSource::same_as_output();
    EXPECT_EQ(run(plan).code, 0);
    EXPECT_EQ(read_file(log), "before\nout\nerr\nout2\n");
}

TEST(Spawn, InputComesFromAFileAndErrorsGoToTheirOwn)
{
    TempDir dir;
    write_file(dir.path() / "in.txt", "line one\n");
    auto plan = shell("cat; echo oops >&2");
    plan.input = StreamSource::read_from(dir.str("in.txt"));
    plan.output = StreamSource::append_to(dir.str("out.txt"));
    plan.error = StreamSource::append_to(dir.str("err.txt"));
    EXPECT_EQ(run(plan).code, 0);
    EXPECT_EQ(read_file(dir.path() / "out.txt"), "line one\n");
    EXPECT_EQ(read_file(dir.path() / "err.txt"), "oops\n");
}

TEST(Spawn, NoStreamMeansTheNullDeviceAndNothingElseIsPassedOn)
{
    TempDir dir;
    // A descriptor this process leaves inheritable must not reach the child.
    const int leaked = ::open(dir.str().c_str(), O_RDONLY | O_DIRECTORY);
    // Numbers 0 to 2 are the child's own streams and would be present in it anyway, so the test
    // needs a higher one.
    ASSERT_GE(leaked, 3);
    // In a subshell $$ is still the process number of the main shell, so these paths look at the
    // descriptors of the child that was spawned.
    const std::string leaked_link = "/proc/$$/fd/" + std::to_string(leaked);
    // The links are read in a subshell, so that no redirection of the shell's own streams
    // is in place while they are read.
    auto plan = shell("x=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$x\" > "
        + dir.str("fds") + "; if [ -e " + leaked_link + " ]; then echo present > " + dir.str("leak")
        + "; else echo absent > " + dir.str("leak") + "; fi");
    plan.input = plan.output = plan.error = StreamSource::null_device();
    EXPECT_EQ(run(plan).code, 0);
    ::close(leaked);
    EXPECT_EQ(read_file(dir.path() / "fds"), "/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_EQ(read_file(dir.path() / "leak"), "absent\n");
}

TEST(Spawn, AFileThatCannotBeOpenedGivesTheNullDeviceAndIsReported)
{
    TempDir dir;
    // The folder is missing, so the file cannot be created. The start must still succeed, with the
    // path listed in unopened_files.
    const std::string unopenable = dir.str("missing/out.log");
    auto plan = shell("x=$(readlink /proc/$$/fd/1); echo \"$x\" > " + dir.str("fd1"));
    plan.output = StreamSource::append_to(unopenable);
    auto started = sys::spawn(plan);
    ASSERT_EQ(started.error, 0);
    EXPECT_THAT(started.unopened_files, ElementsAre(unopenable));
    EXPECT_EQ(started.process.wait().code, 0);
    EXPECT_EQ(read_file(dir.path() / "fd1"), "/dev/null\n");
}

TEST(Spawn, ChildStartsWithDefaultSignalHandling)
{
    TempDir dir;
    struct sigaction ignore { };
    struct sigaction previous { };
    // An ignored signal stays ignored across exec, so unless the start resets it the child would
    // outlive its own kill and end without a signal.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGTERM, &ignore, &previous);
    const auto end = run(shell("kill -TERM $$; echo survived > " + dir.str("x")));
    ::sigaction(SIGTERM, &previous, nullptr);
    EXPECT_EQ(end.signal, SIGTERM);
}

TEST(Spawn, ArgumentsReachTheProgramUnchangedWithoutAShell)
{
    TempDir dir;
    sys::SpawnPlan plan;
    // Double quotes group words, while $HOME, the single quotes and the star must arrive as plain
    // characters. printf repeats its format for each argument, so the bars show where one argument
    // ends.
    plan.argv = sys::command_argv(R"(printf "%s|" "a b" $HOME ';' "*")");
    plan.output = StreamSource::append_to(dir.str("out"));
    EXPECT_EQ(run(plan).code, 0);
    EXPECT_EQ(read_file(dir.path() / "out"), "a b|$HOME|';'|*|");
}

} // namespace

namespace {

TEST(Spawn, ChildRunsInTheFolderThePlanNames)
{
    TempDir dir;
    // The relative name "where" lands in the child's current folder, so both the place and the
    // content of the file are checked.
    auto plan = shell("pwd > where");
    plan.directory = dir.str();
    EXPECT_EQ(run(plan).code, 0);
    EXPECT_EQ(read_file(dir.path() / "where"), dir.str() + "\n");
}

TEST(Spawn, ChildPastItsTimeLimitIsKilled)
{
    // With exec, sleep replaces the shell, so the kill hits the sleeper itself and leaves no
    // grandchild running.
    auto started = sys::spawn(shell("exec sleep 600"));
    ASSERT_EQ(started.error, 0);
    bool timed_out = false;
    // A limit of 0 has passed at once; the call kills the child and still returns how it ended.
    const auto end = started.process.wait_for(0, timed_out);
    EXPECT_TRUE(timed_out);
    EXPECT_EQ(end.signal, SIGKILL);

    auto quick = sys::spawn(shell("exit 3"));
    ASSERT_EQ(quick.error, 0);
    // timed_out is still true from the first child, so this also shows that the call sets it back
    // to false.
    EXPECT_EQ(quick.process.wait_for(600000, timed_out).code, 3);
    EXPECT_FALSE(timed_out);
}

} // namespace

// The readiness pipe is the child's alone: it says "ready" through it, and a child started
// without one never sees this process's own variable.
TEST(Spawn, ReadinessPipeReachesOnlyTheChildThatAskedForIt)
{
    TempDir dir;
    // This process has the variable set itself, so a child that prints "none" proves that it was
    // taken out of the child's environment.
    ScopedProcessEnv own(sys::readiness_variable, "3");
    // The shell form ${NAME-none} gives "none" only when the variable is unset. Writing a byte to
    // descriptor 3 is what reports the child as ready.
    auto plan = shell("echo \"${KELORA_READY_FD-none}\" > " + dir.str("seen") + "; printf x >&3");
    plan.readiness = true;
    auto started = sys::spawn(plan);
    ASSERT_EQ(started.error, 0);
    const auto waited = sys::wait_until_ready(started.process, started.ready, 60000);
    EXPECT_EQ(waited.state, sys::Readiness::ready);
    EXPECT_EQ(started.process.wait().code, 0);
    EXPECT_EQ(read_file(dir.path() / "seen"), "3\n");

    // This child exits without writing to the pipe, so the wait must end with its exit code
    // instead of running to the time limit.
    auto ends = shell("echo \"${KELORA_READY_FD-none}\" > " + dir.str("seen") + "; exit 9");
    ends.readiness = true;
    started = sys::spawn(ends);
    const auto ended = sys::wait_until_ready(started.process, started.ready, 60000);
    EXPECT_EQ(ended.state, sys::Readiness::ended);
    EXPECT_EQ(ended.end.code, 9);

    // The same script without a readiness pipe; its ">" empties the file first, so what is read
    // back comes from this run.
    ends.readiness = false;
    EXPECT_EQ(run(ends).code, 9);
    EXPECT_EQ(read_file(dir.path() / "seen"), "none\n");
}
