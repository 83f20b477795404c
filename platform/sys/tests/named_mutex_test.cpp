/*
 * Checks that a named lock, kept as a file in a given folder, shuts out both a second object in
 * the same process and a separate process, and that unlocking or destroying the holder frees it.
 * Each test works in its own TempDir, so its lock files cannot meet those of another test. The
 * view from outside comes from other_process_try, which runs a tool on the path that lock_file()
 * gives.
 */
#include "platform/sys/named_mutex.h"
#include "platform/sys/spawn.h"

#include "testing/temp_dir.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using sys::MutexWait;
using sys::NamedMutex;

// Another process's attempt to take the lock file at once: util-linux's flock exits 0 when
// it got the lock and 1 when it is held.
int other_process_try(const std::filesystem::path& lock_file)
{
    // The -n flag makes the child give up at once; without it a held lock would block the child,
    // and the wait below with it.
    sys::SpawnPlan plan;
    plan.argv = {"flock", "-n", "-E", "1", lock_file.string(), "true"};
    auto started = sys::spawn(plan);
    EXPECT_EQ(started.error, 0);
    return started.process.wait().code;
}

TEST(NamedMutex, HolderKeepsOthersOutUntilItReleases)
{
    TempDir dir;
    NamedMutex first("faxqueue", dir.path());
    // Same name and folder, so both objects use one lock file and must exclude each other even
    // inside one process.
    NamedMutex second("faxqueue", dir.path());
    EXPECT_EQ(first.lock_file(), dir.path() / "kelora-faxqueue.lock");

    ASSERT_EQ(first.lock_for(0ms), MutexWait::acquired);
    EXPECT_TRUE(first.owned());
    EXPECT_EQ(second.lock_for(0ms), MutexWait::timed_out);
    EXPECT_EQ(second.lock_for(20ms), MutexWait::timed_out);
    EXPECT_FALSE(second.owned());
    EXPECT_EQ(other_process_try(first.lock_file()), 1);

    first.unlock();
    // The wait without a limit can return because first has let go; the file then stays locked for
    // outsiders, now through second.
    EXPECT_EQ(second.lock(), MutexWait::acquired);
    EXPECT_EQ(other_process_try(first.lock_file()), 1);
}

TEST(NamedMutex, GoingAwayReleasesAndNamesDoNotMeet)
{
    TempDir dir;
    {
        NamedMutex held("KelSvrLog", dir.path());
        ASSERT_EQ(held.lock(), MutexWait::acquired);
        // A different name gives a different file, so this succeeds while held still owns its
        // lock. Both are released at the closing brace.
        NamedMutex other_name("faxinbox", dir.path());
        EXPECT_EQ(other_name.lock_for(0ms), MutexWait::acquired);
    }
    NamedMutex again("KelSvrLog", dir.path());
    EXPECT_EQ(again.lock_for(0ms), MutexWait::acquired);
    // The move has to carry the held lock along without dropping it in between.
    NamedMutex moved = std::move(again);
    EXPECT_TRUE(moved.owned());
    EXPECT_EQ(other_process_try(moved.lock_file()), 1);
}

TEST(NamedMutex, NameCannotLeaveTheLockFolder)
{
    TempDir dir;
    NamedMutex odd("../x/y\\z", dir.path());
    // Both kinds of slash become '_' while dots stay, so "../x/y\z" turns into ".._x_y_z", a plain
    // file name.
    EXPECT_EQ(odd.lock_file(), dir.path() / "kelora-.._x_y_z.lock");
    EXPECT_EQ(odd.lock_for(0ms), MutexWait::acquired);
}

TEST(NamedMutex, MissingLockFolderFails)
{
    TempDir dir;
    NamedMutex lost("faxamend", dir.path() / "missing");
    // A folder that does not exist is reported as failed, not as timed_out, with or without a time
    // limit.
    EXPECT_EQ(lost.lock(), MutexWait::failed);
    EXPECT_EQ(lost.lock_for(10ms), MutexWait::failed);
    EXPECT_EQ(lost.error(), ENOENT);
}

} // namespace
