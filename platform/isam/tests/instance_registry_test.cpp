/*
 * Checks that an instance id registered by one process counts as taken in others until it is
 * released, and that ids turn into lock file names that stay inside the folder. A forked child
 * with a registry of its own supplies the second process's view.
 */
#include "platform/isam/codes.h"
#include "platform/isam/instance_registry.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// What a second process sees of the instance: 1 registered, 0 not, 2 on a surprise.
int seen_from_another_process(const std::filesystem::path& folder, const std::string& id)
{
    // The child leaves through _exit, so it neither runs the parent's exit handlers nor goes on
    // with the remaining tests.
    const pid_t child = ::fork();
    if (child == 0) {
        isam::InstanceRegistry other(folder);
        const bool taken = other.registered(id);
        const int registering = other.register_instance(id);
        if (taken && registering == isam::code::instance_taken)
            ::_exit(1);
        if (!taken && registering == 0)
            ::_exit(0);
        ::_exit(2);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // 3 stands for a child that ended without an exit code, for example by a signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(InstanceRegistry, AnInstanceIsHeldForEveryProcessUntilReleased)
{
    TempDir dir;
    isam::InstanceRegistry instances(dir.path());
    const std::string id = "kelora server/1";
    EXPECT_FALSE(instances.registered(id));
    EXPECT_EQ(seen_from_another_process(dir.path(), id), 0);

    ASSERT_EQ(instances.register_instance(id), 0);
    EXPECT_TRUE(instances.registered(id));
    // Registering again through the same holder is no conflict.
    EXPECT_EQ(instances.register_instance(id), 0);
    EXPECT_EQ(seen_from_another_process(dir.path(), id), 1);
    EXPECT_EQ(seen_from_another_process(dir.path(), "kelora server/2"), 0);

    EXPECT_EQ(instances.release_instance(id), 0);
    EXPECT_FALSE(instances.registered(id));
    EXPECT_EQ(seen_from_another_process(dir.path(), id), 0);
    EXPECT_EQ(instances.release_instance("never held"), 0);
}

TEST(InstanceRegistry, LockFileNamesStayInTheirFolder)
{
    isam::InstanceRegistry instances("/run/locks");
    EXPECT_EQ(instances.lock_file("../../etc/passwd"),
        "/run/locks/kelora-isam-..%2F..%2Fetc%2Fpasswd.lock");
    EXPECT_EQ(instances.lock_file(""), "/run/locks/kelora-isam-.lock");
    // Long ids are shortened, yet 500 and 501 letters must still give different names.
    const auto long_name = instances.lock_file(std::string(500, 'a')).filename().string();
    EXPECT_LT(long_name.size(), 200u);
    EXPECT_NE(
        instances.lock_file(std::string(500, 'a')), instances.lock_file(std::string(501, 'a')));
}

} // namespace
