// A writer process killed while it adds records: the store must open afterwards, hold every
// record whose add (or whose locked batch) had finished, whole, and keep its indexes in step
// with its records.
#include "platform/isam/engine.h"
#include "sample_sets.h"

#include "testing/temp_dir.h"

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using isam::Position;

constexpr std::uint32_t holding_a_batch = 0xffffffff;
constexpr int batch_size = 25;

isam::FileSetDef crash_set(const TempDir& dir)
{
    isam::FileSetDef set = sample::people(dir.str("crash"));
    set.indexes.push_back(sample::index_on(16, 4, true));
    return set;
}

std::string record_number(std::uint32_t n)
{
    static const char* const names[] = {"ann", "bob", "cyd", "dee", "eve"};
    static const char* const cities[] = {"york", "bath", "hull"};
    char id[16];
    std::snprintf(id, sizeof id, "%08u", static_cast<unsigned>(n));
    return sample::person(id, names[n % 5], cities[n % 3], std::to_string(n % 9973));
}

void report(int pipe_end, std::uint32_t n)
{
    if (::write(pipe_end, &n, sizeof n) != sizeof n)
        ::_exit(3);
}

// The child's work: batches of adds under the write lock and single adds, each reported once
// it is committed. With hold set it stops inside a batch, reports that, and waits for death.
[[noreturn]] void write_until_killed(const isam::FileSetDef& definition, int progress, int hold,
    std::uint32_t first_number, bool stop_inside_batch)
{
    isam::Engine engine;
    isam::FileSetDef set = definition;
    if (engine.initialise(32, 16, 16) != 0 || engine.open_file_set(set) != 0)
        ::_exit(2);
    const int data = set.assigned_file;
    for (std::uint32_t n = first_number;;) {
        if (engine.write_lock(isam::write_lock_take) != 0)
            ::_exit(4);
        const std::uint32_t first = n;
        for (int i = 0; i < batch_size; ++i) {
            if (engine.add_record(data, record_number(n++)) != 0)
                ::_exit(5);
            if (stop_inside_batch && n >= first_number + 4 * batch_size + 10) {
                report(progress, holding_a_batch);
                char never = 0;
                [[maybe_unused]] const auto got = ::read(hold, &never, 1);
                ::_exit(6);
            }
        }
        if (engine.write_lock(isam::write_lock_release) != 0)
            ::_exit(7);
        for (std::uint32_t done = first; done < n; ++done)
            report(progress, done);
        for (int i = 0; i < 5; ++i) {
            if (engine.add_record(data, record_number(n)) != 0)
                ::_exit(8);
            report(progress, n++);
        }
    }
}

struct Outcome {
    std::set<std::uint32_t> committed;
};

// Runs the writer in a child process and kills it: once it holds a batch (stop_inside_batch)
// or once enough records are committed.
Outcome run_and_kill(
    const isam::FileSetDef& set, std::uint32_t first_number, bool stop_inside_batch)
{
    int progress[2];
    int hold[2];
    if (::pipe(progress) != 0 || ::pipe(hold) != 0)
        throw std::runtime_error("pipe");
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(progress[0]);
        ::close(hold[1]);
        write_until_killed(set, progress[1], hold[0], first_number, stop_inside_batch);
    }
    ::close(progress[1]);
    ::close(hold[0]);
    Outcome outcome;
    std::uint32_t n = 0;
    while (::read(progress[0], &n, sizeof n) == sizeof n) {
        if (n == holding_a_batch || (!stop_inside_batch && outcome.committed.size() >= 400))
            break;
        outcome.committed.insert(n);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ::close(progress[0]);
    ::close(hold[1]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "writer ended early: " << status;
    return outcome;
}

// Every record's keys are in every index, pointing at it, and every key points at a record
// whose key it is.
void expect_indexes_agree(isam::Engine& engine, int data, std::size_t indexes)
{
    std::string buffer(24, '\0');
    long records = 0;
    for (int rc = engine.read_first(data, buffer); rc == 0; rc = engine.read_next(data, buffer)) {
        ++records;
        const Position position = engine.current_position(data);
        for (std::size_t i = 1; i <= indexes; ++i) {
            const int index = data + int(i);
            EXPECT_EQ(engine.find_key(index, engine.build_key(index, buffer, position)), position);
        }
    }
    for (std::size_t i = 1; i <= indexes; ++i) {
        const int index = data + int(i);
        EXPECT_EQ(engine.count_entries(index), records) << "index " << i;
        for (isam::FoundKey key = engine.first_key(index); key.position != 0;
             key = engine.next_key(index)) {
            ASSERT_EQ(engine.read_at_position(data, key.position, buffer), 0);
            EXPECT_EQ(engine.build_key(index, buffer, key.position), key.key);
        }
    }
}

void check_store(const isam::FileSetDef& definition, const Outcome& outcome, bool exact,
    std::uint32_t added_afterwards)
{
    isam::Engine engine;
    ASSERT_EQ(engine.initialise(32, 16, 16), 0);
    isam::FileSetDef set = definition;
    ASSERT_EQ(engine.open_file_set(set), 0);
    const int data = set.assigned_file;
    std::string buffer(24, '\0');
    for (const std::uint32_t n : outcome.committed) {
        const std::string expected = record_number(n);
        ASSERT_EQ(engine.read_equal(data + 1, expected.substr(0, 8), buffer), 0) << n;
        EXPECT_EQ(buffer, expected);
    }
    // Whatever else is there is whole too, and nothing of an unfinished batch is.
    const long count = engine.count_entries(data);
    if (exact)
        EXPECT_EQ(count, long(outcome.committed.size()));
    else
        EXPECT_GE(count, long(outcome.committed.size()));
    for (int rc = engine.read_first(data + 1, buffer); rc == 0;
         rc = engine.read_next(data + 1, buffer))
        EXPECT_EQ(buffer, record_number(std::uint32_t(std::stoul(buffer.substr(0, 8)))));
    expect_indexes_agree(engine, data, set.indexes.size());
    // And it takes writes again.
    EXPECT_EQ(engine.add_record(data, record_number(added_afterwards)), 0);
}

TEST(IsamCrash, WriterKilledInsideABatchLeavesTheCommittedRecordsAndNothingElse)
{
    TempDir dir;
    const isam::FileSetDef set = crash_set(dir);
    {
        isam::Engine engine;
        isam::FileSetDef created = set;
        ASSERT_EQ(engine.initialise(32, 16, 16), 0);
        ASSERT_EQ(engine.create_file_set(created), 0);
    }
    const Outcome held = run_and_kill(set, 0, true);
    ASSERT_EQ(held.committed.size(), std::size_t(3 * (batch_size + 5))); // batches 1-3
    check_store(set, held, true, 90000);

    // Again on the same store, killed wherever the writer happens to be.
    Outcome both = run_and_kill(set, 100000, false);
    both.committed.insert(held.committed.begin(), held.committed.end());
    both.committed.insert(90000);
    check_store(set, both, false, 90001);
}

} // namespace
