/*
 * Drives the ISAM engine through its public calls against stores in a temporary folder, checking
 * both the answers and the state left behind. A fixture starts an engine, creates a small people
 * set and hands back the data file's number; the indexes are numbered after it, so data + 1 is the
 * id index and data + 2 the name index. Reads, walks, rewrites and deletes work on a current
 * record shared by the data file and its indexes, so the order of calls within a test matters.
 * Further tests cover locking, limits on definitions, rebuilding, the order of numeric keys and
 * file permissions.
 */
#include "platform/isam/codes.h"
#include "platform/isam/engine.h"
#include "platform/isam/keys.h"
#include "sample_sets.h"

#include "testing/temp_dir.h"

#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>

namespace {

using isam::Position;
using sample::person;
namespace engine_code = isam::code;

class IsamEngine : public ::testing::Test {
protected:
    // File numbers must stay below the second argument: with 100 here, number 50 is merely not
    // open while number 100 is refused as out of range. A fatal failure in SetUp keeps the test
    // body from running, so the tests can rely on a started engine.
    void SetUp() override { ASSERT_EQ(engine.initialise(32, 100, 16), 0); }

    // Creates the people set and adds the records; the data file's number comes back.
    int create_people(
        std::initializer_list<std::string> records, const std::string& name = "people")
    {
        // The fixture's set is overwritten, so a later close or open of it means the set created
        // last.
        set = sample::people(dir.str(name));
        // EXPECT rather than ASSERT, because the ASSERT macros return without a value and do not
        // compile in a function that returns int.
        EXPECT_EQ(engine.create_file_set(set), 0);
        for (const std::string& record : records)
            EXPECT_EQ(engine.add_record(set.assigned_file, record), 0);
        // The number was filled in by create_file_set. The record added last is still the current
        // one at this point, and a test can ask for its position straight away.
        return set.assigned_file;
    }

    // Turns a read into one comparable string: the record's bytes on success, "error 101" or the
    // like otherwise. A failed read therefore shows its code in the mismatch instead of a stale
    // buffer.
    std::string read(std::function<int(std::span<char>)> reader)
    {
        // 24 bytes is the record length of the people set; the engine refuses a smaller buffer, so
        // this helper does not suit sets with longer fixed records.
        std::string buffer(24, '\0');
        const int rc = reader(buffer);
        return rc == 0 ? buffer : "error " + std::to_string(rc);
    }

    // Declared before the engine because members are destroyed in reverse order: the engine is
    // gone before the folder's destructor runs.
    TempDir dir;
    isam::Engine engine;
    isam::FileSetDef set;
};

// The records go in as 3, 1, 2 so that position order, id order and name order cannot be mistaken
// for one another where it matters: the data file must start with carol, the id index with alice.
TEST_F(IsamEngine, RecordsAndIndexesOutliveCloseAndOpen)
{
    const int data
        = create_people({person("3", "carol"), person("1", "alice"), person("2", "bob")});
    ASSERT_EQ(engine.close_file_set(set), 0);
    // Asks for a fixed number at reopening. The data file gets 40 and the two indexes 41 and 42,
    // whatever numbers they had when the set was created.
    set.data_file = 40;
    ASSERT_EQ(engine.open_file_set(set), 0);
    ASSERT_EQ(set.assigned_file, 40);
    EXPECT_EQ(engine.record_length(40), 24);
    EXPECT_EQ(engine.count_entries(40), 3);
    EXPECT_EQ(engine.count_entries(42), 3);
    EXPECT_EQ(read([&](auto b) { return engine.read_first(41, b); }), person("1", "alice"));
    EXPECT_EQ(read([&](auto b) { return engine.read_next(41, b); }), person("2", "bob"));
    EXPECT_EQ(read([&](auto b) { return engine.read_last(42, b); }), person("3", "carol"));
    EXPECT_EQ(read([&](auto b) { return engine.read_previous(42, b); }), person("2", "bob"));
    // Position order through the data file's own number: the order of adding.
    EXPECT_EQ(read([&](auto b) { return engine.read_first(40, b); }), person("3", "carol"));
    // The data file and the indexes share one place, but the walk follows the file number passed
    // in: after carol comes alice here, as she was added second, whereas in the id index nothing
    // follows carol.
    EXPECT_EQ(read([&](auto b) { return engine.read_next(40, b); }), person("1", "alice"));
    (void)data;
}

// An open compares the caller's definition with what the store recorded, and each kind of
// disagreement has its own code. The set has to be closed first, as opening it twice would be
// refused for another reason.
TEST_F(IsamEngine, OpenAnswersTellMissingUnreadableAndChangedFiles)
{
    create_people({person("1", "alice")});
    ASSERT_EQ(engine.close_file_set(set), 0);
    // The engine appends ".dat" to a set's path, so this is the data file that the path "junk"
    // leads to.
    write_file(dir.path() / "junk.dat", std::string(8192, 'x'));

    struct Case {
        const char* what;
        std::function<void(isam::FileSetDef&)> change;
        int answer;
    };
    // Key length and segment length shrink together from 8 to 7, which keeps the definition valid
    // in itself; a segment longer than its key would be refused as a bad definition before any
    // comparison. The unchanged case comes last and shows that the refused opens left the store
    // usable.
    const Case cases[] = {
        {"no such file", [&](auto& s) { s.path = dir.str("nobody"); }, engine_code::file_not_found},
        {"not a store", [&](auto& s) { s.path = dir.str("junk"); }, engine_code::file_corrupt},
        {"other key length",
            [](auto& s) { s.indexes[0].key_length = 7, s.indexes[0].segments[0].length = 7; },
            engine_code::definition_differs},
        {"one index fewer", [](auto& s) { s.indexes.pop_back(); }, engine_code::definition_differs},
        {"variable records", [](auto& s) { s.data_mode = isam::variable_length_mode; },
            engine_code::definition_differs},
        {"unchanged", [](auto&) {}, engine_code::ok},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh definition, so one case's change cannot leak into the
        // next.
        isam::FileSetDef changed = sample::people(dir.str("people"));
        c.change(changed);
        EXPECT_EQ(engine.open_file_set(changed), c.answer) << c.what;
        // The code is also kept in the engine's state, and a successful open puts ok there after
        // the earlier failures.
        EXPECT_EQ(engine.state().isam_err, c.answer) << c.what;
        if (c.answer == engine_code::ok) {
            EXPECT_EQ(engine.close_file_set(changed), 0);
        }
    }
}

// An index that allows duplicates appends the record's position to the key as four bytes: 8 bytes
// of name plus 4 make the 12-byte key. Equal names thus remain distinct entries, ordered by
// position.
TEST_F(IsamEngine, EqualKeysAreKeptApartByTheirPositionSuffix)
{
    const int data = create_people({person("1", "smith", "york"), person("2", "jones"),
        person("3", "smith", "bath"), person("4", "smith", "hull")});
    const int by_name = data + 2;
    // Suffix 0 sorts before every real position and 0xffffffff is the highest suffix there is, so
    // the two keys enclose the entries of one name. Only the name field of the record counts for
    // this index, which is why the id can stay blank.
    const std::string low = engine.build_key(by_name, person("", "smith"), 0);
    const std::string high = engine.build_key(by_name, person("", "smith"), 0xffffffff);
    EXPECT_EQ(low, sample::field("smith", 8) + std::string(4, '\0'));
    EXPECT_EQ(high, sample::field("smith", 8) + std::string(4, '\xff'));
    EXPECT_EQ(engine.count_range(by_name, low, high), 3);
    // The bounds may come in either order; swapped, they still enclose the three smiths.
    EXPECT_EQ(engine.count_range(by_name, high, low), 3);

    // An equal read finds the first smith; walks go on in position order.
    EXPECT_EQ(read([&](auto b) { return engine.read_equal(by_name, low, b); }),
        person("1", "smith", "york"));
    // The read made york's record current, so the index's current key must be the name followed by
    // exactly this position.
    const Position first = engine.current_position(data);
    EXPECT_EQ(
        engine.current_key(by_name).key, engine.build_key(by_name, person("", "smith"), first));
    EXPECT_EQ(
        read([&](auto b) { return engine.read_next(by_name, b); }), person("3", "smith", "bath"));
    // No entry carries the highest suffix, so the search falls back to the last smith, the record
    // added fourth.
    EXPECT_EQ(read([&](auto b) { return engine.read_at_or_before(by_name, high, b); }),
        person("4", "smith", "hull"));
    // The suffix can be turned back into a position, so an index entry alone is enough to tell
    // which record it belongs to.
    EXPECT_EQ(
        isam::position_from_suffix(engine.current_key(by_name).key), engine.current_position(data));
    EXPECT_EQ(read([&](auto b) { return engine.read_equal(by_name, person("", "brown"), b); }),
        "error 101");
}

// Index entries can be added and removed without touching a record. Position 77 belongs to no
// record here, and the engine takes it all the same; keeping keys and records in step is up to the
// caller of these functions.
TEST_F(IsamEngine, KeysAddedAndDeletedOnTheirOwnAnswerTheCodesCallersTolerate)
{
    const int data = create_people({person("1", "alice")});
    const int by_id = data + 1;
    const int by_name = data + 2;
    // Adding alice left her record current, so this is her position without a read.
    const Position alice = engine.current_position(data);

    // In the unique index the key bytes alone decide: id 1 is taken, and a different position does
    // not make it a new key.
    EXPECT_EQ(engine.add_key(by_id, sample::field("1", 8), 77), engine_code::key_exists);
    EXPECT_EQ(engine.state().uerr_cod, engine_code::key_exists);
    EXPECT_EQ(engine.add_key(by_id, sample::field("9", 8), 77), 0);
    EXPECT_EQ(engine.state().uerr_cod, 0);
    // Deleting needs the position too. The key 9 exists but belongs to 77, so asking with 78 gets
    // its own code, distinct from the one for the absent key 8.
    EXPECT_EQ(engine.delete_key(by_id, sample::field("9", 8), 78), engine_code::key_of_other_record);
    EXPECT_EQ(engine.delete_key(by_id, sample::field("8", 8), 77), engine_code::key_not_found);
    EXPECT_EQ(engine.state().uerr_cod, engine_code::key_not_found);

    // In a duplicate index the position makes the key: the same name twice for one record
    // is refused, for another record accepted.
    EXPECT_EQ(engine.add_key(by_name, sample::field("alice", 8), alice), engine_code::key_exists);
    EXPECT_EQ(engine.add_key(by_name, sample::field("alice", 8), 77), 0);
    EXPECT_EQ(engine.count_entries(by_name), 2);
    // 0x4d is 77, stored with the high byte first so that comparing bytes also compares positions.
    // The explicit length 4 is needed because the leading zero bytes would otherwise end the
    // string at once.
    EXPECT_EQ(
        engine.find_key(by_name, sample::field("alice", 8) + std::string("\0\0\0\x4d", 4)), 77u);
    // Unlike in the unique index, a wrong position means a different key here, so the answer is
    // key_not_found and not key_of_other_record.
    EXPECT_EQ(engine.delete_key(by_name, sample::field("alice", 8), 76), engine_code::key_not_found);

    // Key walks.
    EXPECT_EQ(engine.first_key(by_id).key, sample::field("1", 8));
    // The index holds the ids 1 and 9. The first step reaches 9 with its position 77, and the next
    // runs off the end, which is reported as position 0; no entry can have that position, since
    // add_key refuses it.
    EXPECT_EQ(engine.next_key(by_id).position, 77u);
    EXPECT_EQ(engine.next_key(by_id).position, 0u);
    // The search key may be shorter than the index key: "2" is one byte, and the next entry from
    // there on is 9.
    EXPECT_EQ(engine.key_at_or_after(by_id, "2").key, sample::field("9", 8));
    EXPECT_EQ(engine.key_after(by_id, sample::field("9", 8)).position, 0u);
    EXPECT_EQ(engine.find_key(by_id, sample::field("1", 8)), alice);
    EXPECT_EQ(engine.delete_key(by_id, sample::field("9", 8), 77), 0);
}

// A write touches the record and both indexes, so a duplicate id must undo or prevent the whole of
// it. The counts and the reads after each refusal look for leftovers in the parts that had no
// conflict of their own.
TEST_F(IsamEngine, RefusedWritesLeaveRecordAndKeysAsTheyWere)
{
    const int data = create_people({person("1", "alice"), person("2", "bob")});
    EXPECT_EQ(engine.add_record(data, person("2", "zed")), engine_code::key_exists);
    EXPECT_EQ(engine.state().isam_err, engine_code::key_exists);
    // The state names the data file the caller wrote to, not the index in which the duplicate was
    // found.
    EXPECT_EQ(engine.state().isam_fil, data);
    EXPECT_EQ(engine.count_entries(data), 2);
    // The name zed was no duplicate, so a third entry here would mean that the name index kept a
    // key of the refused record.
    EXPECT_EQ(engine.count_entries(data + 2), 2);

    // bob renamed to carol with alice's id: refused, bob is still found by both keys.
    ASSERT_EQ(read([&](auto b) { return engine.read_equal(data + 1, sample::field("2", 8), b); }),
        person("2", "bob"));
    // rewrite_record has no position argument and replaces the current record, which the preceding
    // read made bob's. The lookup by name after the refusal also makes bob current again for the
    // rewrite that succeeds.
    EXPECT_EQ(engine.rewrite_record(data, person("1", "carol")), engine_code::key_exists);
    EXPECT_EQ(read([&](auto b) { return engine.read_equal(data + 2, sample::field("bob", 8), b); }),
        person("2", "bob"));
    EXPECT_EQ(engine.find_key(data + 2, engine.build_key(data + 2, person("", "carol"), 0)), 0u);
    EXPECT_EQ(engine.rewrite_record(data, person("2", "carol")), 0);
    // The bare name sorts before its own suffixed keys, and four 0xff bytes give the top suffix,
    // so this range would catch a bob entry at whatever position. None may remain once the record
    // says carol.
    EXPECT_EQ(engine.count_range(
                  data + 2, sample::field("bob", 8), sample::field("bob", 8) + "\xff\xff\xff\xff"),
        0);
    EXPECT_EQ(
        read([&](auto b) { return engine.read_equal(data + 2, sample::field("carol", 8), b); }),
        person("2", "carol"));
}

// Walks continue from the current record, so putting back a saved position puts back the walk as
// well. That lets several readers take turns on one engine.
TEST_F(IsamEngine, ASetCurrentRecordIsWhereWalksGoOn)
{
    const int data
        = create_people({person("1", "a"), person("2", "b"), person("3", "c"), person("4", "d")});
    // One reader stops at 2, another walks on to 4, then the first one's place is set back.
    const std::string second
        = read([&](auto b) { return engine.read_equal(data + 1, sample::field("2", 8), b); });
    const Position saved = engine.current_position(data);
    EXPECT_EQ(read([&](auto b) { return engine.read_last(data + 1, b); }), person("4", "d"));
    // The place is set through the data file's number, yet the walk through the id index follows
    // it: the next record is 3, although the last read had stopped at 4.
    EXPECT_EQ(engine.set_current_record(data, saved, second), 0);
    EXPECT_EQ(read([&](auto b) { return engine.read_next(data + 1, b); }), person("3", "c"));
    EXPECT_EQ(engine.delete_record(data), 0);
    // The deleted record 3 cannot be deleted twice, but its place in the order is remembered: the
    // next step goes on to 4 and does not start over.
    EXPECT_EQ(engine.delete_record(data), engine_code::not_found);
    EXPECT_EQ(read([&](auto b) { return engine.read_next(data + 1, b); }), person("4", "d"));
    EXPECT_EQ(read([&](auto b) { return engine.read_next(data + 1, b); }), "error 101");
    // Running off the end does not move the place; record 4 stays current.
    EXPECT_EQ(engine.current_position(data), engine.find_key(data + 1, sample::field("4", 8)));

    // Position 0 takes the current record away. A walk without a starting point answers 100,
    // unlike the 101 for having reached the end.
    EXPECT_EQ(engine.set_current_record(data, 0, ""), 0);
    EXPECT_EQ(read([&](auto b) { return engine.read_next(data + 1, b); }), "error 100");
}

// The lock is held once, not counted: a second take is refused and does not require a second
// release.
TEST_F(IsamEngine, WriteLockGathersWritesAndRefusesASecondTake)
{
    const int data = create_people({});
    ASSERT_EQ(engine.write_lock(isam::write_lock_take), 0);
    EXPECT_EQ(engine.write_lock(isam::write_lock_take), engine_code::lock_held);
    EXPECT_EQ(engine.state().isam_err, engine_code::lock_held);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(engine.add_record(data, person(std::to_string(i), "x")), 0);
    EXPECT_EQ(engine.count_entries(data + 2), 5); // the batch sees its own writes
    EXPECT_EQ(engine.write_lock(isam::write_lock_release), 0);
    // Releasing when nothing is held counts as success, so cleanup code may release without
    // keeping track.
    EXPECT_EQ(engine.write_lock(isam::write_lock_release), 0);
    EXPECT_EQ(engine.write_lock(1), engine_code::bad_argument);

    // The batch must have reached the file, not just the engine's memory: after closing and
    // reopening, the five records are still counted.
    ASSERT_EQ(engine.close_file_set(set), 0);
    ASSERT_EQ(engine.open_file_set(set), 0);
    EXPECT_EQ(engine.count_entries(set.assigned_file), 5);
}

// Each record is 8 bytes of key plus 256 KiB of body, so the 160 in the batch come to about 40 MiB
// and all 200 to about 50 MiB. Both ways of writing have to enlarge the map: inside a held lock
// and in single writes.
TEST_F(IsamEngine, MapGrowsInsteadOfRunningFull)
{
    isam::FileSetDef blobs;
    blobs.path = dir.str("blobs");
    // With variable length records this is the fixed part that each record starts with, here just
    // the key field.
    blobs.record_length = 8;
    blobs.data_mode = isam::variable_length_mode;
    blobs.indexes = {sample::index_on(0, 8, false)};
    ASSERT_EQ(engine.create_file_set(blobs), 0);
    const int data = blobs.assigned_file;
    const std::string body(256 * 1024, 'b');
    const auto blob = [&](int i) { return sample::field(std::to_string(i), 8) + body; };

    // More than the first map holds, in one locked batch, then one write at a time.
    ASSERT_EQ(engine.write_lock(isam::write_lock_take), 0);
    for (int i = 0; i < 160; ++i)
        ASSERT_EQ(engine.add_variable_record(data, blob(i)), 0) << i;
    ASSERT_EQ(engine.write_lock(isam::write_lock_release), 0);
    for (int i = 160; i < 200; ++i)
        ASSERT_EQ(engine.add_variable_record(data, blob(i)), 0) << i;

    EXPECT_EQ(engine.count_entries(data), 200);
    // Eight bytes are enough although the record has 262152: read_equal fills in the fixed part
    // and makes the record current, and the two calls for variable records then give its full
    // length and content.
    std::string buffer(8, '\0');
    ASSERT_EQ(engine.read_equal(data + 1, sample::field("79", 8), buffer), 0);
    EXPECT_EQ(engine.variable_record_length(data), static_cast<int>(blob(79).size()));
    EXPECT_EQ(engine.read_variable_record(data), blob(79));
}

// Each call must fail with its own code, both as its answer and in the state. The people set stays
// open throughout, because several cases depend on its numbers and its path being in use.
TEST_F(IsamEngine, BadInputIsRefusedWithItsCode)
{
    const int data = create_people({person("1", "alice")});
    std::string buffer(24, '\0');
    std::string small(23, '\0');
    // One byte string serves two cases: 256 bytes are too many for a key to be added as well as
    // for a key to be searched.
    const std::string long_key(256, 'k');
    struct Case {
        const char* what;
        std::function<int()> call;
        int answer;
    };
    const Case cases[] = {
        {"key too long", [&] { return engine.add_key(data + 1, long_key, 5); },
            engine_code::bad_key_length},
        {"search key too long", [&] { return engine.read_equal(data + 1, long_key, buffer); },
            engine_code::bad_key_length},
        {"record too short", [&] { return engine.add_record(data, person("2", "b").substr(1)); },
            engine_code::bad_record_length},
        {"record too long",
            [&] { return engine.add_variable_record(data, person("2", "b") + "x"); },
            engine_code::bad_record_length},
        {"buffer too small", [&] { return engine.read_first(data, small); },
            engine_code::bad_record_length},
        {"position zero", [&] { return engine.add_key(data + 1, "z", 0); }, engine_code::bad_argument},
        {"number out of range", [&] { return engine.read_first(100, buffer); },
            engine_code::bad_file_number},
        {"negative number", [&] { return engine.read_first(-3, buffer); }, engine_code::bad_file_number},
        {"nothing open there", [&] { return engine.read_first(50, buffer); }, engine_code::file_not_open},
        {"data file as index", [&] { return engine.read_equal(data, "1", buffer); },
            engine_code::wrong_file_kind},
        {"index as data file", [&] { return engine.add_record(data + 1, person("2", "b")); },
            engine_code::wrong_file_kind},
        {"percent above 100",
            [&] {
                engine.key_at_percent(data + 1, 101);
                // key_at_percent returns a key and not a code, so the refusal can only be read
                // from the state.
                return int(engine.state().uerr_cod);
            },
            engine_code::bad_argument},
        {"numbers taken",
            [&] {
                auto again = sample::people(dir.str("other"));
                // This number is held by the name index. A set needs consecutive numbers for its
                // data file and indexes, so a clash with an index is refused just like one with a
                // data file.
                again.data_file = data + 2;
                return engine.create_file_set(again);
            },
            engine_code::file_number_in_use},
        {"set exists",
            [&] {
                auto again = sample::people(dir.str("people"));
                return engine.create_file_set(again);
            },
            engine_code::file_exists},
        {"open twice",
            [&] {
                auto again = sample::people(dir.str("people"));
                return engine.open_file_set(again);
            },
            engine_code::file_already_open},
        {"second start", [&] { return engine.initialise(32, 100, 16); }, engine_code::already_initialised},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.answer) << c.what;
        EXPECT_EQ(engine.state().uerr_cod, c.answer) << c.what;
    }
    // None of the refused calls may have written: alice is still the only record.
    EXPECT_EQ(engine.count_entries(data), 1);

    // An engine that was never started answers not_initialised even for number 0, which would
    // otherwise be within range.
    isam::Engine stopped;
    EXPECT_EQ(stopped.read_first(0, buffer), engine_code::not_initialised);
}

// check_definition looks only at the descriptor and needs no engine or file, so the path may lead
// nowhere. Each case breaks a definition that is accepted when unchanged, as the last check
// confirms.
TEST(IsamDefinition, DescriptorsOutsideTheLimitsAreRefused)
{
    struct Case {
        const char* what;
        std::function<void(isam::FileSetDef&)> change;
    };
    // Some numbers behind the cases: a segment of 8 bytes at offset 20 ends at 28, past the
    // 24-byte record; an 8-byte segment plus the 4-byte position suffix needs 12, so a key length
    // of 11 is too short.
    const Case cases[] = {
        {"no path", [](auto& s) { s.path.clear(); }},
        {"record length 0", [](auto& s) { s.record_length = 0; }},
        {"record length too big", [](auto& s) { s.record_length = isam::max_record_length + 1; }},
        {"key of 256 bytes", [](auto& s) { s.indexes[0].key_length = 256; }},
        {"segment past the record", [](auto& s) { s.indexes[0].segments[0].offset = 20; }},
        {"segments longer than the key", [](auto& s) { s.indexes[1].key_length = 11; }},
        {"duplicate key without room for the suffix",
            [](auto& s) {
                // Four bytes hold the position suffix alone, so even a one-byte segment no longer
                // fits.
                s.indexes[1].key_length = 4;
                s.indexes[1].segments[0].length = 1;
            }},
        {"no segment", [](auto& s) { s.indexes[0].segments.clear(); }},
        {"negative segment", [](auto& s) { s.indexes[0].segments[0].length = -1; }},
        {"too many indexes",
            [](auto& s) { s.indexes.resize(isam::max_indexes + 1, s.indexes[0]); }},
    };
    for (const Case& c : cases) {
        isam::FileSetDef set = sample::people("/nowhere/people");
        c.change(set);
        EXPECT_EQ(isam::check_definition(set), engine_code::bad_definition) << c.what;
    }
    EXPECT_EQ(isam::check_definition(sample::people("/nowhere/people")), 0);
}

// A set lives in two files, one for the records and one shared by its indexes. Each can be deleted
// while the other stays, and the set opens only when both are there.
TEST_F(IsamEngine, DataAndIndexFilesAreDeletedSeparately)
{
    const int data = create_people({person("1", "alice"), person("2", "bob")});
    // The index file goes by the number of its first index; the second index's number does not
    // stand for a file.
    EXPECT_EQ(engine.delete_file(data + 2), engine_code::wrong_file_kind);
    ASSERT_EQ(engine.delete_file(data + 1), 0); // the index file: both indexes
    std::string buffer(24, '\0');
    EXPECT_EQ(engine.read_first(data + 1, buffer), engine_code::file_not_open);
    // With the index file gone the data file still takes records. Carol gets no keys now, and the
    // later rebuild has to supply them.
    EXPECT_EQ(engine.add_record(data, person("3", "carol")), 0);
    ASSERT_EQ(engine.close_file(data), 0);

    EXPECT_EQ(engine.open_file_set(set), engine_code::file_not_found);
    // The data file alone opens by its full name.
    int alone = -1;
    // -1 leaves the choice of number to the engine, which stores it in the variable.
    ASSERT_EQ(engine.open_file(alone, set.path + ".dat", 1), 0);
    EXPECT_EQ(engine.count_entries(alone), 3);
    EXPECT_EQ(engine.close_file(alone), 0);

    // The rebuild works from the records alone and makes the missing index file anew, including an
    // entry for carol, who was added while there were no indexes.
    ASSERT_EQ(engine.rebuild_file_set(set), 0);
    ASSERT_EQ(engine.open_file_set(set), 0);
    EXPECT_EQ(engine.count_entries(set.assigned_file + 2), 3);

    // Data file first, then the index file, as a table is deleted.
    ASSERT_EQ(engine.delete_file(set.assigned_file), 0);
    EXPECT_FALSE(std::filesystem::exists(set.path + ".dat"));
    // A count of 0 could also mean an empty index, so the state has to be asked for the reason.
    // The number no longer serves reads once the data file is deleted, but still serves to delete
    // the index file.
    EXPECT_EQ(engine.count_entries(set.assigned_file + 1), 0);
    EXPECT_EQ(engine.state().uerr_cod, engine_code::file_not_open);
    EXPECT_EQ(engine.delete_file(set.assigned_file + 1), 0);
    EXPECT_EQ(engine.delete_file(set.assigned_file + 1), engine_code::file_not_open);
    EXPECT_EQ(engine.open_file_set(set), engine_code::file_not_found);
    // Every number of the deleted set is free again.
    isam::FileSetDef next = sample::people(dir.str("next"));
    next.data_file = set.assigned_file;
    EXPECT_EQ(engine.create_file_set(next), 0);
}

// The record length is stored in the data file itself: opening by name passes no definition, and
// the length of 10 still comes back. This time a number is asked for, and 7 is kept as given.
TEST_F(IsamEngine, ADataFileWithoutIndexesKeepsItsRecordLength)
{
    isam::FileSetDef plain;
    plain.path = dir.str("plain");
    plain.record_length = 10;
    ASSERT_EQ(engine.create_file_set(plain), 0);
    ASSERT_EQ(engine.add_record(plain.assigned_file, "0123456789"), 0);
    ASSERT_EQ(engine.close_file_set(plain), 0);
    int file = 7;
    ASSERT_EQ(engine.open_file(file, plain.path + ".dat", 1), 0);
    EXPECT_EQ(file, 7);
    EXPECT_EQ(engine.record_length(7), 10);
    std::string buffer(10, '\0');
    EXPECT_EQ(engine.read_last(7, buffer), 0);
    EXPECT_EQ(buffer, "0123456789");
}

TEST_F(IsamEngine, RebuildMakesTheIndexesAgreeWithTheRecords)
{
    const int data
        = create_people({person("1", "alice"), person("2", "alice"), person("3", "bob")});
    // Plants an entry that no record backs. The rebuilt id index must count three entries again,
    // not four.
    ASSERT_EQ(engine.add_key(data + 1, "stray", 99), 0);
    ASSERT_EQ(engine.close_file_set(set), 0);
    ASSERT_EQ(engine.rebuild_file_set(set), 0);
    ASSERT_EQ(engine.open_file_set(set), 0);
    const int rebuilt = set.assigned_file;
    EXPECT_EQ(engine.count_entries(rebuilt + 1), 3);
    EXPECT_EQ(engine.find_key(rebuilt + 1, "stray"), 0u);
    ASSERT_EQ(engine.close_file_set(set), 0);

    // Names made unique: the records cannot satisfy it, and the unfinished indexes make the
    // set refuse to open until a rebuild succeeds.
    isam::FileSetDef unique_names = set;
    // Two records are named alice, so an index without the position suffix cannot take both.
    unique_names.indexes[1] = sample::index_on(8, 8, false);
    EXPECT_EQ(engine.rebuild_file_set(unique_names), engine_code::key_exists);
    // The same definition is used as for the failed rebuild, so the refusal comes from the
    // unfinished indexes and not from a difference in definition.
    EXPECT_EQ(engine.open_file_set(unique_names), engine_code::file_corrupt);
    EXPECT_EQ(engine.rebuild_file_set(set), 0);
    EXPECT_EQ(engine.open_file_set(set), 0);

    isam::FileSetDef longer = set;
    longer.record_length = 30;
    EXPECT_EQ(engine.close_file_set(set), 0);
    // The stored records have 24 bytes, not 30. This is refused before the indexes are touched, so
    // the set opens again without another rebuild.
    EXPECT_EQ(engine.rebuild_file_set(longer), engine_code::record_length_differs);
    EXPECT_EQ(engine.open_file_set(set), 0);
}

TEST_F(IsamEngine, PercentPicksTheKeyAtThatShareOfTheIndex)
{
    const int data = create_people({});
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(engine.add_record(data, person(std::to_string(i), "n")), 0);
    // Picking a key also moves the place of the key walk, which the next_key calls below go on
    // from.
    const auto key_at = [&](int percent) { return engine.key_at_percent(data + 1, percent).key; };
    EXPECT_EQ(key_at(0), sample::field("0", 8));
    // With ten keys, 50 percent is 5 keys in, which is the id 5 when counting from 0. 99 percent
    // rounds down from 9.9 to 9, and 100 stays on the last key instead of passing it.
    EXPECT_EQ(key_at(50), sample::field("5", 8));
    EXPECT_EQ(key_at(99), sample::field("9", 8));
    EXPECT_EQ(key_at(100), sample::field("9", 8));
    EXPECT_EQ(engine.next_key(data + 1).position, 0u);
    EXPECT_EQ(key_at(30), sample::field("3", 8));
    EXPECT_EQ(engine.next_key(data + 1).key, sample::field("4", 8));
}

} // namespace

namespace {

// Records holding one little-endian integer of width bytes.
std::string integer_record(long long value, int width)
{
    std::string record(static_cast<std::size_t>(width), '\0');
    // Made unsigned so that negative values keep their two's complement bits while shifting: -256
    // in 2 bytes becomes 00 ff.
    auto bits = static_cast<unsigned long long>(value);
    for (char& byte : record) {
        byte = static_cast<char>(bits & 0xff);
        bits >>= 8;
    }
    return record;
}

std::vector<std::string> integer_records(std::initializer_list<long long> values, int width)
{
    std::vector<std::string> records;
    for (long long value : values)
        records.push_back(integer_record(value, width));
    return records;
}

// Records holding one float or double as the machine stores it (little-endian IEEE).
template <class Number> std::vector<std::string> floating_records(std::initializer_list<Number> values)
{
    std::vector<std::string> records;
    for (Number value : values) {
        std::string record(sizeof value, '\0');
        // Copying the bytes keeps the sign of zero, so -0.0 and 0.0 become two different records.
        std::memcpy(record.data(), &value, sizeof value);
        records.push_back(record);
    }
    return records;
}

} // namespace

// Numbers are stored in machine order, which does not sort by plain bytes: 255 is ff 00 and 256 is
// 00 01, and -1 is ff ff. The index has to order them by value for walks and range counts to be
// right.
TEST_F(IsamEngine, NumberSegmentsWalkAndCountInNumberOrder)
{
    struct Case {
        int mode; // 8 signed, 1 unsigned, 9 floating point: the key modes of the number columns
        int width;
        std::vector<std::string> ascending;
    };
    const std::vector<Case> cases {
        {8, 2, integer_records({-32768, -256, -1, 0, 1, 255, 256, 32767}, 2)},
        {8, 4, integer_records({-70000, -65536, -256, -1, 1, 255, 256, 65535, 65536}, 4)},
        {8, 8, integer_records({-(1LL << 40), -1, 0, 1LL << 33}, 8)},
        {1, 4, integer_records({0, 1, 255, 256, 65535, 65536, 0x7fffffff, 0xfffffffe}, 4)},
        {9, 8, floating_records<double>({-1e9, -2.5, -0.0, 0.0, 1e-9, 3, 1e9})},
        {9, 4, floating_records<float>({-1e9f, -2.5f, -1e-9f, -0.0f, 0.0f, 1e-9f, 3, 1e9f})},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string label = "mode " + std::to_string(c.mode) + " width "
            + std::to_string(c.width);
        isam::FileSetDef numbers;
        numbers.path = dir.str("numbers" + std::to_string(n++));
        numbers.record_length = c.width;
        // The key is the number plus 4 bytes for the position suffix, so 2-byte numbers get 6-byte
        // keys.
        numbers.indexes.push_back({c.width + 4, 0, 1, 0, 0, "value", {{0, c.width, c.mode}}});
        ASSERT_EQ(engine.create_file_set(numbers), 0) << label;
        const int file = numbers.assigned_file;
        // Added from the highest to the lowest, so that a walk in the order of adding would come
        // out exactly reversed. It also settles the zeros: if -0.0 and 0.0 had equal keys, 0.0
        // would come first by its lower position.
        for (auto record = c.ascending.rbegin(); record != c.ascending.rend(); ++record)
            ASSERT_EQ(engine.add_record(file, *record), 0) << label;

        std::vector<std::string> walked;
        std::string buffer(static_cast<std::size_t>(c.width), '\0');
        // The loop ends on any code other than 0, so a read that fails early shows up as a list
        // that is too short.
        for (int rc = engine.read_first(file + 1, buffer); rc == 0;
             rc = engine.read_next(file + 1, buffer))
            walked.push_back(buffer);
        EXPECT_EQ(walked, c.ascending) << label;

        // Keys built from the second and the last but one record bound all but the ends.
        const std::string low = engine.build_key(file + 1, c.ascending[1], 0);
        // The top suffix includes the bounding record itself, as suffix 0 does at the low end. Of
        // eight values, six are counted.
        const std::string high = engine.build_key(file + 1, c.ascending[c.ascending.size() - 2], ~0u);
        EXPECT_EQ(engine.count_range(file + 1, low, high),
            static_cast<long>(c.ascending.size()) - 2)
            << label;
        ASSERT_EQ(engine.close_file_set(numbers), 0) << label;
    }
}

// Creating a set must not follow a link that someone placed under its name, and the files it makes
// are readable and writable by their owner only.
TEST_F(IsamEngine, StoresAreTheOwnersAloneAndNeverMadeThroughALink)
{
    create_people({});
    for (const std::string suffix : {".dat", ".dat-lock"}) {
        const auto permissions = std::filesystem::status(set.path + suffix).permissions();
        // The mask covers the permission bits of owner, group and others, so one bit more for
        // anybody fails the comparison.
        EXPECT_EQ(permissions & std::filesystem::perms::all, std::filesystem::perms::owner_read
                | std::filesystem::perms::owner_write)
            << suffix;
    }
    TempDir elsewhere;
    // The link's target does not exist, so a check that follows links would take the name for free
    // and create the file in the other folder.
    std::filesystem::create_symlink(
        elsewhere.path() / "target.dat", dir.path() / "linked.dat");
    isam::FileSetDef linked = sample::people(dir.str("linked"));
    EXPECT_EQ(engine.create_file_set(linked), engine_code::file_exists);
    // The same refusal has to hold when the definition carries a root folder.
    linked.root = dir.str();
    EXPECT_EQ(engine.create_file_set(linked), engine_code::file_exists);
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere.path()));
}
