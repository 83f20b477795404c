// Two processes on one store: what one commits, the other reads at its next request.
#include "platform/isam/engine.h"
#include "sample_sets.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using sample::person;

TEST(IsamSharing, CommitsOfAnotherProcessAreSeenAtTheNextRead)
{
    TempDir dir;
    const isam::FileSetDef set = sample::people(dir.str("shared"));
    {
        isam::Engine engine;
        isam::FileSetDef created = set;
        ASSERT_EQ(engine.initialise(32, 16, 16), 0);
        ASSERT_EQ(engine.create_file_set(created), 0);
        ASSERT_EQ(engine.add_record(created.assigned_file, person("1", "ann")), 0);
    }
    int go[2];
    int done[2];
    ASSERT_EQ(::pipe(go), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The other process: waits for its turn, adds a record, and tells.
        isam::Engine engine;
        isam::FileSetDef opened = set;
        char byte = 0;
        if (engine.initialise(32, 16, 16) != 0 || engine.open_file_set(opened) != 0
            || ::read(go[0], &byte, 1) != 1
            || engine.add_record(opened.assigned_file, person("2", "bob")) != 0
            || ::write(done[1], &byte, 1) != 1)
            ::_exit(1);
        ::_exit(0);
    }
    isam::Engine engine;
    isam::FileSetDef opened = set;
    ASSERT_EQ(engine.initialise(32, 16, 16), 0);
    ASSERT_EQ(engine.open_file_set(opened), 0);
    const int data = opened.assigned_file;
    std::string buffer(24, '\0');
    ASSERT_EQ(engine.read_first(data + 1, buffer), 0);
    EXPECT_EQ(engine.read_next(data + 1, buffer), 101);

    char byte = 'g';
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    ASSERT_EQ(::read(done[0], &byte, 1), 1);
    EXPECT_EQ(engine.count_entries(data), 2);
    ASSERT_EQ(engine.read_next(data + 1, buffer), 0);
    EXPECT_EQ(buffer, person("2", "bob"));
    EXPECT_EQ(engine.add_record(data, person("3", "cyd")), 0);

    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int end : {go[0], go[1], done[0], done[1]})
        ::close(end);
}

} // namespace
