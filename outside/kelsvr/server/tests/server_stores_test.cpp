// List order and re-reading, search alternatives, filing and mass deletes, the access log
// and the server's reports, through the client library over loopback.
#include "api/core/requests/trap_slot.h"
#include "outside/kelsvr/server/record_service.h"
#include "outside/kelsvr/testing/kelsvr_fixture.h"

#include <filesystem>
#include <set>
#include <vector>

namespace fs = std::filesystem;

// Drives a running server over loopback with numbered requests and checks what its lists, records,
// page files and reports hold afterwards. A test starts the server, seeds cabinets directly
// through test_server, logs in, and in most cases opens a cabinet before working on lists by the
// 16-bit ids that open_list returns. Some helpers hand back the raw ErrorWord, to be compared with
// 0 or reduced with error_of; others record a failure themselves and return the value they read.
// Settings must be written before the start, since the ini file is what the starting server gets.
// The suites below are aliases of this one fixture, so they share its helpers.
class StoreRequests : public KelServerTest {
protected:
    static ErrorWord send(int request, std::initializer_list<WireSlot> arguments)
    {
        return api_send(KelGetServerKel(), request, arguments);
    }
    static int error_of(ErrorWord word) { return KelErrNo(word); }

    // The id starts at -1, outside the valid 0-19, so a request that writes nothing back cannot
    // leave a usable-looking list behind.
    static std::int16_t open_list(int kind, int append = 0, int sort = -1, int order = 0)
    {
        std::int16_t id = -1;
        EXPECT_EQ(send(SvrListOpen, {kind, &id, append, sort, order}), 0u);
        return id;
    }
    // Serves any request that takes a list and writes one 32-bit number. Starting from -1 keeps an
    // unanswered request apart from an empty list, and makes elements() loop zero times.
    static std::int32_t count(std::int16_t list, int request = SvrListCount)
    {
        std::int32_t n = -1;
        EXPECT_EQ(send(request, {list, &n}), 0u);
        return n;
    }
    // Asks for the count once and then fetches one row per request, from position 0 up. E must be
    // the row type of the list's kind, and the list must not change during the loop.
    template <class E> static std::vector<E> elements(std::int16_t list)
    {
        std::vector<E> out;
        for (std::int32_t i = 0, n = count(list); i < n; ++i) {
            E element;
            EXPECT_EQ(send(SvrListGetPos, {list, i, &element}), 0u);
            out.push_back(element);
        }
        return out;
    }
    // The key is taken by value so that callers can pass a temporary such as doc_t {} and there is
    // still an address to send. An empty key with prefix 0 brings in the whole table of the open
    // cabinet; the tests use prefix 17 with keys that have just the document id and sequence set.
    template <class R> static ErrorWord fill(std::int16_t list, int table, R key, int prefix = 0)
    {
        return send(SvrListFill, {list, table, &key, prefix});
    }
    static ErrorWord open_cabinet(const std::string& name)
    {
        cab_t cabinet;
        cabinet.cab_cabid = name;
        return send(SvrOpenCab, {&cabinet});
    }
    // The record is both key and result: the caller sets the key fields and the server's answer
    // overwrites the rest, so pass a copy when the old values are still needed.
    template <class R> static ErrorWord rec_read(int table, R& record)
    {
        return send(SvrRecRead, {table, &record, WireSlot()});
    }
    template <class R> static std::int32_t rec_count(int table, R key, int prefix)
    {
        std::int32_t n = -1;
        EXPECT_EQ(send(SvrRecCount, {table, &key, prefix, &n}), 0u);
        return n;
    }
    static std::vector<std::string> descriptions(std::int16_t documents)
    {
        std::vector<std::string> texts;
        for (const IDocument& document : elements<IDocument>(documents))
            texts.emplace_back(document.text2.view());
        return texts;
    }
    // Leaves the folder fields of the link at their defaults. Counted with prefix 17, the key
    // therefore matches the document's links to whatever folder.
    static fdi_t links_of(const doc_t& document)
    {
        fdi_t link;
        link.fdi_docid = document.doc_docid.view();
        link.fdi_docseq = document.doc_docseq;
        return link;
    }

    // More [Server] settings of north, before the start.
    void set_server(const std::string& lines)
    {
        const fs::path ini = fs::path(root) / "north" / "kelsvr.ini";
        std::string text = read_file(ini);
        // The 9 is the length of "[Server]\n", so the new settings land directly below the
        // heading; they must end in a newline or they run into the next setting. Without that
        // heading find() gives npos and replace() throws, which fails the test.
        text.replace(text.find("[Server]\n"), 9, "[Server]\n" + lines);
        write_file(ini, text);
    }

    // Serves the standard seed, logged in as the administrator with CAB1 open.
    void start_seeded()
    {
        start();
        seed = kelsvr::testing::seed_standard(*test_server);
        // A failed ASSERT returns from this helper alone; the calling test carries on with
        // whatever state was reached.
        ASSERT_EQ(login(), 0u);
        ASSERT_EQ(open_cabinet("CAB1"), 0u);
    }

    // Gives a new list with every document of the open cabinet, five for the standard seed. EXPECT
    // is used because gtest's ASSERT macros do not compile in a function that returns a value.
    std::int16_t documents_of_cabinet()
    {
        const std::int16_t list = open_list(LIST_DOCUMENTS);
        EXPECT_EQ(fill(list, 10037, doc_t {}), 0u);
        return list;
    }

    fs::path cabinet_folder(const std::string& name) const
    {
        return fs::path(root) / "north" / "cabinets" / "kel" / name;
    }
    // Takes the path from the server's own RecordService, so the tests follow its naming rule
    // instead of keeping a second copy of it.
    fs::path page_file(const std::string& cabinet, const image_t& page) const
    {
        return kelsvr::RecordService::page_file_in(cabinet_folder(cabinet), page, false);
    }

    // Default until start_seeded() or the test itself assigns it; tests that build their own
    // cabinets leave it unused.
    kelsvr::testing::StandardSeed seed;
};

using ListOrder = StoreRequests;
using SearchAlternatives = StoreRequests;
using MassDelete = StoreRequests;
using AccessLog = StoreRequests;
using ServerReports = StoreRequests;

TEST_F(ListOrder, SortKeysAndOrdersAreSetAndAppliedByAResort)
{
    start_seeded();
    const std::int16_t documents = documents_of_cabinet();
    const std::int16_t folders = open_list(LIST_FOLDERS);
    ASSERT_EQ(fill(folders, 10047, fol_t {}), 0u);
    // Applied one after another to the same lists: a key a kind has no key for (65535 is -1
    // kept in 16 bits) leaves the order the last sort made.
    struct Case {
        std::int16_t* list;
        int sort, order;
        std::vector<std::string> shown;
    };
    // Case holds pointers to non-const ids, so the two const ids are copied here. The table can
    // then say which list a row works on.
    std::int16_t document_list = documents, folder_list = folders;
    // The rows depend on their order. For example, key 2 with order 1 puts "Old receipt" first,
    // and the 65535 row after it expects exactly that arrangement again; moved elsewhere, it would
    // have to expect something different.
    const Case cases[] = {
        {&document_list, 1, 0,
            {"Old receipt", "Loose note", "Letter to the bank", "Invoice April", "Invoice March"}},
        {&document_list, 1, 1,
            {"Invoice March", "Invoice April", "Letter to the bank", "Loose note", "Old receipt"}},
        {&document_list, 2, 1,
            {"Old receipt", "Loose note", "Letter to the bank", "Invoice March", "Invoice April"}},
        {&document_list, 65535, 0,
            {"Old receipt", "Loose note", "Letter to the bank", "Invoice March", "Invoice April"}},
        {&document_list, 0, 0,
            {"Invoice March", "Invoice April", "Letter to the bank", "Loose note", "Old receipt"}},
        {&folder_list, 2, 1, {"Letters", "Invoices"}},
        {&folder_list, 7, 0, {"Letters", "Invoices"}},
        {&folder_list, 0, 0, {"Invoices", "Letters"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sort << "/" << c.order);
        // Requests 96 and 95 store the key and the order on the list; the rows are compared after
        // request 123, which sorts by both.
        ASSERT_EQ(send(96, {*c.list, c.sort}), 0u);
        ASSERT_EQ(send(95, {*c.list, c.order}), 0u);
        // Starts at -2 because -1 is itself a meaningful sort key. A key of 65535 must come back
        // as 65535, not as -1.
        std::int32_t sort = -2;
        ASSERT_EQ(send(SvrListSortOrder, {*c.list, &sort}), 0u);
        EXPECT_EQ(sort, c.sort) << "kept as it came";
        ASSERT_EQ(send(123, {*c.list}), 0u);
        std::vector<std::string> shown;
        // The list id decides which row type to read, since document and folder rows carry their
        // description in different fields.
        if (*c.list == documents)
            shown = descriptions(documents);
        else
            for (const IFolder& folder : elements<IFolder>(folders))
                shown.emplace_back(folder.desc.view());
        EXPECT_EQ(shown, c.shown);
    }

    // A fill sorts by the list's key; with 65535 it keeps the table's order.
    ASSERT_EQ(send(96, {documents, 1}), 0u);
    // The order is still 0 from the last document case, so key 1 must put "Old receipt" first,
    // just as in the first case.
    ASSERT_EQ(fill(documents, 10037, doc_t {}), 0u);
    EXPECT_EQ(descriptions(documents).front(), "Old receipt");
    ASSERT_EQ(send(96, {documents, 65535}), 0u);
    ASSERT_EQ(fill(documents, 10037, doc_t {}), 0u);
    EXPECT_EQ(descriptions(documents).front(), "Invoice March");

    // The append mode is only set; 107 reads it back.
    std::int32_t append = -1;
    ASSERT_EQ(send(94, {documents, 1}), 0u);
    ASSERT_EQ(send(107, {documents, &append}), 0u);
    EXPECT_EQ(append, 1);
    ASSERT_EQ(fill(documents, 10037, doc_t {}), 0u);
    // The list held five rows and the same five are added again, 5 + 5 = 10: appending does not
    // drop duplicates.
    EXPECT_EQ(count(documents), 10) << "a fill now appends";

    // Lists that are not this connection's, or ids outside 0-19, are refused.
    for (int request : {94, 95, 96, 115, 123}) {
        SCOPED_TRACE(request);
        // Opened and closed in each round, so the id lies within 0-19 but belongs to no open list.
        // That tests the ownership check apart from the range check.
        const std::int16_t closed = open_list(LIST_PAGES);
        ASSERT_EQ(send(SvrListClose, {closed}), 0u);
        // Requests 115 and 123 take just a list, the others a value as well. The range is tried
        // just past its end with 20 for the first group and just below its start with -1 for the
        // second.
        if (request == 115 || request == 123) {
            EXPECT_EQ(error_of(send(request, {std::int16_t(20)})), 1);
            EXPECT_EQ(error_of(send(request, {closed})), 1);
        } else {
            EXPECT_EQ(error_of(send(request, {std::int16_t(-1), 1})), 1);
            EXPECT_EQ(error_of(send(request, {closed, 1})), 1);
        }
    }
}

TEST_F(ListOrder, RereadingShowsTheRecordsAsTheyAreNow)
{
    start_seeded();
    const std::int16_t documents = documents_of_cabinet();
    // Selects "Invoice April" and "Loose note". The document between them, "Letter to the bank",
    // is deleted below, so "Loose note" moves from position 3 to 2 and its mark has to move with
    // it: {0, 1, 1, 0}. Marks kept by position would end up on the wrong row.
    ASSERT_EQ(send(SvrListSelectOne, {documents, 1}), 0u);
    ASSERT_EQ(send(SvrListSelectOne, {documents, 3}), 0u);
    const std::string changed = seed.documents[1].doc_docid.str();
    const std::string deleted = seed.documents[2].doc_docid.str();
    // Another connection changes one description and deletes another document.
    const int other = second_client([&] {
        if (login() != 0 || open_cabinet("CAB1") != 0)
            return 1;
        doc_t key;
        key.doc_docid = changed;
        key.doc_docseq = seed.documents[1].doc_docseq;
        std::string text = "Invoice April, paid";
        if (send(SvrRecTextUpdate, {10036, &key, &text}) != 0)
            return 2;
        doc_t gone;
        gone.doc_docid = deleted;
        gone.doc_docseq = seed.documents[2].doc_docseq;
        return send(SvrRecDelete, {10036, &gone}) == 0 ? 0 : 3;
    });
    ASSERT_EQ(other, 0);
    EXPECT_EQ(descriptions(documents)[1], "Invoice April") << "unchanged until re-read";

    ASSERT_EQ(send(115, {documents}), 0u);
    EXPECT_EQ(descriptions(documents),
        (std::vector<std::string> {
            "Invoice March", "Invoice April, paid", "Loose note", "Old receipt"}));
    std::vector<int> marks;
    for (const IDocument& document : elements<IDocument>(documents))
        marks.push_back(document.selected);
    EXPECT_EQ(marks, (std::vector<int> {0, 1, 1, 0}));

    // A page list shows the annotation mark and page count as they are now.
    const std::int16_t pages = open_list(LIST_PAGES);
    image_t key;
    key.image_docid = seed.documents[0].doc_docid;
    key.image_docseq = seed.documents[0].doc_docseq;
    // The list is filled before the annotation is added, so the new mark can only come from the
    // re-read. One of the three pages is annotated by the seed and one here, which gives two 'Y'
    // and a 0.
    ASSERT_EQ(fill(pages, 10052, key, 17), 0u);
    ann_t annotation;
    annotation.ann_docid = seed.pages[0].image_docid;
    annotation.ann_docseq = seed.pages[0].image_docseq;
    annotation.ann_page = seed.pages[0].image_page;
    ASSERT_EQ(send(SvrRecAdd, {10053, &annotation, WireSlot()}), 0u);
    ASSERT_EQ(send(115, {pages}), 0u);
    std::vector<char> annotated;
    for (const IPage& page : elements<IPage>(pages))
        annotated.push_back(page.ch2);
    EXPECT_EQ(annotated, (std::vector<char> {'Y', 'Y', 0}));

    // Without a cabinet the list stays as it was.
    ASSERT_EQ(send(SvrCloseCab, {}), 0u);
    // The refused re-read must not empty the list on its way out: the four rows of the earlier
    // re-read are still there.
    EXPECT_EQ(error_of(send(115, {documents})), 105);
    EXPECT_EQ(count(documents), 4);
}

TEST_F(SearchAlternatives, FolderCriteriaMatchAnyOfTheirAlternatives)
{
    start();
    {
        // The block ends the direct hold on the cabinet before the client logs in and opens it.
        auto cabinet = test_server->cabinet("ALT");
        const char* descriptions[] = {"North office", "South office", "West office"};
        for (int i = 1; i <= 3; ++i) {
            const fol_t folder = cabinet->add_folder(descriptions[i - 1], "F" + std::to_string(i));
            // Folder F1 holds D1, F2 holds D2 and F3 holds D3, so the documents found tell exactly
            // which folders matched.
            cabinet->link(folder, cabinet->add_document("doc", 0, "D" + std::to_string(i)));
        }
    }
    ASSERT_EQ(login(), 0u);
    ASSERT_EQ(open_cabinet("ALT"), 0u);
    const std::int16_t folders = open_list(LIST_FOLDERS);
    const std::int16_t documents = open_list(LIST_DOCUMENTS);
    struct Case {
        std::string folder_id, folder_text;
        std::set<std::string> found;
    };
    // Alternatives within one field widen the search, while two fields narrow each other: "F1 OR
    // F2" gives F1 and F2, "West OR South" gives F3 and F2, and only F2 is in both, hence D2. An
    // empty alternative, as in "F1 OR ", matches nothing rather than everything.
    const Case cases[] = {
        {"F1 OR F3", "", {"D1", "D3"}},
        {"F1 OR ", "", {"D1"}},
        {" OR F2", "", {"D2"}},
        {"{F2} OR ^F3", "", {"D2", "D3"}},
        {"F1", "", {"D1"}},
        {"", "North OR West", {"D1", "D3"}},
        {"F1 OR F2", "West OR South", {"D2"}},
        {"F4 OR F5", "", {}},
    };
    // Copied from the const table because the request is given the addresses of the strings.
    for (Case c : cases) {
        SCOPED_TRACE(c.folder_id + "|" + c.folder_text);
        std::string none;
        // One search fills both the folder and the document list. The lists are reused for every
        // case and compared exactly, so each search has to replace the rows of the one before.
        ASSERT_EQ(send(SvrDocumentSearch,
                      {char(0), &c.folder_id, &none, &c.folder_text, &none, &none, &none, 0, 0, 0,
                          0, folders, documents, std::int16_t(-1)}),
            0u);
        std::set<std::string> found;
        for (const IDocument& document : elements<IDocument>(documents))
            found.emplace(document.docid.view());
        EXPECT_EQ(found, c.found);
        std::set<std::string> shown;
        // Turns a folder id into its document's id, F3 into D3, so that both lists can be compared
        // with the same expected set.
        for (const IFolder& folder : elements<IFolder>(folders))
            shown.insert("D" + std::string(folder.folid.view()).substr(1));
        EXPECT_EQ(shown, c.found) << "the folders that matched";
    }
}

TEST_F(MassDelete, FilingLinksADocumentToTheSelectedFoldersOnce)
{
    start();
    doc_t document;
    {
        auto cabinet = test_server->cabinet("FILE");
        for (int i = 0; i < 4; ++i)
            cabinet->add_folder("folder " + std::to_string(i));
        document = cabinet->add_document("filed");
    }
    ASSERT_EQ(login(), 0u);
    ASSERT_EQ(open_cabinet("FILE"), 0u);
    const std::int16_t folders = open_list(LIST_FOLDERS);
    ASSERT_EQ(fill(folders, 10047, fol_t {}), 0u);
    ASSERT_EQ(send(SvrListSelectOne, {folders, 0}), 0u);
    ASSERT_EQ(send(SvrListSelectOne, {folders, 2}), 0u);
    // The second round repeats the same filing and must change nothing: still two links, and still
    // one document in folders 0 and 2. A second link or a second count would show up as 4 or as
    // {2, 0, 2, 0}.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(send(SvrLinkDocToFolders, {&document, folders}), 0u);
        EXPECT_EQ(rec_count(10045, links_of(document), 17), 2);
        std::vector<std::int32_t> counts;
        // The counts are read from the folder records, because the list's rows were taken before
        // the filing.
        for (IFolder folder : elements<IFolder>(folders)) {
            fol_t record;
            record.fol_folid = folder.folid.view();
            record.fol_folseq = folder.folseq;
            ASSERT_EQ(rec_read(10047, record), 0u);
            counts.push_back(record.fol_doccnt);
        }
        EXPECT_EQ(counts, (std::vector<std::int32_t> {1, 0, 1, 0}));
    }
    doc_t missing;
    missing.doc_docid = "NOSUCH";
    EXPECT_EQ(error_of(send(SvrLinkDocToFolders, {&missing, folders})), 105);
    const std::int16_t documents = documents_of_cabinet();
    EXPECT_EQ(error_of(send(SvrLinkDocToFolders, {&document, documents})), 1);
    // Neither refusal, for the missing document or for a list of the wrong kind, may have left a
    // link behind.
    EXPECT_EQ(rec_count(10045, links_of(document), 17), 2);
}

TEST_F(MassDelete, DocumentsGoWithTheirPagesAnnotationsLinksAndFiles)
{
    start();
    seed = kelsvr::testing::seed_standard(*test_server);
    // A document whose id would lead a path out of the cabinet's folder.
    image_t escaping_page;
    {
        auto cabinet = test_server->cabinet("CAB1");
        escaping_page = cabinet->add_page(cabinet->add_document("escape", 0, "../../../../x"));
    }
    // Page files lie in cabinets/kel/CAB1/pages/<id>.<sequence>. From pages, the four "../" lead
    // through CAB1, kel and cabinets up to north, so the id "../../../../x" would name
    // north/x.1/1.img, where this file waits.
    const fs::path bait = fs::path(root) / "north" / "x.1" / "1.img";
    fs::create_directories(bait.parent_path());
    write_file(bait, "not the server's");
    ASSERT_EQ(login(), 0u);
    ASSERT_EQ(open_cabinet("CAB1"), 0u);
    const std::int16_t documents = documents_of_cabinet();
    ASSERT_EQ(count(documents), 6);
    // The first document (three pages, one annotated, in folder 0) and the third (in both
    // folders), and the escaping one.
    for (int at : {0, 1, 3})
        ASSERT_EQ(send(SvrListSelectOne, {documents, at}), 0u);
    // The rows are copied before the delete, since their ids and sequences are the keys used
    // afterwards to look for leftovers.
    const std::vector<IDocument> chosen = [&] {
        std::vector<IDocument> out;
        for (const IDocument& d : elements<IDocument>(documents))
            if (d.selected)
                out.push_back(d);
        return out;
    }();
    ASSERT_EQ(chosen.size(), 3u);
    // Shows that the file is there beforehand; otherwise its absence after the delete would prove
    // nothing.
    ASSERT_TRUE(fs::exists(page_file("CAB1", seed.pages[1])));
    ASSERT_EQ(send(32, {documents, 0}), 0u);

    for (const IDocument& gone : chosen) {
        SCOPED_TRACE(gone.docid.view());
        doc_t key;
        key.doc_docid = gone.docid.view();
        key.doc_docseq = gone.docseq;
        EXPECT_EQ(error_of(rec_read(10037, key)), 105);
        image_t pages;
        pages.image_docid = key.doc_docid;
        pages.image_docseq = key.doc_docseq;
        EXPECT_EQ(rec_count(10052, pages, 17), 0);
        ann_t annotations;
        annotations.ann_docid = key.doc_docid;
        annotations.ann_docseq = key.doc_docseq;
        EXPECT_EQ(rec_count(10054, annotations, 17), 0);
        EXPECT_EQ(rec_count(10045, links_of(key), 17), 0);
    }
    for (const image_t& page : seed.pages)
        EXPECT_FALSE(fs::exists(page_file("CAB1", page))) << page.image_page;
    EXPECT_FALSE(fs::exists(page_file("CAB1", escaping_page)));
    EXPECT_EQ(read_file(bait), "not the server's") << "nothing outside the cabinet's folder";
    // The others keep everything; the folders count what they still hold.
    doc_t kept = seed.documents[1];
    ASSERT_EQ(rec_read(10037, kept), 0u);
    EXPECT_EQ(kept.doc_pgcnt, 1);
    EXPECT_EQ(rec_count(10045, links_of(kept), 17), 1);
    std::vector<std::int32_t> counts;
    // Iterates over copies because rec_read overwrites the record. Folder 0 keeps only the
    // surviving document and folder 1 nothing, hence {1, 0}.
    for (fol_t folder : seed.folders) {
        ASSERT_EQ(rec_read(10047, folder), 0u);
        counts.push_back(folder.fol_doccnt);
    }
    EXPECT_EQ(counts, (std::vector<std::int32_t> {1, 0}));
    EXPECT_EQ(count(documents), 6) << "the client's list is the client's";
}

TEST_F(MassDelete, FoldersGoWithTheirDocumentsOnlyWhenAskedAndNoOtherFolderHoldsThem)
{
    start();
    ASSERT_EQ(login(), 0u);
    struct Case {
        std::int32_t flag;
        bool only_in_a_kept;
    };
    // With 0x40000000 a document held by no other folder goes along with its folder; with 0 it
    // stays. Each case builds its own cabinet, FOLD1 and FOLD0, so the first delete cannot affect
    // the second.
    const Case cases[] = {{0x40000000, false}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flag);
        const std::string name = "FOLD" + std::to_string(c.flag != 0);
        fol_t a, b;
        doc_t only_in_a, also_in_b;
        {
            auto cabinet = test_server->cabinet(name);
            a = cabinet->add_folder("A");
            b = cabinet->add_folder("B");
            only_in_a = cabinet->add_document("D1");
            also_in_b = cabinet->add_document("D2");
            cabinet->add_page(only_in_a);
            cabinet->link(a, only_in_a);
            cabinet->link(a, also_in_b);
            cabinet->link(b, also_in_b);
        }
        ASSERT_EQ(open_cabinet(name), 0u);
        const std::int16_t folders = open_list(LIST_FOLDERS);
        ASSERT_EQ(fill(folders, 10047, fol_t {}), 0u);
        // Position 0 is folder A; B stays unselected and must survive in both cases.
        ASSERT_EQ(send(SvrListSelectOne, {folders, 0}), 0u);
        ASSERT_EQ(send(36, {folders, c.flag}), 0u);

        EXPECT_EQ(error_of(rec_read(10047, a)), 105);
        EXPECT_EQ(rec_read(10047, b), 0u);
        // The read two lines up into b replaced the seeded record, so this is the stored count: D2
        // alone.
        EXPECT_EQ(b.fol_doccnt, 1);
        EXPECT_EQ(rec_read(10037, only_in_a) == 0, c.only_in_a_kept);
        // Holds for both flags: the link goes with the folder even when the document is kept,
        // which leaves D1 in no folder.
        EXPECT_EQ(rec_count(10045, links_of(only_in_a), 17), 0);
        ASSERT_EQ(rec_read(10037, also_in_b), 0u);
        EXPECT_EQ(rec_count(10045, links_of(also_in_b), 17), 1) << "only its link to B";
        ASSERT_EQ(send(SvrListClose, {folders}), 0u);
    }
}

TEST_F(MassDelete, WithoutTheCabinetsDeleteRightNothingGoes)
{
    start();
    seed = kelsvr::testing::seed_standard(*test_server);
    test_server->grant("ann", "CAB1", 0x1 | 0x2 | 0x8 | 0x10, 0x4);
    ASSERT_EQ(login("127.0.0.1", "apple", "ann"), 0u);
    ASSERT_EQ(open_cabinet("CAB1"), 0u);
    const std::int16_t documents = documents_of_cabinet();
    const std::int16_t folders = open_list(LIST_FOLDERS);
    ASSERT_EQ(fill(folders, 10047, fol_t {}), 0u);
    // Everything is selected, so the refusals below cannot be put down to an empty selection, and
    // a delete that slipped through would show in the counts.
    for (std::int16_t list : {documents, folders})
        ASSERT_EQ(send(SvrListSelectAll, {list}), 0u);
    EXPECT_EQ(error_of(send(32, {documents, 0})), 40);
    EXPECT_EQ(error_of(send(36, {folders, 0x40000000})), 40);
    EXPECT_EQ(rec_count(10037, doc_t {}, 0), 5);
    EXPECT_EQ(rec_count(10047, fol_t {}, 0), 2);
    // Lists of the wrong kind are refused before anything happens.
    EXPECT_EQ(error_of(send(32, {folders, 0})), 1);
    // This user lacks the delete right, yet the answer is 1 and not 40: the kind of the list is
    // checked before the right.
    EXPECT_EQ(error_of(send(36, {documents, 0})), 1);
}

TEST_F(MassDelete, ACancelKeepsWhatWasDeleted)
{
    // Has to come before start(). With 30 documents a report every 10 gives the trap a chance to
    // cancel partway.
    set_server("ProgressEvery=10\n");
    start();
    {
        auto cabinet = test_server->cabinet("MANY");
        for (int i = 0; i < 30; ++i)
            cabinet->add_page(cabinet->add_document("doc " + std::to_string(i)));
    }
    ASSERT_EQ(login(), 0u);
    ASSERT_EQ(open_cabinet("MANY"), 0u);
    const std::int16_t documents = documents_of_cabinet();
    ASSERT_EQ(send(SvrListSelectAll, {documents}), 0u);
    std::vector<std::string> progress;
    // The trap is called with each progress text. Returning the word it was asked with lets the
    // delete go on; the second call returns 252 instead, which stops the delete and becomes the
    // request's own answer.
    KelInitTrap([&](ErrorWord asked, std::string& text) -> ErrorWord {
        progress.push_back(text);
        return progress.size() == 2 ? word(252) : asked;
    });
    EXPECT_EQ(error_of(send(32, {documents, 0})), 252);
    // The trap captures progress, a local of this test, by reference, so it must be removed before
    // the test ends.
    KelInitTrap(nullptr);
    EXPECT_EQ(progress, (std::vector<std::string> {"10 of 30", "20 of 30"}));
    // The cancel came at "20 of 30" and those 20 stay deleted, 30 - 20 = 10. With one page per
    // document, ten pages must be left as well; another number would mean a document was cut off
    // halfway.
    EXPECT_EQ(rec_count(10037, doc_t {}, 0), 10);
    EXPECT_EQ(rec_count(10052, image_t {}, 0), 10) << "whole documents, pages with them";
}

TEST_F(AccessLog, LogonAndLogoffEntriesAreKeptUnderTheirName)
{
    start();
    ASSERT_EQ(login(), 0u);
    for (char action : {'I', 'O'}) {
        std::string name = "Trelm";
        ASSERT_EQ(send(SvrAuditEntry, {'C', &name, 0, action, WireSlot()}), 0u);
    }
    // The entries are not stored under the name itself. The setup record is looked up by its two
    // texts and its character, and the number read from it is the key of the entries.
    ausetup_t setup;
    setup.ausetup_text1 = "kx";
    setup.ausetup_text2 = "Trelm";
    setup.ausetup_ch = 'C';
    ASSERT_EQ(rec_read(10024, setup), 0u);
    autrans_t entry;
    entry.autrans_short1 = setup.ausetup_short1;
    std::vector<std::pair<char, std::string>> read;
    // The entry serves as key and result, and each step continues from the one read last. Any
    // nonzero word ends the loop, so an error shows up as missing entries in the comparison below.
    for (ErrorWord rc = send(SvrRecFirst, {10027, &entry, 2, WireSlot()}); rc == 0;
         rc = send(SvrRecNext, {10027, &entry, 2, WireSlot()})) {
        read.emplace_back(entry.autrans_ch, entry.autrans_text2.str());
        EXPECT_GT(entry.autrans_long1, 0) << "dated";
    }
    // The entries come back in the order they were sent, and carry the logged-in user and not the
    // name passed in the request.
    EXPECT_EQ(read, (std::vector<std::pair<char, std::string>> {{'I', "admin"}, {'O', "admin"}}));
    EXPECT_EQ(rec_count(10025, ausum_t {}, 0), 0) << "no summary";
}

TEST_F(ServerReports, PopulationAndVolumeContentsComeAsFiles)
{
    start();
    seed = kelsvr::testing::seed_standard(*test_server);
    const kelsvr::testing::StoreSeed stores = kelsvr::testing::seed_stores(*test_server);
    // No cabinet is opened: both reports are made for the server as a whole or for a named volume.
    ASSERT_EQ(login(), 0u);
    auto lines_of = [](const std::string& file) {
        std::vector<std::string> lines;
        std::string text = read_file(file);
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at);
            // Blank lines inside the text are kept, which the expected rows rely on, but a final
            // newline adds no empty last line. If the last line has no newline, end is npos and
            // the count simply runs to the end of the text.
            lines.push_back(text.substr(at, end - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    };
    struct Case {
        char images;
        std::vector<std::string> lines; // after the heading and date lines
    };
    // With images set to 1 the report adds the page files and their bytes. The seeded pages come
    // to 130 bytes each: 3 make 390, 7 make 910, and the total is 10 files with 1300 bytes.
    const Case cases[] = {
        {0,
            {"", "Cabinet          No. Type   Folders  Documents      Pages  Annotations",
                "ARCH               0 H            0          1          3            0",
                "CAB1               0 H            2          5          7            1",
                "Total                             2          6         10            1"}},
        {1,
            {"",
                "Cabinet          No. Type   Folders  Documents      Pages  Annotations  Page "
                "files          Bytes",
                "ARCH               0 H            0          1          3            0           "
                "3            390",
                "CAB1               0 H            2          5          7            1           "
                "7            910",
                "Total                             2          6         10            1          "
                "10           1300"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.images));
        std::string file;
        ASSERT_EQ(send(25, {&file, c.images}), 0u);
        const std::vector<std::string> lines = lines_of(file);
        ASSERT_EQ(lines.size(), c.lines.size() + 2);
        EXPECT_EQ(lines[0], "Database Population Report");
        // Only the start is compared, because the rest of the line changes with the date.
        EXPECT_TRUE(lines[1].starts_with("Host: north   Date: ")) << lines[1];
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), c.lines);
    }

    std::string volume = stores.volume, file;
    ASSERT_EQ(send(143, {&volume, &file}), 0u);
    const std::vector<std::string> lines = lines_of(file);
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
        (std::vector<std::string> {"Optical Disk Contents List", "Volume: VOL2",
            "Description: Archive two", "Location: north!Shelf 5"}));
    const std::string document = "ARCHIVED.1";
    // The heading is checked from the front and the page rows from the back, so the lines between
    // them are left open.
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
        (std::vector<std::string> {"Cabinet         Document              Page Type",
            "ARCH            ARCHIVED.1               1 T   ",
            "ARCH            ARCHIVED.1               2 T   ", "2 pages"}));
    // An unknown volume and an empty name get the same answer, 105.
    for (std::string unknown : {"VOL9", ""}) {
        SCOPED_TRACE(unknown);
        EXPECT_EQ(error_of(send(143, {&unknown, &file})), 105);
    }
}
