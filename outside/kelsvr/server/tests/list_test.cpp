// Server lists, templates and kept settings, through the client library over loopback.
#include "api/core/requests/trap_slot.h"
#include "outside/kelsvr/server/rights.h"
#include "outside/kelsvr/testing/kelsvr_fixture.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Everything below goes through here: the request travels on the client library's own server
// handle and comes back as an error word, where 0 means success.
ErrorWord send(int request, std::initializer_list<WireSlot> arguments)
{
    return api_send(KelGetServerKel(), request, arguments);
}

// Refusals are compared by this number alone, so a test doesn't depend on the rest of the error
// word.
int error_of(ErrorWord word)
{
    return KelErrNo(word);
}

// The id starts at -1, which no open list has, so an answer that leaves it unwritten can't be
// taken for a list. EXPECT is used because an ASSERT macro can't stand in a function that returns
// a value.
std::int16_t open_list(int kind, int append = 0, int sort = -1, int order = 0)
{
    std::int16_t id = -1;
    EXPECT_EQ(send(SvrListOpen, {kind, &id, append, sort, order}), 0u);
    return id;
}

// SvrListCount and SvrListSelectedCount take the same arguments, so one helper serves both.
// Starting at -1 keeps an unwritten answer from passing as an empty list.
std::int32_t count(std::int16_t list, int request = SvrListCount)
{
    std::int32_t n = -1;
    EXPECT_EQ(send(request, {list, &n}), 0u);
    return n;
}

// Reads the list by position from 0 up, so the result has the list's order. The count is asked
// once, before the loop; if that request fails, n stays -1 and the result is empty.
template <class E> std::vector<E> elements(std::int16_t list)
{
    std::vector<E> out;
    const std::int32_t n = count(list);
    for (std::int32_t i = 0; i < n; ++i) {
        // A new element for each position, so nothing read from the one before can carry over.
        E element;
        EXPECT_EQ(send(SvrListGetPos, {list, i, &element}), 0u);
        out.push_back(element);
    }
    return out;
}

// The key comes by value, so its address stays good until the request returns, even for a
// temporary such as doc_t {}. An empty key with prefix 0 takes the whole table.
ErrorWord fill(std::int16_t list, int table, auto key, int prefix)
{
    return send(SvrListFill, {list, table, &key, prefix});
}

ErrorWord open_cabinet(const std::string& name)
{
    cab_t cabinet;
    cabinet.cab_cabid = name;
    return send(SvrOpenCab, {&cabinet});
}

// Tests that need records begin with start_seeded(); those that only work on empty lists call
// start() and login() themselves.
class ServerList : public KelServerTest {
protected:
    // Serves the standard seed, logged in as the administrator with CAB1 open.
    void start_seeded(const std::string& more_settings = {})
    {
        // Settings go into the file before start(), right below the section heading. The 9 is the
        // length of "[Server]\n"; if the heading were not there, replace() would throw.
        if (!more_settings.empty()) {
            const fs::path ini = fs::path(root) / "north" / "kelsvr.ini";
            std::string text = read_file(ini);
            text.replace(text.find("[Server]\n"), 9, "[Server]\n" + more_settings);
            write_file(ini, text);
        }
        start();
        seed = kelsvr::testing::seed_standard(*test_server);
        // A failed ASSERT leaves only this helper, not the test that called it.
        ASSERT_EQ(login(), 0u);
        ASSERT_EQ(open_cabinet("CAB1"), 0u);
    }

    // A list of the kind filled with the documents of the cabinet (by key).
    std::int16_t documents(int append = 0, int sort = -1)
    {
        const std::int16_t list = open_list(LIST_DOCUMENTS, append, sort);
        EXPECT_EQ(fill(list, 10037, doc_t {}, 0), 0u);
        return list;
    }

    // Filled by start_seeded(). Tests compare ids with it: documents[0] has the pages 1, 2 and 10,
    // and documents[3] and documents[4] lie in no folder.
    kelsvr::testing::StandardSeed seed;
};

using Templates = ServerList;

// One element of each kind, told apart by a number in it.
template <class E> E numbered(int n)
{
    E element;
    // The field is chosen at compile time by what the element type has: docseq first, then short1,
    // else the number is kept as text in text2. A type with both docseq and short1 uses docseq.
    if constexpr (requires { element.docseq; })
        element.docseq = static_cast<std::int16_t>(n);
    else if constexpr (requires { element.short1; })
        element.short1 = static_cast<std::int16_t>(n);
    else
        element.text2 = std::to_string(n);
    return element;
}

// Takes one list through its whole life: four elements added, read, replaced, marked, unmarked,
// asked for at wrong positions, and closed. E must be the element type that belongs to the kind.
template <class E> void elements_marks_and_counts(int kind)
{
    // The same lines run for several kinds, so a failure has to say which one it was in.
    SCOPED_TRACE(kind);
    const std::int16_t list = open_list(kind);
    for (int n = 0; n < 4; ++n) {
        E element = numbered<E>(n);
        element.selected = n == 2 ? 1 : 0; // a mark sent with the element stays
        ASSERT_EQ(send(SvrListAdd, {list, &element}), 0u);
    }
    EXPECT_EQ(count(list), 4);
    EXPECT_EQ(count(list, SvrListSelectedCount), 1);
    E element;
    ASSERT_EQ(send(SvrListGetPos, {list, 2, &element}), 0u);
    // The whole element is compared, mark included, so any field lost or changed on the way to the
    // server and back shows up.
    EXPECT_EQ(element, [] {
        E expected = numbered<E>(2);
        expected.selected = 1;
        return expected;
    }());
    E replaced = numbered<E>(7);
    // The replacement brings its own mark. Position 2 is marked already, so the count goes from 1
    // to 2.
    replaced.selected = 1;
    ASSERT_EQ(send(SvrListSetPos, {list, 0, &replaced}), 0u);
    ASSERT_EQ(send(SvrListGetPos, {list, 0, &element}), 0u);
    EXPECT_EQ(element, replaced);
    EXPECT_EQ(count(list, SvrListSelectedCount), 2);
    // One mark goes and another comes, so the count stays 2 and can't show the change by itself;
    // reading position 3 does.
    ASSERT_EQ(send(SvrListDeselectOne, {list, 0}), 0u);
    ASSERT_EQ(send(SvrListSelectOne, {list, 3}), 0u);
    EXPECT_EQ(count(list, SvrListSelectedCount), 2);
    ASSERT_EQ(send(SvrListGetPos, {list, 3, &element}), 0u);
    EXPECT_EQ(element.selected, 1);
    ASSERT_EQ(send(SvrListSelectAll, {list}), 0u);
    EXPECT_EQ(count(list, SvrListSelectedCount), 4);
    ASSERT_EQ(send(SvrListDeselectAll, {list}), 0u);
    EXPECT_EQ(count(list, SvrListSelectedCount), 0);
    std::int32_t type = -1;
    ASSERT_EQ(send(SvrListType, {list, &type}), 0u);
    EXPECT_EQ(type, kind);
    // Positions outside the list: 230 for reads, 1 for writes.
    EXPECT_EQ(error_of(send(SvrListGetPos, {list, 4, &element})), 230);
    // With four elements the positions are 0 to 3, so 4 is the first one past the end and -1 lies
    // before the start. The count afterwards shows that the refused writes added nothing.
    EXPECT_EQ(error_of(send(SvrListSetPos, {list, 4, &replaced})), 1);
    EXPECT_EQ(error_of(send(SvrListSelectOne, {list, -1})), 1);
    EXPECT_EQ(error_of(send(SvrListDeselectOne, {list, 4})), 1);
    EXPECT_EQ(count(list), 4);
    ASSERT_EQ(send(SvrListClose, {list}), 0u);
}

} // namespace

// Needs no cabinet and no records, because the elements are made by the client and only kept in
// the lists.
TEST_F(ServerList, ElementsMarksAndCountsOfEachKind)
{
    start();
    ASSERT_EQ(login(), 0u);
    elements_marks_and_counts<IDocument>(LIST_DOCUMENTS);
    elements_marks_and_counts<IPage>(LIST_PAGES);
    elements_marks_and_counts<IFile>(LIST_FILES);
    elements_marks_and_counts<IPhoneBook>(LIST_PHONE_BOOK);
    elements_marks_and_counts<IResource>(LIST_RESOURCES);
    elements_marks_and_counts<IMatch>(LIST_MATCHES);
}

TEST_F(ServerList, SelectedElementsAreWalkedAndDeleted)
{
    start();
    ASSERT_EQ(login(), 0u);
    const std::int16_t list = open_list(LIST_MATCHES);
    // Each match gets its own position as docseq, so the checks below can tell which element came
    // back.
    for (int n = 0; n < 10; ++n) {
        IMatch match = numbered<IMatch>(n);
        ASSERT_EQ(send(SvrListAdd, {list, &match}), 0u);
    }
    for (int at : {2, 5, 9})
        ASSERT_EQ(send(SvrListSelectOne, {list, at}), 0u);
    std::vector<int> walked;
    std::int32_t position = 0;
    IMatch match;
    // The position goes in as the place to start from and comes back as the place found. It must
    // be moved on by one, or the same element would be found again. Here 0 finds 2, 3 finds 5, 6
    // finds 9, and 10 finds nothing.
    while (send(SvrListNextSelected, {list, &match, &position}) == 0) {
        EXPECT_EQ(match.docseq, position);
        walked.push_back(position);
        ++position;
    }
    EXPECT_EQ(walked, (std::vector<int> {2, 5, 9}));
    // Asking again from the same place shows that the walk ended because no marked element was
    // left, and not through some other error.
    EXPECT_EQ(error_of(send(SvrListNextSelected, {list, &match, &position})), 230);

    ASSERT_EQ(send(SvrListDeselectAll, {list}), 0u);
    for (int at : {1, 4, 6})
        ASSERT_EQ(send(SvrListSelectOne, {list, at}), 0u);
    // A position the server corrects for what it deletes. Elements 1 and 4 lie before 5 and go, so
    // 5 becomes 3; element 6 lies after it and doesn't count. Position 3 still holds the element
    // numbered 5.
    std::int32_t top = 5;
    ASSERT_EQ(send(SvrListDeleteSelected, {list, &top}), 0u);
    EXPECT_EQ(top, 3);
    std::vector<int> left;
    for (const IMatch& each : elements<IMatch>(list))
        left.push_back(each.docseq);
    EXPECT_EQ(left, (std::vector<int> {0, 2, 3, 5, 7, 8, 9}));
    ASSERT_EQ(send(SvrListClear, {list}), 0u);
    EXPECT_EQ(count(list), 0);
}

TEST_F(ServerList, FillsShowTheTablesInTheListsKind)
{
    start_seeded();
    // The pages of one document in page order, the annotated one marked.
    const std::int16_t pages = open_list(LIST_PAGES);
    // Only the document's id and sequence are set. The page is left out, so every page of that
    // document matches.
    image_t key;
    key.image_docid = seed.documents[0].doc_docid;
    key.image_docseq = seed.documents[0].doc_docseq;
    ASSERT_EQ(fill(pages, 10052, key, 17), 0u);
    std::vector<std::pair<int, char>> shown;
    for (const IPage& page : elements<IPage>(pages))
        shown.emplace_back(page.page, page.ch2);
    // Pages come in number order; as text, 10 would come before 2. The annotated page has 'Y' in
    // ch2, the others 0.
    EXPECT_EQ(shown, (std::vector<std::pair<int, char>> {{1, 0}, {2, 'Y'}, {10, 0}}));

    // Every cabinet with the logged-in user's rights mask.
    test_server->grant("ann", "CAB1", 0x0107);
    // Nothing is granted to ann on this second cabinet by name, yet the fill must list it too:
    // cabinets are shown with their mask, not left out because of it.
    test_server->cabinet("CAB2");
    // The administrator has to leave first, since a second login at the same host is refused with
    // 55.
    ASSERT_EQ(logout(), 0u);
    ASSERT_EQ(login("127.0.0.1", "apple", "ann"), 0u);
    const std::int16_t cabinets = open_list(LIST_CABINETS);
    ASSERT_EQ(fill(cabinets, 10003, cab_t {}, 0), 0u);
    const std::vector<ICabinet> shown_cabinets = elements<ICabinet>(cabinets);
    ASSERT_EQ(shown_cabinets.size(), 2u);
    for (const ICabinet& cabinet : shown_cabinets) {
        std::uint32_t expected = 0;
        // The expected mask is worked out from the server's own tables, inside locked() because
        // the server is running and uses them too.
        test_server->locked([&] {
            expected = kelsvr::fold_rights(
                *test_server->host("north").tables, "ann", "C", cabinet.cabid.view());
        });
        EXPECT_EQ(static_cast<std::uint32_t>(cabinet.long1), expected) << cabinet.cabid.view();
    }
    EXPECT_EQ(shown_cabinets[0].cabid.view(), "CAB1");
    // Only the granted bits are compared, so other rights folded into the mask don't matter here.
    EXPECT_EQ(shown_cabinets[0].long1 & 0x0107, 0x0107);

    // A table whose records the kind does not show.
    EXPECT_EQ(error_of(fill(cabinets, 10052, key, 17)), 261);
}

TEST_F(ServerList, CopiesTurnElementsIntoTheTargetsKind)
{
    start_seeded();
    const std::int16_t folders = open_list(LIST_FOLDERS);
    ASSERT_EQ(fill(folders, 10046, fol_t {}, 0), 0u);
    // A copy takes the marked elements only, so without this mark there would be nothing to turn
    // into documents.
    ASSERT_EQ(send(SvrListSelectOne, {folders, 0}), 0u);

    // folder -> its documents -> their pages
    const std::int16_t docs = open_list(LIST_DOCUMENTS);
    ASSERT_EQ(send(SvrListCopy, {folders, docs}), 0u);
    EXPECT_EQ(count(docs), 3);
    ASSERT_EQ(send(SvrListSelectAll, {docs}), 0u);
    const std::int16_t pages = open_list(LIST_PAGES);
    ASSERT_EQ(send(SvrListCopy, {docs, pages}), 0u);
    // The three documents have five pages together, and the first alone has three of them, as the
    // file list below shows.
    EXPECT_EQ(count(pages), 5);

    // A document into an empty file list gives its pages as files, whose files are the
    // stored page images.
    ASSERT_EQ(send(SvrListDeselectAll, {docs}), 0u);
    // With the first document as the only marked one, the copies from here on give its three
    // pages.
    ASSERT_EQ(send(SvrListSelectOne, {docs, 0}), 0u);
    const std::int16_t files = open_list(LIST_FILES, 0, -1);
    ASSERT_EQ(send(SvrListCopy, {docs, files}), 0u);
    std::vector<int> numbers;
    for (const IFile& file : elements<IFile>(files)) {
        EXPECT_EQ(file.docid.view(), seed.documents[0].doc_docid.view());
        numbers.push_back(file.page);
    }
    EXPECT_EQ(numbers, (std::vector<int> {1, 2, 10}));
    std::string received;
    char temporary = 0;
    // Request 106 hands over the file of the element at a position. Position 1 is page 2, and the
    // answer is the path of a file whose bytes are compared with the stored image.
    ASSERT_EQ(send(106, {files, 1, &received, &temporary}), 0u);
    EXPECT_EQ(read_file(received), kelsvr::testing::tiff_page());
    EXPECT_EQ(temporary, 1);

    // An append-mode target keeps its elements; another is replaced.
    const std::int16_t appending = open_list(LIST_PAGES, 1);
    ASSERT_EQ(send(SvrListCopy, {docs, appending}), 0u);
    ASSERT_EQ(send(SvrListCopy, {docs, appending}), 0u);
    // The same three pages were copied twice. Both sets stay, so an append-mode target doesn't
    // drop duplicates.
    EXPECT_EQ(count(appending), 6);
    // This list held five pages from the earlier copy and isn't in append mode, so it ends with
    // three.
    ASSERT_EQ(send(SvrListCopy, {docs, pages}), 0u);
    EXPECT_EQ(count(pages), 3);
    std::int32_t mode = -1;
    // Request 107 reads back the append mode given when the list was opened.
    ASSERT_EQ(send(107, {appending, &mode}), 0u);
    EXPECT_EQ(mode, 1);

    // A document list sorted by date stays in date order after a copy (the seed's dates fall
    // with the document ids).
    const std::int16_t by_date = open_list(LIST_DOCUMENTS, 0, 1);
    ASSERT_EQ(send(SvrListSelectAll, {docs}), 0u);
    ASSERT_EQ(send(SvrListCopy, {docs, by_date}), 0u);
    std::vector<std::int32_t> dates;
    for (const IDocument& document : elements<IDocument>(by_date))
        dates.push_back(document.long1);
    EXPECT_EQ(dates.size(), 3u);
    // The dates must rise. A copy that kept the order of the document ids would give falling dates
    // and fail here.
    EXPECT_TRUE(std::is_sorted(dates.begin(), dates.end()));
    std::int32_t sort = -1;
    ASSERT_EQ(send(SvrListSortOrder, {by_date, &sort}), 0u);
    EXPECT_EQ(sort, 1);

    // page -> document, document -> folders; a pair with no turn answers 261 and names both.
    ASSERT_EQ(send(SvrListSelectOne, {pages, 2}), 0u);
    const std::int16_t owners = open_list(LIST_DOCUMENTS);
    // Request 102 is given a position, which SvrListCopy is not. Position 2 holds page 10, and a
    // page has one owning document.
    ASSERT_EQ(send(102, {pages, 2, owners}), 0u);
    ASSERT_EQ(count(owners), 1);
    const std::int16_t linked = open_list(LIST_FOLDERS);
    ASSERT_EQ(send(SvrListDeselectAll, {docs}), 0u);
    // The third document lies in two folders, so one marked element may turn into several.
    ASSERT_EQ(send(SvrListSelectOne, {docs, 2}), 0u);
    ASSERT_EQ(send(SvrListCopy, {docs, linked}), 0u);
    EXPECT_EQ(count(linked), 2);
    const std::int16_t users = open_list(LIST_USERS);
    EXPECT_EQ(error_of(send(SvrListCopy, {docs, users})), 261);
    EXPECT_NE(KelErrLoc().text.find("document"), std::string::npos) << KelErrLoc().text;
    EXPECT_NE(KelErrLoc().text.find("user"), std::string::npos) << KelErrLoc().text;
}

TEST_F(ServerList, UnfiledDocumentsAreThoseInNoFolder)
{
    start_seeded();
    const std::int16_t list = open_list(LIST_DOCUMENTS);
    // No key is needed, since the request looks through the open cabinet. Of the five seeded
    // documents the last two come back, in id order.
    ASSERT_EQ(send(SvrListUnfiledDocs, {list}), 0u);
    std::vector<std::string> ids;
    for (const IDocument& document : elements<IDocument>(list))
        ids.emplace_back(document.docid.view());
    EXPECT_EQ(ids,
        (std::vector<std::string> {std::string(seed.documents[3].doc_docid.view()),
            std::string(seed.documents[4].doc_docid.view())}));
}

TEST_F(ServerList, LongCopiesReportProgressAndMayBeCancelled)
{
    // One report for every ten elements keeps the expected list short.
    start_seeded("ProgressEvery=10\n");
    {
        // The inner block lets go of this cabinet before the client's requests go out.
        auto cabinet = test_server->cabinet("CAB1");
        for (int i = 0; i < 25; ++i)
            cabinet->add_document("more " + std::to_string(i));
    }
    // Five seeded documents and the 25 added above make the 30 in the progress texts.
    const std::int16_t all = documents();
    ASSERT_EQ(count(all), 30);
    ASSERT_EQ(send(SvrListSelectAll, {all}), 0u);

    std::vector<std::string> progress;
    // The trap is called with the word the server asks about and its text. Returning that word
    // unchanged lets the copy go on; 251 is the number of a progress report.
    KelInitTrap([&](ErrorWord asked, std::string& text) -> ErrorWord {
        if (KelErrNo(asked) == 251)
            progress.push_back(text);
        return asked;
    });
    const std::int16_t target = open_list(LIST_DOCUMENTS);
    ASSERT_EQ(send(SvrListCopy, {all, target}), 0u);
    EXPECT_EQ(progress, (std::vector<std::string> {"10 of 30", "20 of 30", "30 of 30"}));

    progress.clear();
    KelInitTrap([&](ErrorWord asked, std::string& text) -> ErrorWord {
        progress.push_back(text);
        // The first report is let through and the second is answered with 252, which ends the copy
        // after 20 of 30 elements. A third report would make the size checked below 3.
        return progress.size() == 2 ? word(252) : asked;
    });
    const std::int16_t cancelled = open_list(LIST_DOCUMENTS);
    EXPECT_EQ(error_of(send(SvrListCopy, {all, cancelled})), 252);
    EXPECT_EQ(progress.size(), 2u);
    // The trap refers to the local vector, so it has to go before the test returns.
    KelInitTrap(nullptr);
    // A cancelled copy isn't undone: what was copied up to the second report stays in the target.
    EXPECT_EQ(count(cancelled), 20);
}

TEST_F(ServerList, IdsBelongToTheirConnection)
{
    start();
    ASSERT_EQ(login(), 0u);
    std::vector<std::int16_t> ids;
    // Takes every id a connection can have. They are given out from 0 upward, so the last is 19.
    for (int i = 0; i < 20; ++i)
        ids.push_back(open_list(LIST_MATCHES));
    EXPECT_EQ(ids.front(), 0);
    EXPECT_EQ(ids.back(), 19);
    std::int16_t extra = -1;
    // A twenty-first list is refused with 60, and the twenty that are open stay usable, as the
    // loop below checks.
    EXPECT_EQ(error_of(send(SvrListOpen, {int(LIST_MATCHES), &extra, 0, -1, 0})), 60);
    EXPECT_FALSE(KelErrLoc().text.empty());
    for (std::int16_t id : ids)
        EXPECT_EQ(count(id), 0);
    // Ids outside 0-19 and ids not open are refused, never another list.
    std::int32_t n = 0;
    // The cast gives the slot the type of a real list id, so only its value is wrong.
    EXPECT_EQ(error_of(send(SvrListCount, {std::int16_t(25), &n})), 1);
    ASSERT_EQ(send(SvrListClose, {ids[4]}), 0u);
    EXPECT_EQ(error_of(send(SvrListCount, {ids[4], &n})), 1);
    IMatch match;
    EXPECT_EQ(error_of(send(SvrListAdd, {ids[4], &match})), 1);
    // Only the id closed above is free, so the next list must get 4 again.
    EXPECT_EQ(open_list(LIST_MATCHES), 4);

    // Another connection does not see them.
    ASSERT_EQ(login("127.0.0.2"), 0u);
    // Id 0 is still open on the first connection. On this one the same number names nothing.
    EXPECT_EQ(error_of(send(SvrListCount, {ids[0], &n})), 1);
    ASSERT_EQ(logout("127.0.0.2"), 0u);

    // A logout frees them.
    ASSERT_EQ(logout(), 0u);
    ASSERT_EQ(login(), 0u);
    // With all ids freed by the logout, counting starts again at 0; a list left behind would push
    // the new one to a higher id.
    EXPECT_EQ(open_list(LIST_MATCHES), 0);
}

TEST_F(ServerList, TheTraceShowsEachRequestServed)
{
    start();
    ASSERT_EQ(login(), 0u);
    // Switched on after the login, so the login request isn't part of the expected trace.
    server->set_tracing(true);
    const std::int16_t list = open_list(LIST_MATCHES);
    // Only the request matters here, so the number is dropped.
    count(list);
    const auto trace = server->request_trace();
    ASSERT_EQ(trace.size(), 1u);
    EXPECT_EQ(trace.begin()->second, (std::vector<int> {SvrListOpen, SvrListCount}));
}

TEST_F(ServerList, OptionsAndUserDefaultsSurviveARestart)
{
    start();
    test_server->add_setup_row("north", "RESOURCE_P", "north!laser", "Laser");
    ASSERT_EQ(login(), 0u);
    // The same device is selected in both runs, before options are set and before they are read,
    // so that both halves speak of the same one.
    ASSERT_EQ(send(SvrSelectDevice, {0, WireSlot()}), 0u);
    std::string dpi = "DPI", value = "600", user = "admin", laser = "north!laser";
    // An equals sign and a line break inside the value would be cut or split by storage that kept
    // plain name=value lines.
    std::string whole = "whole text=with\nlines";
    ASSERT_EQ(send(SvrSetOption, {'S', &dpi, &value}), 0u);
    ASSERT_EQ(send(SvrSetOption, {'P', WireSlot(), &whole}), 0u);
    ASSERT_EQ(send(SvrSetUserDefault, {'P', &user, &laser}), 0u);
    // What the second half reads can only come from what the host stored, because the server that
    // took the values is gone.
    stop();

    start();
    ASSERT_EQ(login(), 0u);
    ASSERT_EQ(send(SvrSelectDevice, {0, WireSlot()}), 0u);
    std::string out;
    ASSERT_EQ(send(SvrGetOption, {'S', &dpi, &out}), 0u);
    EXPECT_EQ(out, "600");
    ASSERT_EQ(send(SvrGetOption, {'P', WireSlot(), &out}), 0u);
    EXPECT_EQ(out, whole);
    ASSERT_EQ(send(SvrGetUserDefault, {'P', &user, &out}), 0u);
    EXPECT_EQ(out, "north!laser");
}

TEST_F(Templates, AreStoredWithTheirSamplesAndRules)
{
    start_seeded();
    const std::string rules = dir.str("tmp/rules.txt");
    write_file(rules, "SA 1.000:1.000:2.000:2.000:0:1\n");
    const std::int16_t samples = open_list(LIST_FILES);
    for (const std::string text : {"sample one", "sample two"}) {
        IFile element;
        ASSERT_EQ(send(SvrListAdd, {samples, &element}), 0u);
        const std::string file = dir.str("tmp/sample.tif");
        write_file(file, text);
        // The element just added is the last one, so its position is the count less one: 0 in the
        // first round, 1 in the second. The file is attached to an element that is already in the
        // list.
        std::int32_t at = count(samples) - 1;
        std::string path = file;
        ASSERT_EQ(send(SvrListPutFile, {samples, at, &path}), 0u);
    }
    std::string name = "INVOICE", description = "Invoices", training = "TR1";
    std::string rules_path = rules;
    ASSERT_EQ(send(SvrPutTemplate, {'S', &name, &description, samples, &rules_path, &training}), 0u);
    // A name in use is refused with 206. This second call passes -1 as the list, so the two
    // samples read back below show that it did not replace the first.
    EXPECT_EQ(error_of(send(SvrPutTemplate,
                  {'S', &name, &description, std::int16_t(-1), &rules_path, &training})),
        206);

    const std::int16_t back = open_list(LIST_FILES);
    std::string description_out, rules_out, training_out;
    std::int16_t number = 0;
    ASSERT_EQ(send(SvrGetTemplate,
                  {'S', &name, &description_out, back, &number, &rules_out, &training_out}),
        0u);
    EXPECT_EQ(description_out, "Invoices");
    EXPECT_EQ(number, 2);
    EXPECT_EQ(training_out, "TR1");
    // The rules come back as a file of the client's own, so the contents are compared and not the
    // paths.
    EXPECT_EQ(read_file(rules_out), read_file(rules));
    ASSERT_EQ(count(back), 2);
    std::string sample;
    char temporary = 0;
    ASSERT_EQ(send(106, {back, 1, &sample, &temporary}), 0u);
    EXPECT_EQ(read_file(sample), "sample two");

    ASSERT_EQ(send(SvrDeleteTemplate, {'S', &name}), 0u);
    // Once the template is gone, deleting and reading it both answer 105.
    EXPECT_EQ(error_of(send(SvrDeleteTemplate, {'S', &name})), 105);
    EXPECT_EQ(error_of(send(SvrGetTemplate, {'S', &name, &description_out, std::int16_t(-1),
                  &number, &rules_out, &training_out})),
        105);

    // Names are single names.
    for (std::string bad : {"..", ".", "a/b", "a\\b", ""})
        EXPECT_EQ(error_of(send(SvrPutTemplate, {'S', &bad, &description, std::int16_t(-1),
                      &rules_path, &training})),
            1)
            << bad;
}

TEST_F(Templates, TrainingsAreCheckedByTheirRow)
{
    start_seeded();
    std::string name = "TR1", missing = "TR9", text;
    EXPECT_EQ(send(SvrCheckTraining, {&name, WireSlot(), &text}), 0u);
    EXPECT_EQ(text, "Invoice fonts");
    EXPECT_EQ(error_of(send(SvrCheckTraining, {&missing, WireSlot(), &text})), 105);
    std::string dotted = "..";
    // A name that can't be a single name gets 1, while a well-formed name without a row gets 105.
    EXPECT_EQ(error_of(send(SvrCheckTraining, {&dotted, WireSlot(), &text})), 1);

    // The volume location and the ISAM texts.
    std::string volume = "VOL1", host_out, location;
    ASSERT_EQ(send(SvrLocateVolume, {&volume, &host_out, &location, 1}), 0u);
    EXPECT_EQ(host_out, "north");
    EXPECT_EQ(location, "Shelf 3");
    std::string unknown = "VOL9";
    EXPECT_EQ(error_of(send(SvrLocateVolume, {&unknown, &host_out, &location, 1})), 105);
    std::optional<std::string> isam;
    ASSERT_EQ(send(SvrGetIsamErrText, {2, &isam}), 0u);
    EXPECT_EQ(isam, "Key value already exists");
}

TEST_F(ServerList, FillsStopAtTheElementLimitAndKeepWhatTheyHave)
{
    start_seeded("ListLimit=3\n");
    const std::int16_t list = open_list(LIST_DOCUMENTS);
    // The seed has five documents, so the fill meets the limit when three are in. Those three stay
    // in the list, and the error tells the client that it is not complete.
    EXPECT_EQ(error_of(fill(list, 10037, doc_t {}, 0)), 59);
    EXPECT_FALSE(KelErrLoc().text.empty());
    EXPECT_EQ(count(list), 3);
    IDocument more;
    // A single add to the full list meets the same limit and leaves the count as it was.
    EXPECT_EQ(error_of(send(SvrListAdd, {list, &more})), 59);
    EXPECT_EQ(count(list), 3);
}
