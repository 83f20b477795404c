#include "dbs/engine_binding.h"

#include "testing/temp_dir.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace eb = engine_binding;
namespace code = engine_binding::code;

// A table of orders: customer (6 bytes), sequence (4 bytes, most significant first), text
// (6 bytes). The first index is (customer, sequence), the second the text, equal texts
// allowed.
IFIL orders(const TempDir& dir)
{
    IFIL set;
    set.path = dir.str("orders");
    set.record_length = 16;
    isam::IndexDef by_customer;
    by_customer.key_length = 10;
    by_customer.segments = {{0, 6, 0}, {6, 4, 0}};
    isam::IndexDef by_text;
    by_text.key_length = 10;
    by_text.duplicates = 1;
    by_text.segments = {{10, 6, 0}};
    set.indexes = {by_customer, by_text};
    return set;
}

std::string order(std::string_view customer, unsigned sequence, std::string_view text)
{
    std::string record(customer);
    record.resize(6, ' ');
    for (int shift = 24; shift >= 0; shift -= 8)
        record.push_back(static_cast<char>((sequence >> shift) & 0xff));
    record += text;
    record.resize(16, ' ');
    return record;
}

// A search key: the first n bytes of a key, then fill bytes up to 255.
std::string prefix_bound(std::string_view key, std::size_t n, char fill)
{
    std::string bound(key.substr(0, n));
    bound.resize(255, fill);
    return bound;
}

class EngineBinding : public ::testing::Test {
protected:
    void SetUp() override { engine_binding_reset(); }
    void TearDown() override { engine_binding_reset(); }
    TempDir dir;
};

TEST_F(EngineBinding, StartsOnceAndAnswersThroughItsStateBlock)
{
    const eb::ErrorState* state = eb::state_block();
    ASSERT_NE(state, nullptr);
    std::string buffer(16, '\0');
    EXPECT_EQ(eb::read_first(0, buffer), code::not_initialised);
    EXPECT_EQ(state->uerr_cod, code::not_initialised);

    ASSERT_EQ(INTISAM(32, 2531, 16), 0);
    EXPECT_EQ(INTISAM(32, 2531, 16), code::already_initialised);
    EXPECT_EQ(eb::read_first(2530, buffer), code::file_not_open);
    EXPECT_EQ(state->isam_fil, 2530);
    EXPECT_EQ(eb::read_first(2531, buffer), code::bad_file_number);
    eb::stop_engine();
    EXPECT_EQ(INTISAM(32, 2531, 16), 0);
    EXPECT_EQ(INTISAM(32, 0, 16), code::already_initialised);
}

TEST_F(EngineBinding, InstanceIsQueriedRegisteredAndReleased)
{
    ScopedProcessEnv runtime("XDG_RUNTIME_DIR", dir.str().c_str());
    const std::string id = "binding-" + std::to_string(::getpid());
    EXPECT_EQ(eb::instance_registered(id), 0);
    eb::register_instance(id);
    EXPECT_NE(eb::instance_registered(id), 0);
    eb::release_instance(id);
    EXPECT_EQ(eb::instance_registered(id), 0);
}

TEST_F(EngineBinding, RecordRequestsFindWhatTheyAskFor)
{
    ASSERT_EQ(INTISAM(32, 2531, 16), 0);
    IFIL set = orders(dir);
    ASSERT_EQ(eb::create_file_set(set), 0);
    ASSERT_EQ(eb::close_file_set(set), 0);
    ASSERT_EQ(eb::open_file_set(set), 0);
    const int datno = set.assigned_file;
    ASSERT_EQ(eb::record_length(datno), 16);

    // Writes under the write lock; a second take fails with 112, which callers accept.
    ASSERT_EQ(eb::write_lock(eb::lock_take), 0);
    EXPECT_NE(eb::write_lock(eb::lock_take), 0);
    EXPECT_EQ(eb::state_block()->isam_err, code::lock_held);
    for (unsigned sequence = 1; sequence <= 3; ++sequence)
        ASSERT_EQ(eb::add_record(datno, order("acme", sequence, "bolts")), 0);
    ASSERT_EQ(eb::add_record(datno, order("bolt", 1, "nuts")), 0);
    ASSERT_EQ(eb::add_record(datno, order("acme", 2, "again")), code::key_exists);
    ASSERT_EQ(eb::write_lock(eb::lock_release), 0);

    // The highest sequence of a customer: last record at or before the prefix's upper bound.
    EXPECT_EQ(eb::zeroed_block(1, 16), std::vector<char>(16, '\0'));
    std::string buffer(16, '\0');
    const std::string low = eb::build_key(datno + 1, order("acme", 0, ""), 0);
    ASSERT_EQ(eb::read_at_or_before(datno + 1, prefix_bound(low, 6, '\xff'), buffer), 0);
    EXPECT_EQ(buffer, order("acme", 3, "bolts"));
    EXPECT_EQ(
        eb::count_range(datno + 1, prefix_bound(low, 6, '\0'), prefix_bound(low, 6, '\xff')), 3);
    EXPECT_EQ(eb::count_entries(datno + 2), 4);

    // A set walk: the prefix's first record, then on from the index's current key.
    ASSERT_EQ(eb::read_at_or_after(datno + 1, prefix_bound(low, 6, '\0'), buffer), 0);
    EXPECT_EQ(eb::current_key(datno + 1).key, eb::build_key(datno + 1, buffer, 0));
    const eb::Position saved = eb::current_position(datno);
    const std::string saved_record = buffer;
    ASSERT_EQ(eb::read_next(datno + 1, buffer), 0);
    EXPECT_EQ(buffer, order("acme", 2, "bolts"));

    // Another connection moves the current record; restoring it puts the walk back.
    ASSERT_EQ(eb::read_last(datno + 1, buffer), 0);
    eb::set_current_record(datno, saved, saved_record);
    ASSERT_EQ(eb::read_next(datno + 1, buffer), 0);
    EXPECT_EQ(buffer, order("acme", 2, "bolts"));

    // Update as a merge does it: read by equal low key, rewrite; then the position halfway.
    ASSERT_EQ(
        eb::read_equal(datno + 1, eb::build_key(datno + 1, order("acme", 2, ""), 0), buffer), 0);
    ASSERT_EQ(eb::rewrite_record(datno, order("acme", 2, "screws")), 0);
    const isam::FoundKey middle = eb::key_at_percent(datno + 2, 50); // bolts bolts nuts screws
    ASSERT_NE(middle.position, 0u);
    ASSERT_EQ(eb::read_at_position(datno, middle.position, buffer), 0);
    EXPECT_EQ(buffer, order("bolt", 1, "nuts"));
    ASSERT_EQ(eb::delete_record(datno), 0);
    EXPECT_EQ(eb::count_entries(datno), 3);
    EXPECT_EQ(eb::flush_files(-1), 0);
}

TEST_F(EngineBinding, KeysOnTheirOwnAnswerTheCodesTheWordIndexTolerates)
{
    ASSERT_EQ(INTISAM(32, 2531, 16), 0);
    IFIL set = orders(dir);
    ASSERT_EQ(eb::create_file_set(set), 0);
    const int by_text = set.assigned_file + 2;
    const std::string word = "bolts ";
    EXPECT_EQ(eb::add_key(by_text, word, 7), 0);
    EXPECT_NE(eb::add_key(by_text, word, 7), 0);
    EXPECT_EQ(eb::state_block()->uerr_cod, code::key_exists);
    const isam::FoundKey found = eb::key_at_or_after(by_text, word + std::string(4, '\0'));
    EXPECT_EQ(found.key, word + std::string("\0\0\0\x07", 4));
    EXPECT_EQ(eb::find_key(by_text, found.key), 7u);
    EXPECT_EQ(eb::delete_key(by_text, word, 7), 0);
    EXPECT_NE(eb::delete_key(by_text, word, 7), 0);
    EXPECT_EQ(eb::state_block()->uerr_cod, code::key_not_found);
}

TEST_F(EngineBinding, DeletedIndexFileIsRebuiltFromTheRecords)
{
    ASSERT_EQ(INTISAM(32, 2531, 16), 0);
    IFIL set = orders(dir);
    set.data_file = 100;
    ASSERT_EQ(eb::create_file_set(set), 0);
    ASSERT_EQ(eb::add_record(100, order("acme", 1, "bolts")), 0);
    ASSERT_EQ(eb::delete_file(101), 0);
    eb::close_file(100);

    EXPECT_EQ(eb::open_file_set(set), code::file_not_found);
    EXPECT_EQ(eb::state_block()->isam_err, code::file_not_found);
    ASSERT_EQ(eb::rebuild_file_set(set), 0);
    ASSERT_EQ(eb::open_file_set(set), 0);
    std::string buffer(16, '\0');
    ASSERT_EQ(eb::read_first(102, buffer), 0);
    EXPECT_EQ(buffer, order("acme", 1, "bolts"));

    // A table goes as the database interface deletes it: data file, then index file.
    EXPECT_EQ(eb::delete_file(100), 0);
    EXPECT_EQ(eb::delete_file(101), 0);
    EXPECT_EQ(eb::open_file_set(set), code::file_not_found);
}

TEST_F(EngineBinding, TablesLeftOpenAtExitAreClosedCleanly)
{
    const pid_t child = ::fork();
    if (child == 0) {
        IFIL set = orders(dir);
        if (INTISAM(32, 2531, 16) != 0 || eb::create_file_set(set) != 0
            || eb::add_record(set.assigned_file, order("acme", 1, "bolts")) != 0)
            ::_exit(2);
        std::exit(0); // the engine closes its table among the other objects ended at exit
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

} // namespace
