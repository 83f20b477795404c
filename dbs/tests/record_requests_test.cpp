/*
 * Runs the record requests against a real table: adding, finding, walking, updating, bumping,
 * counting and deleting. The requests work in place, so one Record carries the key in and the
 * found or merged record out, and each test builds its keys with order(). Index numbers follow the
 * table's number, which makes orders + 1 the (customer, sequence) index. Sequence numbers given by
 * the server are seen through the trap, which collects their notices for comparison.
 */
#include "dbs/request_bodies.h"
#include "request_tables.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace {

int number_of(ErrorWord word)
{
    return static_cast<int>(word >> 16);
}

std::vector<std::string>& notices()
{
    static std::vector<std::string> texts;
    return texts;
}

// Only notices of error 295 are kept, so errors that a test provokes on purpose do not disturb the
// comparison.
ErrorWord remember_notice(ErrorWord word, const char* text)
{
    if (word >> 16 == 295)
        notices().emplace_back(text);
    return 0;
}

// Orders: customer (8 characters) at 0, sequence (server-numbered long) at 8, note (12
// characters) at 12, count (long) at 24. Index 1 is (customer, sequence), index 2 the note
// with equal notes allowed.
class RecordRequests : public RequestTables {
protected:
    // The list outlives a single test, so it is emptied before the trap can add to it.
    void SetUp() override
    {
        RequestTables::SetUp();
        notices().clear();
        DbsInitTrap(remember_notice);
        orders = make_table("ORDERS",
            {{"customer", COLUMN_CHARS, 8}, {"sequence", COLUMN_SERVER_LONG, 4},
                {"note", COLUMN_CHARS, 12}, {"count", COLUMN_LONG, 4}},
            {{{0, 1}}, {{2}, true}});
    }

    Record order(std::string_view customer, std::int32_t sequence, std::string_view note = "")
    {
        Record r(orders);
        r.set_text(0, customer, 8);
        r.set_long(8, sequence);
        r.set_text(12, note, 12);
        return r;
    }

    // The number the server fills in for sequence 0 is lost with the local record; tests that need
    // it read the notices or build the record themselves.
    ErrorWord add(std::string_view customer, std::int32_t sequence, std::string_view note = "")
    {
        Record r = order(customer, sequence, note);
        return DbsRecAdd(orders, r.data());
    }

    // The (customer, sequence) pairs of a walk of the first index.
    std::vector<std::string> walk(Record& r, int prefix, bool forward)
    {
        // The record is both key and cursor, since each step overwrites it with the record found.
        // The loop ends on any error, not just 230, so a refused request looks like an empty set.
        std::vector<std::string> seen;
        const int index = orders + 1;
        for (ErrorWord rc
             = forward ? DbsSetFirst(index, r.data(), prefix) : DbsSetLast(index, r.data(), prefix);
             rc == 0; rc
             = forward ? DbsSetNext(index, r.data(), prefix) : DbsSetPrev(index, r.data(), prefix))
            seen.push_back(r.text(0, 8) + std::to_string(r.long_at(8)));
        return seen;
    }

    int orders = -1;
};

TEST_F(RecordRequests, SequenceColumnsAreNumberedWithinTheirKeyPrefix)
{
    // A sequence of 0 asks for a number, one above the highest under the same customer: ann gets 1
    // and 2, bob starts at 1 again. The 5 is stored as given and raises no notice, so five adds
    // give four notices, and the next number for ann is 6.
    ASSERT_EQ(add("ann", 0), 0u);
    ASSERT_EQ(add("ann", 0), 0u);
    ASSERT_EQ(add("bob", 0), 0u);
    ASSERT_EQ(add("ann", 5), 0u);
    Record r = order("ann", 0);
    ASSERT_EQ(DbsRecAdd(orders, r.data()), 0u);
    EXPECT_EQ(r.long_at(8), 6);
    EXPECT_EQ(notices(), (std::vector<std::string> {"1|1", "1|2", "1|1", "1|6"}));
    Record all = order("", 0);
    EXPECT_EQ(
        walk(all, 0, true), (std::vector<std::string> {"ann1", "ann2", "ann5", "ann6", "bob1"}));
}

TEST_F(RecordRequests, IntegerKeysOrderByNumber)
{
    // Sequences go on past one and two bytes.
    std::vector<std::string> expected;
    // From 254 the numbers cross 255 to 256, and from 65534 they cross 65535 to 65536. If keys
    // were compared as little-endian bytes, 256 would sort below 255 and the next number would be
    // derived from the wrong record.
    for (std::int32_t start : {254, 65534}) {
        ASSERT_EQ(add("ann", start), 0u);
        for (std::int32_t next = start + 1; next <= start + 3; ++next) {
            ASSERT_EQ(add("ann", 0), 0u) << next;
            expected.push_back("1|" + std::to_string(next));
        }
    }
    EXPECT_EQ(notices(), expected);

    // Negative and positive values walk and count in numeric order.
    for (std::int32_t value : {256, -1, 70000, 2, -70000, 255, 1, -256})
        ASSERT_EQ(add("neg", value), 0u);
    Record set = order("neg", 0);
    // The prefix of 8 bytes covers just the customer, so the walk takes in all sequences of "neg"
    // and leaves out those of "ann".
    EXPECT_EQ(walk(set, 8, true),
        (std::vector<std::string> {"neg-70000", "neg-256", "neg-1", "neg1", "neg2", "neg255",
            "neg256", "neg70000"}));
    Record low = order("neg", -256);
    Record high = order("neg", 256);
    std::int32_t count = 0;
    // Both ends belong to the range: -256, -1, 1, 2, 255 and 256 make six.
    ASSERT_EQ(DbsRecCountRange(orders + 1, low.data(), high.data(), &count), 0u);
    EXPECT_EQ(count, 6);
    Record last = order("neg", 0);
    ASSERT_EQ(DbsSetLast(orders + 1, last.data(), 8), 0u);
    EXPECT_EQ(last.long_at(8), 70000);
}

TEST_F(RecordRequests, FindModesAndTheirMisses)
{
    for (const char* c : {"ann", "cid", "eve"})
        ASSERT_EQ(add(c, 1), 0u);
    const int index = orders + 1;
    struct Case {
        const char* customer;
        int mode;
        int error;
        const char* found;
    };
    // The cases show 0 as an exact find, 1 as the nearest key at or below, 2 as the nearest above,
    // 4 as the first record and 5 as the last. Modes 3 and 9 report success and leave the record
    // as it was, as does a miss with 105.
    const Case cases[] = {{"cid", 0, 0, "cid"}, {"bob", 0, 105, "bob"}, {"bob", 2, 0, "cid"},
        {"dan", 1, 0, "cid"}, {"zed", 2, 105, "zed"}, {"zed", 4, 0, "ann"}, {"aaa", 5, 0, "eve"},
        {"zed", 3, 0, "zed"}, {"zed", 9, 0, "zed"}};
    for (const Case& c : cases) {
        // An exact find needs the stored sequence 1. Mode 1 gets the largest sequence so that the
        // key lies after the customer's own records, and the others get 0, which lies before them.
        Record r = order(c.customer, c.mode == 1 ? 0x7fffffff : c.mode == 0 ? 1 : 0);
        EXPECT_EQ(number_of(DbsRecFind(index, r.data(), c.mode)), c.error) << c.customer << c.mode;
        EXPECT_EQ(r.text(0, 8), c.found) << c.customer << c.mode;
    }
    // 2600 is no valid number, and orders + 5 lies beyond the table's two indexes.
    EXPECT_EQ(number_of(DbsRecFind(2600, order("ann", 1).data(), 0)), 1);
    EXPECT_EQ(number_of(DbsRecFind(orders + 5, order("ann", 1).data(), 0)), 1);
}

TEST_F(RecordRequests, SetsWalkAPrefixAndEndWith230)
{
    for (const char* c : {"ann", "bob", "ann", "bob", "ann"})
        ASSERT_EQ(add(c, 0), 0u);
    Record ann = order("ann", 0);
    EXPECT_EQ(walk(ann, 8, true), (std::vector<std::string> {"ann1", "ann2", "ann3"}));
    // The walk has already met the end once; asking again keeps giving 230 and does not wander
    // into bob's records or start over.
    EXPECT_EQ(number_of(DbsSetNext(orders + 1, ann.data(), 8)), 230);
    EXPECT_EQ(number_of(DbsSetNext(orders + 1, ann.data(), 8)), 230);
    Record bob = order("bob", 0);
    EXPECT_EQ(walk(bob, 8, false), (std::vector<std::string> {"bob2", "bob1"}));
    Record none = order("cat", 0);
    EXPECT_EQ(number_of(DbsSetFirst(orders + 1, none.data(), 8)), 230);
    Record all = order("", 0);
    EXPECT_EQ(walk(all, 0, true).size(), 5u);
    // The prefix length is checked before use: 256 and -1 are refused with error 1 instead of
    // being answered as an empty set.
    EXPECT_EQ(number_of(DbsSetFirst(orders + 1, all.data(), 256)), 1);
    EXPECT_EQ(number_of(DbsSetFirst(orders + 1, all.data(), -1)), 1);
}

TEST_F(RecordRequests, UpdateMergesOtherWritersChangesAndRefusesConflicts)
{
    ASSERT_EQ(add("ann", 1, "first"), 0u);
    Record read = order("ann", 1);
    ASSERT_EQ(DbsRecFind(orders + 1, read.data(), 0), 0u);

    // Another writer changes the note since our read.
    Record other = read;
    other.set_text(12, "theirs", 12);
    // The third argument is the record as it was read, against which the request tells which
    // columns the caller changed and which another writer did.
    ASSERT_EQ(DbsRecUpdate(orders, other.data(), read.data()), 0u);

    // We change the count only: their note survives.
    Record mine = read;
    mine.set_long(24, 42);
    ASSERT_EQ(DbsRecUpdate(orders, mine.data(), read.data()), 0u);
    EXPECT_EQ(mine.text(12, 12), "theirs");
    Record now = order("ann", 1);
    ASSERT_EQ(DbsRecFind(orders + 1, now.data(), 0), 0u);
    EXPECT_EQ(now.text(12, 12), "theirs");
    EXPECT_EQ(now.long_at(24), 42);

    // Both changed the note: a conflict, and the stored record stays.
    Record clash = read;
    clash.set_text(12, "mine", 12);
    // The note was "first" when read, is "theirs" in the table and "mine" here, so neither change
    // can be kept without losing the other, and the answer is 110.
    EXPECT_EQ(number_of(DbsRecUpdate(orders, clash.data(), read.data())), 110);
    ASSERT_EQ(DbsRecFind(orders + 1, now.data(), 0), 0u);
    EXPECT_EQ(now.text(12, 12), "theirs");

    // Without a before image nothing is compared. (The refused update had already taken
    // the other writer's count into the caller's record.)
    EXPECT_EQ(clash.long_at(24), 42);
    clash.set_long(24, 7);
    EXPECT_EQ(DbsRecUpdate(orders, clash.data(), nullptr), 0u);
    ASSERT_EQ(DbsRecFind(orders + 1, now.data(), 0), 0u);
    EXPECT_EQ(now.text(12, 12), "mine");
    EXPECT_EQ(now.long_at(24), 7);

    Record missing = order("zed", 1);
    // The record is looked up by the key it carries, so one that was never added gives 105 even
    // though ann's record was read just before.
    EXPECT_EQ(number_of(DbsRecUpdate(orders, missing.data(), nullptr)), 105);
}

TEST_F(RecordRequests, BumpAddsWithTheInitialValueThenCounts)
{
    Record r = order("ann", 3);
    // The first bump finds no record and adds one with the initial value 100, not 105. The second
    // finds it and adds the step of 5.
    ASSERT_EQ(DbsRecBump(orders, r.data(), "count", 5, 100), 0u);
    EXPECT_EQ(r.long_at(24), 100);
    Record again = order("ann", 3);
    ASSERT_EQ(DbsRecBump(orders, again.data(), "count", 5, 100), 0u);
    EXPECT_EQ(again.long_at(24), 105);
    Record stored = order("ann", 3);
    ASSERT_EQ(DbsRecFind(orders + 1, stored.data(), 0), 0u);
    EXPECT_EQ(stored.long_at(24), 105);
    EXPECT_EQ(number_of(DbsRecBump(orders, again.data(), "nothing", 1, 1)), 1);
}

TEST_F(RecordRequests, CountsPositionsStepsAndDeletes)
{
    for (const char* c : {"ann", "bob", "cid", "dan", "eve"})
        ASSERT_EQ(add(c, 0), 0u);
    ASSERT_EQ(add("bob", 0), 0u);
    std::int32_t count = 0;
    Record bob = order("bob", 0);
    ASSERT_EQ(DbsRecCount(orders + 1, bob.data(), 8, &count), 0u);
    EXPECT_EQ(count, 2);
    ASSERT_EQ(DbsRecCount(orders + 1, bob.data(), 0, &count), 0u);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(number_of(DbsRecCount(orders + 1, bob.data(), 300, &count)), 1);
    Record low = order("bob", 0);
    Record high = order("dan", 0x7fffffff);
    // The range runs from below bob's first sequence to above dan's last, which takes in bob1,
    // bob2, cid1 and dan1.
    ASSERT_EQ(DbsRecCountRange(orders + 1, low.data(), high.data(), &count), 0u);
    EXPECT_EQ(count, 4);

    Record middle = order("", 0);
    // The position is a percentage of the set. Half way through the six records is the fourth,
    // cid1; at 90 percent of bob's two it is the second, bob2.
    ASSERT_EQ(DbsRecGetPos(orders + 1, middle.data(), 0, 50), 0u);
    EXPECT_EQ(middle.text(0, 8), "cid");
    Record in_bob = order("bob", 0);
    ASSERT_EQ(DbsRecGetPos(orders + 1, in_bob.data(), 8, 90), 0u);
    EXPECT_EQ(in_bob.text(0, 8) + std::to_string(in_bob.long_at(8)), "bob2");

    Record step = order("cid", 1);
    ASSERT_EQ(DbsRecFind(orders + 1, step.data(), 0), 0u);
    ASSERT_EQ(DbsRecNext(orders + 1, step.data()), 0u);
    EXPECT_EQ(step.text(0, 8), "dan");
    ASSERT_EQ(DbsRecPrev(orders + 1, step.data()), 0u);
    EXPECT_EQ(step.text(0, 8), "cid");
    // The delete takes no key and removes the current record, here cid1, which the step back has
    // just read.
    ASSERT_EQ(DbsRecDelete(orders), 0u);
    Record gone = order("cid", 1);
    EXPECT_EQ(number_of(DbsRecFind(orders + 1, gone.data(), 0)), 105);
    Record last = order("eve", 1);
    ASSERT_EQ(DbsRecFind(orders + 1, last.data(), 0), 0u);
    EXPECT_EQ(number_of(DbsRecNext(orders + 1, last.data())), 230);
}

TEST_F(RecordRequests, VariableRecordsComeBackWhole)
{
    const int notes = make_table("NOTES", {{"id", COLUMN_LONG, 4}}, {{{0}}}, -1, 0x4);
    std::string text = "four bytes of id and then a long tail";
    // The block points into text, which has to outlive the add. The table's only column is the 4
    // byte id, so the rest of the text is the variable part.
    DbsDataBlock block {
        static_cast<int>(text.size()), reinterpret_cast<unsigned char*>(text.data())};
    ASSERT_EQ(DbsVariableRecAdd(notes, &block), 0u);
    DbsDataBlock read {0, nullptr};
    ASSERT_EQ(DbsVariableRecRead(notes, &read), 0u);
    ASSERT_NE(read.data, nullptr);
    EXPECT_EQ(
        std::string(reinterpret_cast<char*>(read.data), static_cast<std::size_t>(read.length)),
        text);
    // The read allocates the data and the caller frees it. The pointer is stale afterwards, so the
    // failed read below has to set data to null and length to 0 itself.
    std::free(read.data);
    ASSERT_EQ(DbsRecDelete(notes), 0u);
    EXPECT_EQ(number_of(DbsVariableRecRead(notes, &read)), 105);
    EXPECT_EQ(read.data, nullptr);
    EXPECT_EQ(read.length, 0);
}

} // namespace
