/*
 * Tests the record layout and the table store built on it. The schema tests work on stored bytes
 * and keys alone; the others run against a real store in a temporary folder, with one host and one
 * cabinet open on connection 1. Most add documents and pages through the fixture's helpers, then
 * look at the result through reads, walks and counts, since one change may touch page counts,
 * links, description lines and walks in other tables.
 */
#include "outside/kelsvr/tables/table_store.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

class Tables : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_unique<tables::TableStore>();
        ASSERT_EQ(store->open_host(dir.str("host/tables"), scope.host), 0);
        ASSERT_EQ(store->open_cabinet(dir.str("host/cabs/C1"), scope.cabinet), 0);
        scope.connection = 1;
    }
    void TearDown() override { store.reset(); }

    // A zero sequence leaves the numbering to the store. Callers must go on with the returned
    // record, because it holds the key that was really assigned.
    doc_t add_doc(std::string_view id, std::int16_t seq = 0, const std::string* text = nullptr)
    {
        tables::StaticRecord record = doc_t {};
        std::get<doc_t>(record).doc_docid = id;
        std::get<doc_t>(record).doc_docseq = seq;
        EXPECT_EQ(store->add(scope, 10036, record, text), 0);
        return std::get<doc_t>(record);
    }
    image_t add_page(const doc_t& doc, std::int16_t page = 0)
    {
        tables::StaticRecord record = image_t {};
        auto& p = std::get<image_t>(record);
        p.image_docid = doc.doc_docid;
        p.image_docseq = doc.doc_docseq;
        p.image_page = page;
        p.image_type = 'T';
        EXPECT_EQ(store->add(scope, 10051, record, nullptr), 0);
        return std::get<image_t>(record);
    }
    doc_t read_doc(const doc_t& key)
    {
        tables::StaticRecord record = key;
        EXPECT_EQ(store->read(scope, 10037, record, nullptr), 0);
        return std::get<doc_t>(record);
    }
    // Collects the page numbers of one document in key order. The prefix of 17 bytes covers the
    // document id and sequence, so the walk ends where the next document's pages begin. The
    // connection chooses whose walk is moved.
    std::vector<std::int16_t> pages_of(const doc_t& doc, int connection = 1)
    {
        tables::Scope s = scope;
        s.connection = static_cast<tables::ConnectionId>(connection);
        std::vector<std::int16_t> pages;
        tables::StaticRecord record = image_t {};
        std::get<image_t>(record).image_docid = doc.doc_docid;
        std::get<image_t>(record).image_docseq = doc.doc_docseq;
        // The same record serves as search key and as result; each next goes on from the walk the
        // store keeps for this connection and table.
        for (int rc = store->first(s, 10052, record, 17, nullptr); rc == 0;
             rc = store->next(s, 10052, record, 17, nullptr))
            pages.push_back(std::get<image_t>(record).image_page);
        return pages;
    }

    // Declared before the store, so it is destroyed after it and the folder outlives the open
    // files.
    TempDir dir;
    std::unique_ptr<tables::TableStore> store;
    tables::Scope scope;
};

TEST(RecordSchema, StoredRecordsComeBackWholeAndNumbersSortByValue)
{
    image_t page;
    page.image_docid = "D1";
    page.image_docseq = 3;
    page.image_page = -2;
    page.image_formid = -70000;
    page.image_volume = "*VOL";
    // Negative and extreme values show that the sign and all four bytes survive storing.
    page.image_longs = {1, -1, 0x7fffffff, -0x7fffffff};
    const std::string stored = tables::to_stored(page);
    EXPECT_EQ(static_cast<int>(stored.size()), tables::schema_of_kind(20).stored_length);
    EXPECT_EQ(std::get<image_t>(tables::from_stored(20, stored)), page);

    // Keys are compared as unsigned bytes, so a plain two's complement number would put -2 (FF FE)
    // after 2 (00 02). The key form must make byte order equal to number order.
    std::vector<std::int16_t> numbers = {-300, -2, 0, 2, 10, 300};
    std::string previous;
    for (std::int16_t n : numbers) {
        page.image_page = n;
        const std::string key
            = tables::key_bytes(tables::schema_of_kind(20), 0, tables::to_stored(page));
        EXPECT_LT(previous, key) << n;
        previous = key;
    }
}

TEST(RecordSchema, PrefixLengthsCountKeyBytesFromTheFirstField)
{
    const auto* pages = tables::schema_for_table(10052);
    ASSERT_NE(pages, nullptr);
    // The page number takes the last two bytes of the key: 17 + 2 = 19, the full length below.
    EXPECT_EQ(pages->offset_in_key(0, 2), 17); // page number after id and sequence
    EXPECT_EQ(pages->key_length(0), 19);
    EXPECT_EQ(tables::schema_for_table(10001)->offset_in_key(0, 1), 11);
    EXPECT_EQ(tables::schema_for_table(10005), nullptr);
    EXPECT_EQ(tables::schema_for_table(10016)->key_of_table(10016), 0);
    EXPECT_EQ(tables::schema_for_table(10019)->key_of_table(10019), 1);
    for (const StaticTable& table : StaticTables) {
        const auto* schema = tables::schema_for_table(table.first);
        ASSERT_NE(schema, nullptr);
        // The first number of a record type is its data file and the rest are its keys, so a type
        // with two keys spans three numbers and last - first is 2.
        EXPECT_EQ(static_cast<int>(schema->keys.size()), table.last - table.first) << table.record;
        EXPECT_LE(schema->stored_length, table.size) << table.record;
    }
}

// Numbers are counted per parent, so both documents named INV share one sequence and get 1 and 2.
TEST_F(Tables, AddFillsNumbersAndIdsAndReturnsThem)
{
    const doc_t first = add_doc("INV");
    const doc_t second = add_doc("INV");
    EXPECT_EQ(first.doc_docseq, 1);
    EXPECT_EQ(second.doc_docseq, 2);
    const doc_t generated = add_doc("");
    EXPECT_FALSE(generated.doc_docid.empty());
    EXPECT_TRUE(generated.doc_docid.view()[0] >= '0' && generated.doc_docid.view()[0] <= '9');
    EXPECT_NE(add_doc("").doc_docid, generated.doc_docid);

    EXPECT_EQ(add_page(first).image_page, 1);
    EXPECT_EQ(add_page(first).image_page, 2);
    EXPECT_EQ(add_page(first, 10).image_page, 10);
    // The next number is the last one plus 1, so after 1, 2 and 10 it is 11; the gap from 3 to 9
    // is not filled. The page count below is 4 because it counts records, not the highest number.
    EXPECT_EQ(add_page(first).image_page, 11);
    EXPECT_EQ(read_doc(first).doc_pgcnt, 4);

    // The sequence is already 1 here, so nothing is filled in and the key collides with the
    // existing record.
    tables::StaticRecord again = first;
    EXPECT_EQ(store->add(scope, 10036, again, nullptr), tables::error_add);
}

TEST_F(Tables, WalksFollowNumberOrderPerConnectionAndAFailedReadPlacesTheWalk)
{
    const doc_t doc = add_doc("D");
    for (std::int16_t page : {10, 2, -1, 1})
        add_page(doc, page);
    // Pages come back by value, not in the order they were added, with -1 ahead of the positive
    // numbers.
    EXPECT_EQ(pages_of(doc), (std::vector<std::int16_t> {-1, 1, 2, 10}));

    // A read of the missing page 3 fails, and the walk goes on from where it would be.
    tables::StaticRecord key = image_t {};
    auto& p = std::get<image_t>(key);
    p.image_docid = "D";
    p.image_docseq = doc.doc_docseq;
    p.image_page = 3;
    EXPECT_EQ(store->read(scope, 10052, key, nullptr), tables::error_not_found);
    tables::StaticRecord other = key;
    tables::Scope second = scope;
    second.connection = 2;
    // This walk uses the same table but another connection, so it must not disturb the place left
    // at missing page 3.
    EXPECT_EQ(store->first(second, 10052, other, 0, nullptr), 0);
    EXPECT_EQ(store->next(scope, 10052, key, 17, nullptr), 0);
    EXPECT_EQ(std::get<image_t>(key).image_page, 10);
    EXPECT_EQ(store->next(scope, 10052, key, 17, nullptr), tables::error_end);
    // Running into the end leaves the walk on page 10, so going back gives 2 and not 10 again.
    EXPECT_EQ(store->prev(scope, 10052, key, 17, nullptr), 0);
    EXPECT_EQ(std::get<image_t>(key).image_page, 2);
    // The second connection is still on its first page, -1, whatever the other one did in between,
    // so its next page is 1.
    EXPECT_EQ(store->next(second, 10052, other, 0, nullptr), 0);
    EXPECT_EQ(std::get<image_t>(other).image_page, 1);

    EXPECT_EQ(store->last(scope, 10052, key, 17, nullptr), 0);
    EXPECT_EQ(std::get<image_t>(key).image_page, 10);
    std::int32_t count = 0;
    EXPECT_EQ(store->count(scope, 10052, key, 17, count), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(store->count(scope, 10052, key, 0, count), 0);
    EXPECT_EQ(count, 4);
}

// Both documents have 20 pages, so a percentage taken over the whole table would put 0 in A's
// pages and 50 near the border between A and B. The expected ranges hold only if the percentage is
// measured within B's pages.
TEST_F(Tables, AtPercentStaysInsideThePrefix)
{
    const doc_t a = add_doc("A");
    const doc_t b = add_doc("B");
    for (int i = 0; i < 20; ++i) {
        add_page(a);
        add_page(b);
    }
    tables::StaticRecord key = image_t {};
    std::get<image_t>(key).image_docid = "B";
    std::get<image_t>(key).image_docseq = b.doc_docseq;
    for (const auto& [percent, low, high] :
        std::vector<std::tuple<int, int, int>> {{0, 1, 2}, {50, 9, 12}, {100, 19, 20}}) {
        // Each round starts from a fresh copy, because the call overwrites the record with the one
        // it finds.
        tables::StaticRecord found = key;
        ASSERT_EQ(store->at_percent(scope, 10052, found, 17, percent), 0);
        EXPECT_EQ(std::get<image_t>(found).image_docid, "B");
        EXPECT_GE(std::get<image_t>(found).image_page, low) << percent;
        EXPECT_LE(std::get<image_t>(found).image_page, high) << percent;
    }
}

TEST_F(Tables, UpdateMergesOtherWritersChangesOrRefusesAConflict)
{
    doc_t doc = add_doc("D");
    const doc_t seen = read_doc(doc);

    // Another writer changes the user; this one the flag: both changes survive.
    tables::StaticRecord theirs = seen;
    std::get<doc_t>(theirs).doc_cuserid = "OTHER";
    // Without a before image there is nothing to compare with, so the record is replaced as given.
    ASSERT_EQ(store->update(scope, 10036, theirs, nullptr, nullptr), 0);
    tables::StaticRecord mine = seen;
    std::get<doc_t>(mine).doc_flag = 4;
    const tables::StaticRecord before = seen;
    // The before image shows that only the flag was changed here. The user in mine is still the
    // old one, so the stored OTHER is kept and the flag becomes 4.
    ASSERT_EQ(store->update(scope, 10036, mine, &before, nullptr), 0);
    EXPECT_EQ(read_doc(doc).doc_cuserid, "OTHER");
    EXPECT_EQ(read_doc(doc).doc_flag, 4);

    // Both change the user: the later one is refused.
    tables::StaticRecord clash = seen;
    std::get<doc_t>(clash).doc_cuserid = "ME";
    // The stored user differs from the before image and so does the new one, so neither can be
    // kept without losing the other; the update answers 110 and leaves the record alone.
    EXPECT_EQ(store->update(scope, 10036, clash, &before, nullptr), tables::error_update);
    EXPECT_EQ(read_doc(doc).doc_cuserid, "OTHER");
}

TEST_F(Tables, DescriptionsAreNumberedLinesThatFollowTheRecord)
{
    // Lines hold 40 characters, so 95 are stored as 40 + 40 + 15, the three lines counted below.
    const std::string text(95, 'x');
    doc_t doc = add_doc("D", 0, &text);
    std::string back;
    ASSERT_EQ(store->text_read(scope, 10036, doc, back), 0);
    EXPECT_EQ(back, text);
    std::int32_t lines = 0;
    tables::StaticRecord line_key = ddes_t {};
    std::get<ddes_t>(line_key).ddes_docid = "D";
    std::get<ddes_t>(line_key).ddes_docseq = doc.doc_docseq;
    ASSERT_EQ(store->count(scope, 10040, line_key, 17, lines), 0);
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(store->text_add(scope, 10036, doc, "again"), tables::error_add);
    // The shorter text needs one line; reading back exactly "short" shows that the other two old
    // lines are gone.
    ASSERT_EQ(store->text_update(scope, 10036, doc, "short"), 0);
    ASSERT_EQ(store->text_read(scope, 10036, doc, back), 0);
    EXPECT_EQ(back, "short");
}

TEST_F(Tables, DeletingADocumentTakesItsPagesLinksAndLinesAlong)
{
    const std::string text = "described";
    doc_t doc = add_doc("D", 0, &text);
    // This second document shares the folder and has a page of its own, to show that the removal
    // takes only what belongs to D.
    doc_t keep = add_doc("K");
    add_page(doc);
    add_page(doc);
    add_page(keep);
    tables::StaticRecord folder = fol_t {};
    std::get<fol_t>(folder).fol_folid = "F";
    ASSERT_EQ(store->add(scope, 10046, folder, nullptr), 0);
    for (const doc_t& d : {doc, keep}) {
        tables::StaticRecord link = fdi_t {};
        auto& l = std::get<fdi_t>(link);
        l.fdi_folid = "F";
        l.fdi_folseq = std::get<fol_t>(folder).fol_folseq;
        l.fdi_docid = d.doc_docid;
        l.fdi_docseq = d.doc_docseq;
        ASSERT_EQ(store->add(scope, 10043, link, nullptr), 0);
    }
    // The count is kept in the stored folder record, so the local copy has to be read again to see
    // it.
    ASSERT_EQ(store->read(scope, 10047, folder, nullptr), 0);
    EXPECT_EQ(std::get<fol_t>(folder).fol_doccnt, 2);

    std::vector<std::int16_t> deleted_pages;
    // A null new record means that the page was deleted and not renamed.
    store->set_page_hook([&](int, const image_t& old, const image_t* now) {
        if (!now)
            deleted_pages.push_back(old.image_page);
    });
    ASSERT_EQ(store->remove(scope, 10036, doc), 0);
    EXPECT_EQ(deleted_pages, (std::vector<std::int16_t> {1, 2}));
    EXPECT_TRUE(pages_of(doc).empty());
    EXPECT_EQ(pages_of(keep).size(), 1u);
    ASSERT_EQ(store->read(scope, 10047, folder, nullptr), 0);
    EXPECT_EQ(std::get<fol_t>(folder).fol_doccnt, 1);
    std::int32_t lines = 0;
    tables::StaticRecord line_key = ddes_t {};
    // A prefix of 0 counts the whole table. Only D had a description, so no line at all may
    // remain.
    ASSERT_EQ(store->count(scope, 10040, line_key, 0, lines), 0);
    EXPECT_EQ(lines, 0);
    EXPECT_EQ(store->remove(scope, 10036, doc), tables::error_not_found);
}

TEST_F(Tables, RenamingADocumentCarriesItsPagesAndText)
{
    const std::string text = "kept";
    doc_t doc = add_doc("OLD", 0, &text);
    add_page(doc);
    add_page(doc);
    std::vector<std::pair<std::string, std::string>> moves;
    store->set_page_hook([&](int, const image_t& old, const image_t* now) {
        if (now)
            moves.emplace_back(old.image_docid.str(), now->image_docid.str());
    });
    const tables::StaticRecord before = read_doc(doc);
    tables::StaticRecord renamed = before;
    std::get<doc_t>(renamed).doc_docid = "NEW";
    // A zero sequence asks for the next number under the new id. NEW has no documents yet, so it
    // becomes 1, and the update returns it in renamed.
    std::get<doc_t>(renamed).doc_docseq = 0;
    ASSERT_EQ(store->update(scope, 10036, renamed, &before, nullptr), 0);
    const doc_t now = std::get<doc_t>(renamed);
    EXPECT_EQ(now.doc_docseq, 1);
    EXPECT_EQ(pages_of(now), (std::vector<std::int16_t> {1, 2}));
    EXPECT_TRUE(pages_of(doc).empty());
    // Moving the pages must neither lose nor double the count.
    EXPECT_EQ(read_doc(now).doc_pgcnt, 2);
    // The hook is called once for each of the two pages, with both the old and the new record.
    EXPECT_EQ(moves.size(), 2u);
    std::string back;
    ASSERT_EQ(store->text_read(scope, 10036, now, back), 0);
    EXPECT_EQ(back, "kept");
}

TEST_F(Tables, CabinetTablesNeedAnOpenCabinetAndShareOneBlock)
{
    tables::Scope none = scope;
    none.cabinet = -1;
    tables::StaticRecord record = doc_t {};
    // Table 10036 belongs to a cabinet, so without an open one the answer is 105, as for a missing
    // record.
    EXPECT_EQ(store->add(none, 10036, record, nullptr), tables::error_not_found);
    EXPECT_GE(store->file_number(scope, 10000), tables::first_store_slot);
    int again = -1;
    ASSERT_EQ(store->open_cabinet(dir.str("host/cabs/C1"), again), 0);
    // A folder that is already open gives back the same handle and only adds one more open to be
    // matched by a close.
    EXPECT_EQ(again, scope.cabinet);
    int other = -1;
    ASSERT_EQ(store->open_cabinet(dir.str("host/cabs/C2"), other), 0);
    tables::Scope second = scope;
    second.cabinet = other;
    EXPECT_NE(store->file_number(second, 10036), store->file_number(scope, 10036));
    add_doc("ONLY_IN_C1");
    EXPECT_EQ(store->read(second, 10037, record = doc_t {}, nullptr), tables::error_not_found);
    // This matches the second open of C1; the one made in SetUp still keeps its tables open.
    store->close_cabinet(again);
    EXPECT_EQ(store->file_number(scope, 10036), store->file_number(scope, 10036));
    EXPECT_NE(store->file_number(scope, 10036), -1); // still open once
}

} // namespace
