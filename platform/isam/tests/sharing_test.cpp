// Two processes on one store: what one commits, the other reads at its next request; a store
// kept to one process is refused to the other.
#include "platform/isam/codes.h"
#include "platform/isam/engine.h"
#include "sample_sets.h"

#include "testing/temp_dir.h"

#include <filesystem>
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

namespace {

int descriptors_open()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// A file set kept to one process: one descriptor, no lock file, refused to another process
// while it is open, and what it holds grows with it and stays after a reopen.
TEST(IsamSharing, ASetKeptToThisProcessIsHeldOnceAndRefusedToOthers)
{
    TempDir dir;
    const isam::FileSetDef set = sample::people(dir.str("own"));
    // The other process, started before this one opens anything: at each byte it gets it
    // tries to open the set (sharing it) and answers with the engine's code.
    int ask[2];
    int told[2];
    ASSERT_EQ(::pipe(ask), 0);
    ASSERT_EQ(::pipe(told), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ask[1]);
        ::close(told[0]);
        char byte = 0;
        while (::read(ask[0], &byte, 1) == 1) {
            char code = 0;
            {
                // Closed again before the answer goes.
                isam::Engine other;
                isam::FileSetDef opened = set;
                other.initialise(32, 16, 16);
                code = static_cast<char>(other.open_file_set(opened));
            }
            if (::write(told[1], &code, 1) != 1)
                break;
        }
        ::_exit(0);
    }
    const auto other_process_opens = [&] {
        char code = 'o';
        if (::write(ask[1], &code, 1) != 1 || ::read(told[0], &code, 1) != 1)
            return -1;
        return static_cast<int>(code);
    };

    isam::Engine engine;
    ASSERT_EQ(engine.initialise(32, 16, 16, isam::FileSharing::this_process_only), 0);
    const int before = descriptors_open();
    isam::FileSetDef created = set;
    ASSERT_EQ(engine.create_file_set(created), 0);
    EXPECT_EQ(descriptors_open(), before + 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "own.dat-lock"));
    // Enough records to grow the map several times over, in one transaction and one by one.
    ASSERT_EQ(engine.write_lock(isam::write_lock_take), 0);
    for (int i = 0; i < 2900; ++i)
        ASSERT_EQ(engine.add_record(created.assigned_file,
                      sample::person(std::to_string(i), "name" + std::to_string(i % 7))),
            0);
    ASSERT_EQ(engine.write_lock(isam::write_lock_release), 0);
    for (int i = 2900; i < 3000; ++i)
        ASSERT_EQ(engine.add_record(created.assigned_file,
                      sample::person(std::to_string(i), "name" + std::to_string(i % 7))),
            0);
    EXPECT_EQ(other_process_opens(), isam::code::file_in_use);
    ASSERT_EQ(engine.close_file_set(created), 0);
    EXPECT_EQ(descriptors_open(), before);
    EXPECT_EQ(other_process_opens(), 0);

    isam::FileSetDef opened = set;
    ASSERT_EQ(engine.open_file_set(opened), 0);
    EXPECT_EQ(engine.count_entries(opened.assigned_file), 3000);
    const auto size = std::filesystem::file_size(dir.path() / "own.dat");
    ASSERT_EQ(engine.close_file_set(opened), 0);
    // Reopening keeps the file as large as its map was, no larger.
    ASSERT_EQ(engine.open_file_set(opened), 0);
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "own.dat"), size);

    ::close(ask[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    for (int end : {ask[0], told[0], told[1]})
        ::close(end);
}

} // namespace
