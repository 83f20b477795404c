// The list library against the main-server stand-in over loopback, and its local lists with
// no server at all.
#include "outside/kellist/kellist.h"

#include "api/core/wire/list_objects.h"
#include "api/core/wire/wire_types.h"
#include "outside/kelsvr/testing/kelsvr_fixture.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Chosen for const records and for temporaries such as document(9), which live until the call that
// takes the span has returned.
template <class T> std::span<const std::byte> bytes_of(const T& record)
{
    return std::as_bytes(std::span(&record, 1));
}

// Chosen for a named record that is not const: a read call fills it in place, and the span also
// converts to read-only bytes for calls that store it.
template <class T> std::span<std::byte> bytes_of(T& record)
{
    return std::as_writable_bytes(std::span(&record, 1));
}

// The sequence number identifies a record in these tests, so expected list contents can be written
// as plain integers.
IDocument document(int seq, char mark = 0)
{
    IDocument record;
    record.selected = mark;
    record.docid = "D" + std::to_string(seq);
    record.docseq = static_cast<std::int16_t>(seq);
    return record;
}

std::int32_t count_of(std::int16_t list)
{
    // Starts at a count no list can have, so a call that fails without setting it can't pass for
    // an empty list.
    std::int32_t n = -1;
    EXPECT_EQ(SpiListCount(list, n), 0u);
    return n;
}

std::int32_t selected_of(std::int16_t list)
{
    std::int32_t n = -1;
    EXPECT_EQ(SpiListSelected(list, n), 0u);
    return n;
}

std::vector<int> sequences_of(std::int16_t list)
{
    std::vector<int> out;
    // A failed count gives -1 and ends the loop at once.
    for (std::int32_t i = 0; i < count_of(list); ++i) {
        IDocument record;
        EXPECT_EQ(SpiListGetPos(list, i, bytes_of(record)), 0u);
        out.push_back(record.docseq);
    }
    return out;
}

// The element operations every holding answers alike: adds, marks, positions, the walk over
// the selected records, deleting the selected ones and emptying.
void element_operations(std::int16_t list)
{
    // Needs an empty, non-appending document list and leaves it empty. Record 2 is added with its
    // mark set, which shows that an add keeps the caller's byte 0. A failing ASSERT leaves only
    // this function; the calling test goes on.
    for (int seq = 1; seq <= 5; ++seq)
        ASSERT_EQ(SpiListAdd(list, bytes_of(document(seq, seq == 2 ? 1 : 0))), 0u);
    EXPECT_EQ(count_of(list), 5);
    EXPECT_EQ(selected_of(list), 1);
    // Replaces the whole record at position 0, so sequence 1 gives way to 9 and the count stays 5.
    ASSERT_EQ(SpiListSetPos(list, 0, bytes_of(document(9))), 0u);
    EXPECT_EQ(sequences_of(list), (std::vector<int> {9, 2, 3, 4, 5}));

    ASSERT_EQ(SpiListSelectOne(list, 3), 0u);
    ASSERT_EQ(SpiListDeselectOne(list, 1), 0u);
    ASSERT_EQ(SpiListSelectOne(list, 4), 0u);
    // Positions 3 and 4 are marked now, and the mark that position 1 was added with is gone.
    EXPECT_EQ(selected_of(list), 2);
    IDocument found;
    std::int32_t at = 0;
    ASSERT_EQ(SpiListNextSelected(list, bytes_of(found), at), 0u);
    // The search starts at 0, passes three unmarked records and moves the position to 3, where
    // sequence 4 stands.
    EXPECT_EQ(at, 3);
    EXPECT_EQ(found.docseq, 4);
    EXPECT_EQ(found.selected, 1);
    // The start position itself is looked at, so a caller walking the list must add one after each
    // hit or it finds the same record again.
    at = 4;
    ASSERT_EQ(SpiListNextSelected(list, bytes_of(found), at), 0u);
    EXPECT_EQ(found.docseq, 5);
    // One past the last record is a valid start that finds nothing, which is how a walk ends.
    at = 5;
    EXPECT_EQ(KelErrNo(SpiListNextSelected(list, bytes_of(found), at)), 230);

    // Deleting the selected records moves the caller's top back by those above it.
    std::int32_t top = 4;
    ASSERT_EQ(SpiListClear(list, top), 0u);
    // Positions 3 and 4 were removed, but only 3 lies before the old top of 4, so one is taken
    // off.
    EXPECT_EQ(top, 3);
    EXPECT_EQ(sequences_of(list), (std::vector<int> {9, 2, 3}));
    ASSERT_EQ(SpiListSelectAll(list), 0u);
    EXPECT_EQ(selected_of(list), 3);
    ASSERT_EQ(SpiListDeselectAll(list), 0u);
    EXPECT_EQ(selected_of(list), 0);

    std::int32_t type = -1, mode = -1;
    ASSERT_EQ(SpiListGetType(list, type), 0u);
    EXPECT_EQ(type, LIST_DOCUMENTS);
    ASSERT_EQ(SpiListGetMode(list, mode), 0u);
    EXPECT_EQ(mode, 0);

    // Positions outside the list and record areas too small for the kind are refused, and
    // nothing is written past the caller's area.
    EXPECT_NE(SpiListGetPos(list, 3, bytes_of(found)), 0u);
    EXPECT_NE(SpiListSetPos(list, -1, bytes_of(found)), 0u);
    // Three records are left, so 3 is the first position outside the list.
    EXPECT_NE(SpiListSelectOne(list, 3), 0u);
    // A single missing byte is the smallest shortage, which tests the size check right at its
    // limit.
    std::vector<std::byte> small(kellist_record_size(LIST_DOCUMENTS) - 1, std::byte {0x5a});
    EXPECT_EQ(KelErrNo(SpiListGetPos(list, 0, small)), 1);
    EXPECT_EQ(KelErrNo(SpiListAdd(list, small)), 1);
    // The refused add must not have left a partial record behind.
    EXPECT_EQ(count_of(list), 3);

    ASSERT_EQ(SpiListClearAll(list), 0u);
    EXPECT_EQ(count_of(list), 0);
}

TEST(KellistSizes, RecordSizesAreTheKindsObjects)
{
    EXPECT_EQ(kellist_record_size(LIST_SETUP), 222u);
    EXPECT_EQ(kellist_record_size(LIST_PAGES), 160u);
    EXPECT_EQ(kellist_record_size(LIST_FILES), 880u);
    EXPECT_EQ(kellist_record_size(LIST_SIGNATURES), 552u);
    // -1 and 24 lie just outside the valid kinds 0..23 and give size 0 rather than a failure.
    EXPECT_EQ(kellist_record_size(-1), 0u);
    EXPECT_EQ(kellist_record_size(24), 0u);
}

// Gives each test a seeded server, a login and the open cabinet CAB1; the seed is kept so that
// tests can look up the documents it made.
class KellistServer : public KelServerTest {
protected:
    void SetUp() override
    {
        KelServerTest::SetUp();
        kellist_reset();
        start();
        seed = kelsvr::testing::seed_standard(*test_server);
        ASSERT_EQ(login(), 0u);
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        // Sent as a plain request, since the list library has no call for opening a cabinet.
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
    }
    void TearDown() override
    {
        kellist_reset();
        KelServerTest::TearDown();
    }

    std::int16_t open(int type, int append = 0)
    {
        std::int16_t list = -1;
        // -1 asks for no sort key. EXPECT is used because ASSERT can't stand in a function that
        // returns a value.
        EXPECT_EQ(SpiListOpen(type, list, append, -1, 0), 0u);
        return list;
    }

    kelsvr::testing::StandardSeed seed;
};

TEST_F(KellistServer, ElementOperationsAreTheServersListRequests)
{
    const std::int16_t list = open(LIST_DOCUMENTS);
    EXPECT_LT(list, 20);
    // Cleared after the open, so the counts below cover only the element operations.
    server->trace().clear();
    element_operations(list);
    EXPECT_GT(server->trace().count(SvrListGetPos), 0);
    // The names cross over: SpiListClear removes the selected records and sends
    // SvrListDeleteSelected, while SpiListClearAll sends SvrListClear.
    EXPECT_EQ(server->trace().count(SvrListDeleteSelected), 1);
    EXPECT_EQ(server->trace().count(SvrListClear), 1);
    EXPECT_EQ(server->trace().count(107), 1);
    ASSERT_EQ(SpiListClose(list), 0u);
    // A handle closed under its user gives the server's error, never a crash.
    std::int32_t n = 0;
    EXPECT_EQ(KelErrNo(SpiListCount(list, n)), 1);
    IDocument record;
    EXPECT_EQ(KelErrNo(SpiListGetPos(list, 0, bytes_of(record))), 1);
}

TEST_F(KellistServer, CopiesTurnRecordsIntoTheTargetsKind)
{
    const std::int16_t documents = open(LIST_DOCUMENTS);
    doc_t key;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListFill, {documents, 10037, &key, 0}), 0u);
    ASSERT_EQ(count_of(documents), 5);
    std::int32_t first = -1;
    // The order of the filled list is not assumed; the document is found by its id, and first
    // stays -1 if it is absent.
    for (std::int32_t i = 0; i < 5; ++i) {
        IDocument record;
        ASSERT_EQ(SpiListGetPos(documents, i, bytes_of(record)), 0u);
        if (record.docid == seed.documents[0].doc_docid.view())
            first = i;
    }
    ASSERT_GE(first, 0);
    // SpiListCopy takes marked records, so this limits the copy to one document.
    ASSERT_EQ(SpiListSelectOne(documents, first), 0u);

    const std::int16_t pages = open(LIST_PAGES);
    ASSERT_EQ(SpiListCopy(documents, pages), 0u);
    EXPECT_EQ(count_of(pages), 3); // pages 1, 2 and 10 of the first document
    const std::int16_t appending = open(LIST_PAGES, 1);
    ASSERT_EQ(SpiListCopyOne(documents, first, appending), 0u);
    ASSERT_EQ(SpiListCopyOne(documents, first, appending), 0u);
    // The same document is copied twice, 3 pages each time. A list opened without append would
    // hold only the last 3.
    EXPECT_EQ(count_of(appending), 6);
    std::int32_t mode = 0;
    ASSERT_EQ(SpiListGetMode(appending, mode), 0u);
    // Any non-zero value means appending, so no exact number is expected.
    EXPECT_NE(mode, 0);

    // A page's file comes with the server's temporary flag; a file attached to a record
    // comes back from it.
    std::string path;
    // Starts at a value that is neither 0 nor 1, so a call that leaves the flag alone is noticed.
    char temporary = -1;
    ASSERT_EQ(SpiListGetFile(pages, 0, path, temporary), 0u);
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(temporary, 1);
    const std::string attached = dir.str("tmp") + "/attached.tif";
    std::ofstream(attached) << kelsvr::testing::tiff_page();
    ASSERT_EQ(SpiListSetFile(pages, 1, attached), 0u);
    ASSERT_EQ(SpiListGetFile(pages, 1, path, temporary), 0u);
    EXPECT_TRUE(fs::is_regular_file(path));
    // The contents are compared and not the path, because the file that comes back may stand
    // somewhere else.
    EXPECT_EQ(read_file(path), kelsvr::testing::tiff_page());
}

TEST(KellistLocal, ListsLiveInTheProcessWithNoServer)
{
    // There is no fixture here to clear the state, so the test resets it at both ends.
    kellist_reset();
    EXPECT_EQ(SpiIsLocalList(), 0);
    SpiSetLocalList(1);
    EXPECT_NE(SpiIsLocalList(), 0);
    std::int16_t list = -1;
    ASSERT_EQ(SpiListOpen(LIST_DOCUMENTS, list, 0, -1, 0), 0u);
    element_operations(list);

    // Copies within one kind; a copy into another kind needs the server.
    ASSERT_EQ(SpiListAdd(list, bytes_of(document(1))), 0u);
    ASSERT_EQ(SpiListAdd(list, bytes_of(document(2, 1))), 0u);
    ASSERT_EQ(SpiListAdd(list, bytes_of(document(3, 1))), 0u);
    std::int16_t target = -1, appending = -1, pages = -1;
    ASSERT_EQ(SpiListOpen(LIST_DOCUMENTS, target, 0, -1, 0), 0u);
    ASSERT_EQ(SpiListOpen(LIST_DOCUMENTS, appending, 1, -1, 0), 0u);
    ASSERT_EQ(SpiListOpen(LIST_PAGES, pages, 0, -1, 0), 0u);
    ASSERT_EQ(SpiListAdd(target, bytes_of(document(7))), 0u);
    ASSERT_EQ(SpiListCopy(list, target), 0u);
    // Record 7 is gone because target does not append; record 1 was not marked and stays behind.
    EXPECT_EQ(sequences_of(target), (std::vector<int> {2, 3}));
    // Copies by position whatever the mark: record 1 is unmarked and is still taken.
    ASSERT_EQ(SpiListCopyOne(list, 0, appending), 0u);
    ASSERT_EQ(SpiListCopy(list, appending), 0u);
    // Record 1 came from the single copy, 2 and 3 were appended after it by the second.
    EXPECT_EQ(sequences_of(appending), (std::vector<int> {1, 2, 3}));
    EXPECT_EQ(KelErrNo(SpiListCopy(list, pages)), 261);
    EXPECT_EQ(KelErrNo(SpiListCopy(list, 3)), 261); // a server list
    EXPECT_EQ(count_of(pages), 0);

    // Files attached to local records are the list's own: the flag asks for a copy.
    std::string path;
    char temporary = -1;
    // A local record with no file attached answers 230.
    EXPECT_EQ(KelErrNo(SpiListGetFile(list, 0, path, temporary)), 230);
    ASSERT_EQ(SpiListSetFile(list, 1, "/tmp/page.tif"), 0u);
    ASSERT_EQ(SpiListGetFile(list, 1, path, temporary), 0u);
    EXPECT_EQ(path, "/tmp/page.tif");
    EXPECT_EQ(temporary, 0);
    std::int32_t top = 0;
    // Leaves position 1 as the only marked record, so the clear removes just the one that has a
    // file.
    ASSERT_EQ(SpiListDeselectOne(list, 2), 0u);
    ASSERT_EQ(SpiListClear(list, top), 0u); // removes record 1 with its file
    // Position 0 never had a file and must not have gained one from its removed neighbour.
    ASSERT_EQ(SpiListGetFile(list, 0, path, temporary) != 0, true);
    EXPECT_EQ(sequences_of(list), (std::vector<int> {1, 3}));

    // A local list keeps working after local holding ends; its handle closes once.
    SpiSetLocalList(0);
    EXPECT_EQ(count_of(list), 2);
    EXPECT_EQ(SpiListClose(list), 0u);
    // The first close gave up the handle, so a second one is refused.
    EXPECT_NE(SpiListClose(list), 0u);
    kellist_reset();
}

} // namespace
