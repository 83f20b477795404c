// Page records of page lists and fax lists against the stand-in: note pages after the
// sheet, binding breaks, statement and flyer flags, access letters, the form slots, the
// temporary folders, fax list items and the clean-up of a failing page.
#include "spi/output/keloutput/tests/sheaf_fixture.h"

#include "platform/sys/spawn.h"

#include <set>
#include <unistd.h>

namespace {

// Builds documents, pages and notes on the test host, has them written as page records and checks
// the fields that come back. A test puts pages in a list, passes the list with a PageJob to run(),
// and gets a PageRun holding the error, the text and the split records. In a record, field 0 is
// the word "page", 1 the page type, 2 the data file, 3 its kind, 4 the form, 5 the overlay, 6 the
// flags, 7 the form folder and 8 the caption. column() takes one of these over all records, so a
// test can compare a whole job at once.
struct PageJob {
    int annotations = 0;
    // 0 sets no break flags, 1 flags a page where the folder changes, 2 where the document
    // changes.
    int break_rule = 0;
    int statement_print = 0;
    std::string flyer_docid {};
    int flyer_docseq = 0;
    int caption = 0;
    // Selects the fax writer, which takes a list of files instead of a list of pages.
    bool fax = false;
    int two_sided = 2;
};

struct PageRun {
    ErrorWord error = 0;
    std::string path;
    std::string body;
    std::vector<std::vector<std::string>> pages; // the page records' fields
};

class SheafPages : public SheafTest {
protected:
    void SetUp() override
    {
        SheafTest::SetUp();
        // Documents from open_document() thereby get no access letter, which keeps field 6 free
        // for the flags a test is about.
        permit("OPEN", 0x81);
    }

    // Writes the header and then the page records to the same stream. A writer's error is handed
    // back instead of being asserted, so tests of failing jobs can still look at the records
    // written before the failure.
    PageRun run(std::int16_t list, const PageJob& job)
    {
        PageRun result;
        Sheaf sheaf = open_sheaf();
        ::SheafHeader header = header_of(sheaf);
        header.format = job.fax ? "fine" : "pcl5";
        header.device = "north!laser";
        header.two_sided = header.statement_two_sided = header.flyer_two_sided = job.two_sided;
        header.caption = job.caption;
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // returning PageRun does not allow.
        EXPECT_EQ(WriteSheafHeader(header), 0u);
        // Both writers take the same argument list, so one call below serves either; the third
        // argument alone differs, 0 for a fax and 1 for a page list.
        auto writer = job.fax ? FaxList2Sheaf : PageList2Sheaf;
        result.error = writer(list, job.annotations, job.fax ? 0 : 1, 1, job.break_rule, 80, 0, job.statement_print,
            job.flyer_docid, job.flyer_docseq, job.caption, sheaf.stream);
        // The stream is closed before records() reads the file by its path, so the records are
        // read from a finished file.
        result.body = close_sheaf(sheaf);
        result.path = sheaf.path;
        result.pages = records(sheaf.path, "page");
        return result;
    }

    static std::vector<std::string> column(const PageRun& run, std::size_t field)
    {
        std::vector<std::string> out;
        for (const auto& page : run.pages)
            out.push_back(field < page.size() ? page[field] : "<none>");
        return out;
    }

    // A document of security type OPEN (which the user may output) with pages of the kinds.
    doc_t open_document(const std::string& description = {}, char flag = 0)
    {
        return document(description, "OPEN", flag);
    }
};

// A note on the front of a two-sided sheet must not come between front and back. The pages front,
// back, next therefore give the records front, back, note, next.
TEST_F(SheafPages, ANotePageFollowsTheBackOfItsSheet)
{
    const doc_t sheet = open_document();
    // The flag 0x10 marks a front and shows up as "1" in field 6; 0x20 marks a back and shows up
    // as "2".
    const image_t front = add_page(sheet, 1, 'T', kelsvr::testing::tiff_page(), 0x10);
    const image_t back = add_page(sheet, 2, 'T', kelsvr::testing::tiff_page(), 0x20);
    const doc_t other = open_document();
    const image_t next = add_page(other, 1, 'T', kelsvr::testing::tiff_page());
    annotate(front, 'N', 100, 100, 0, 0, 1, "see the back");
    const PageRun result = run(page_list({front, back, next}), {.annotations = 1, .break_rule = 2});
    ASSERT_EQ(result.error, 0u) << KelErrMsg();
    ASSERT_EQ(result.pages.size(), 4u) << result.body;
    EXPECT_EQ(column(result, 1), (std::vector<std::string> {"T", "T", "A", "T"}));
    EXPECT_EQ(column(result, 3), (std::vector<std::string> {"T", "T", "T", "T"}));
    // Neither side carries a break while the note is pending; the next document does.
    EXPECT_EQ(column(result, 6), (std::vector<std::string> {"1", "2", "", "B"}));
    // The overlay belongs to the annotated front; the back has no note and so no overlay.
    EXPECT_NE(result.pages[0][5], "");
    EXPECT_EQ(result.pages[1][5], "");
    // Eight fields, 0 to 7: without captions there is no field 8.
    EXPECT_EQ(result.pages[2].size(), 8u);
    EXPECT_THAT(read_file(result.pages[2][2]), testing::HasSubstr("Page 1 (Front)\r\n"));
    const std::vector<std::string> body = lines(result.body);
    // The last line is the record of the next document's page, so the note's record is the one
    // before it.
    EXPECT_EQ(body[body.size() - 2], "page:A:" + result.pages[2][2] + ":T::::");
}

TEST_F(SheafPages, BreaksByFolderAndByDocument)
{
    // Each document has its own folder, so rules 1 and 2 give the same flags in the table below.
    // Page a2 stays without a flag because it shares both folder and document with a1.
    const doc_t a = open_document(), b = open_document(), c = open_document();
    const fol_t f1 = folder_with("F1", a);
    folder_with("F2", b);
    folder_with("F3", c);
    const image_t a1 = add_page(a, 1, 'T', "x"), a2 = add_page(a, 2, 'T', "x");
    const image_t b1 = add_page(b, 1, 'T', "x"), c1 = add_page(c, 1, 'T', "x");
    const std::int16_t list = page_list({a1, a2, b1, c1});
    const std::pair<int, std::vector<std::string>> cases[] = {
        {0, {"", "", "", ""}},
        {1, {"B", "", "B", "B"}},
        {2, {"B", "", "B", "B"}},
    };
    for (const auto& [rule, flags] : cases) {
        SCOPED_TRACE(rule);
        const PageRun result = run(list, {.break_rule = rule});
        ASSERT_EQ(result.error, 0u) << KelErrMsg();
        EXPECT_EQ(column(result, 6), flags);
    }
    // Two documents of one folder make no folder break.
    const doc_t d = open_document();
    // Puts a second document into the folder of the first, the case where a change of document is
    // no change of folder.
    link(f1, d);
    const image_t d1 = add_page(d, 1, 'T', "x");
    const PageRun same = run(page_list({a1, d1}), {.break_rule = 1});
    EXPECT_EQ(column(same, 6), (std::vector<std::string> {"B", ""}));
}

// The flyer is added after each document, so three listed pages become five records: s1 "SBB", s2
// "S", flyer "FBB", p1 "B", flyer "FBB". S marks the pages of the statement and F those of the
// flyer.
TEST_F(SheafPages, StatementAndFlyerPages)
{
    const doc_t statement = open_document("statement", 4); // a signature document
    const doc_t plain = open_document("plain");
    const doc_t flyer = open_document("flyer");
    const image_t s1 = add_page(statement, 1, 'T', "x"), s2 = add_page(statement, 2, 'T', "x");
    const image_t p1 = add_page(plain, 1, 'T', "x");
    add_page(flyer, 1, 'T', "x");
    const PageRun result = run(page_list({s1, s2, p1}),
        {.break_rule = 2, .statement_print = 1, .flyer_docid = flyer.doc_docid.str(), .flyer_docseq = flyer.doc_docseq});
    ASSERT_EQ(result.error, 0u) << KelErrMsg();
    EXPECT_EQ(column(result, 6), (std::vector<std::string> {"SBB", "S", "FBB", "B", "FBB"}));
}

// Three security types are compared: NOREC, for which no permission is set up here, gives A;
// SEEONLY gives D; OPEN gives no letter. The job succeeds in all three cases, since the letter is
// information in the record and not an error.
TEST_F(SheafPages, AccessLetters)
{
    permit("SEEONLY", 0x01, 0x80);
    const std::pair<const char*, const char*> cases[] = {{"NOREC", "A"}, {"SEEONLY", "D"}, {"OPEN", ""}};
    std::vector<image_t> pages;
    std::vector<std::string> expected;
    for (const auto& [security, letter] : cases) {
        const doc_t d = document("", security);
        pages.push_back(add_page(d, 1, 'T', "x", 0x10));
        // The letter stands before the side, so a front page of type NOREC reads "A1" and one of
        // type OPEN just "1".
        expected.push_back(std::string(letter) + "1");
    }
    const PageRun result = run(page_list(pages), {});
    ASSERT_EQ(result.error, 0u) << KelErrMsg();
    EXPECT_EQ(column(result, 6), expected);
}

// The count tells the replacement rule apart from "least recently used". Slots 1 2 3 4 become 5 2
// 3 4 and then 5 1 3 4, which makes six requests. If using form 1 again kept it in its slot, form
// 5 would replace form 2, the last 1 would be found, and there would be five.
TEST_F(SheafPages, FormLookupsAreRememberedInFourSlots)
{
    const doc_t report = open_document();
    std::vector<image_t> pages;
    const int forms[] = {1, 2, 3, 4, 1, 5, 1};
    std::int16_t number = 1;
    for (const int form : forms)
        pages.push_back(add_page(report, number++, 'C', "line\n", 0, form));
    // The loop has used the numbers 1 to 7, so this page is number 8 and its type field reads
    // "M8".
    pages.push_back(add_page(report, number++, 'M', "line\n", 0, 3));
    const std::int16_t list = page_list(pages);
    // Cleared after the pages and the list are made, so that the count below covers the job's
    // requests alone.
    test_server->server().trace().clear();
    const PageRun result = run(list, {});
    ASSERT_EQ(result.error, 0u) << KelErrMsg();
    // 1 2 3 4 asked; 1 remembered; 5 asked into the first slot, 1 again into the second; 3
    // remembered.
    EXPECT_EQ(requests_of(SvrLocalizeForm), 6);
    const std::string forms_folder = client + "/coldform/statements";
    EXPECT_EQ(result.pages[0][4], forms_folder + "/form1.frm");
    EXPECT_EQ(result.pages[0][7], forms_folder);
    EXPECT_EQ(result.pages[5][4], forms_folder + "/form5.frm");
    EXPECT_EQ(result.pages.back()[1], "M8");
    EXPECT_EQ(read_file(forms_folder + "/form5.frm"), box_form);
}

TEST_F(SheafPages, TemporaryCopiesAreSpreadOverFolders)
{
    ASSERT_EQ(set_option('P', "Statement Print", "*"), 0u);
    // Three copies go into one folder: pages 1 to 3 become temp0 to temp2 in folder _0, and page 4
    // starts again as temp0 in folder _1.
    sheaf_temp_folder_limit(3);
    const doc_t many = open_document();
    std::vector<image_t> pages;
    for (std::int16_t n = 1; n <= 4; ++n)
        pages.push_back(add_page(many, n, 'T', "page " + std::to_string(n)));
    const PageRun result = run(page_list(pages), {});
    ASSERT_EQ(result.error, 0u) << KelErrMsg();
    // The folder name contains the thread's id, so this comparison needs the job to run on the
    // test's own thread.
    const std::string folder = dir.str("tmp") + "/temp_" + std::to_string(static_cast<unsigned long>(::gettid()));
    EXPECT_EQ(column(result, 2), (std::vector<std::string> {folder + "_0/temp0", folder + "_0/temp1",
                                     folder + "_0/temp2", folder + "_1/temp0"}));
    EXPECT_EQ(read_file(folder + "_1/temp0"), "page 4");
    // Without the option the copies stay where they came.
    ASSERT_EQ(set_option('P', "Statement Print", ""), 0u);
    const PageRun plain = run(page_list(pages), {});
    EXPECT_THAT(plain.pages[0][2], testing::Not(testing::HasSubstr("/temp_")));
}

// Four kinds of items go through the fax writer: O comes out as type A, S as T, M with page 3 as
// M3, and the page of a stored document as T.
TEST_F(SheafPages, FaxListItems)
{
    const doc_t stored = open_document("stored page");
    add_page(stored, 1, 'T', kelsvr::testing::tiff_page(), 0x20);
    std::int16_t list = -1;
    ASSERT_EQ(SpiListOpen(LIST_FILES, list, 1, -1, 0), 0u);
    struct Item {
        char type;
        std::int16_t page;
        std::string contents;
    };
    const Item items[] = {{'O', 0, "memo text\n"}, {'S', 0, "scanned"}, {'M', 3, "report line\n"}};
    std::int32_t position = 0;
    for (const Item& item : items) {
        IFile element;
        element.page_type = item.type;
        element.page = item.page;
        element.path = dir.str(std::string("item_") + item.type);
        // The report page is the one item with a form; fields 4 and 7 of its record are checked
        // against these names below.
        if (item.type == 'M') {
            element.form_group = "statements";
            element.form_name = "form1.frm";
        }
        write_file(element.path.str(), item.contents);
        ASSERT_EQ(SpiListAdd(list, std::as_bytes(std::span(&element, 1))), 0u);
        // The position counts up with each added item, so the file is attached to the item added
        // just before.
        ASSERT_EQ(SpiListSetFile(list, position++, element.path.str()), 0u);
    }
    // This item has no path: it names a stored document and a page number, and the job gets the
    // page from there.
    IFile document_page;
    document_page.page_type = 'T';
    document_page.docid = stored.doc_docid.view();
    document_page.docseq = stored.doc_docseq;
    document_page.page = 1;
    ASSERT_EQ(SpiListAdd(list, std::as_bytes(std::span(&document_page, 1))), 0u);
    ASSERT_EQ(SpiListSelectAll(list), 0u);
    test_server->server().trace().clear();
    const PageRun result = run(list, {.caption = 1, .fax = true});
    ASSERT_EQ(result.error, 0u) << KelErrMsg();
    EXPECT_EQ(column(result, 1), (std::vector<std::string> {"A", "T", "M3", "T"}));
    EXPECT_EQ(column(result, 3), (std::vector<std::string> {"T", "T", "T", "T"}));
    EXPECT_EQ(read_file(result.pages[0][2]), "memo text\n");
    // Field 4 holds the bare form name here, while the records of a page list hold the full path;
    // the folder is in field 7 in both.
    EXPECT_EQ(result.pages[2][4], "form1.frm");
    EXPECT_EQ(result.pages[2][7], client + "/coldform/statements");
    // The side first; no access letter; captions only on the document's page.
    EXPECT_EQ(column(result, 6), (std::vector<std::string> {"", "", "", "2"}));
    EXPECT_EQ(result.pages[0].size(), 8u);
    EXPECT_EQ(result.pages[3].size(), 9u);
    EXPECT_THAT(result.pages[3][8], testing::HasSubstr("docdesc=stored page"));
    // The fax job asks for no permission, in keeping with the missing access letters, and leaves
    // one audit entry for the four items.
    EXPECT_EQ(requests_of(SvrCheckPerm), 0);
    EXPECT_EQ(requests_of(SvrAuditEntry), 1);

    // Items of a list held here have files that stay theirs: the job copies them.
    SpiSetLocalList(1);
    std::int16_t local = -1;
    ASSERT_EQ(SpiListOpen(LIST_FILES, local, 1, -1, 0), 0u);
    IFile memo;
    memo.page_type = 'O';
    memo.path = dir.str("memo.txt");
    write_file(dir.str("memo.txt"), "local memo\n");
    ASSERT_EQ(SpiListAdd(local, std::as_bytes(std::span(&memo, 1))), 0u);
    ASSERT_EQ(SpiListSetFile(local, 0, memo.path.str()), 0u);
    ASSERT_EQ(SpiListSelectAll(local), 0u);
    const PageRun copied = run(local, {.fax = true});
    ASSERT_EQ(copied.error, 0u) << KelErrMsg();
    ASSERT_EQ(copied.pages.size(), 1u);
    // The record must name a copy in the temporary folder and not memo.txt itself; the last check
    // shows that the original is still there after the job.
    EXPECT_THAT(copied.pages[0][2], testing::StartsWith(dir.str("tmp") + "/~fl"));
    EXPECT_EQ(copied.pages[0][3], "T");
    EXPECT_EQ(read_file(copied.pages[0][2]), "local memo\n");
    EXPECT_EQ(read_file(dir.str("memo.txt")), "local memo\n");
}

// The third page fails on its form after two pages are complete. Files of finished pages must
// stay, because the records name them, while those of the failing page must go.
TEST_F(SheafPages, AFailingPageTakesItsFilesWithIt)
{
    const doc_t report = open_document();
    const image_t p1 = add_page(report, 1, 'T', "one");
    const image_t p2 = add_page(report, 2, 'T', "two");
    const image_t p3 = add_page(report, 3, 'C', "line\n", 0, 99); // a form the host lacks
    // The third page gets a note too, so that its failure has note files to clean up as well.
    for (const image_t& page : {p1, p2, p3})
        annotate(page, 'N', 10, 10, 0, 0, 1, "note");
    const PageRun result = run(page_list({p1, p2, p3}), {.annotations = 1});
    EXPECT_EQ(KelErrNo(result.error), 105);
    // Pages 1 and 2 with their overlays and note pages are named in the file; nothing else
    // of the job is left in the temporary folder.
    std::set<std::string> named;
    for (const auto& page : result.pages)
        for (const std::size_t field : {2u, 5u})
            if (field < page.size() && !page[field].empty())
                named.insert(std::filesystem::path(page[field]).filename().string());
    // These pages are not marked as front or back, so each note follows its page directly.
    EXPECT_EQ(column(result, 1), (std::vector<std::string> {"T", "A", "T", "A"}));
    const std::vector<std::string> files = temporary_files();
    std::set<std::string> left(files.begin(), files.end());
    // The sheaf lies in the same folder but is not named by its own records, so it is taken out
    // before comparing.
    left.erase(std::filesystem::path(result.path).filename().string());
    // Equality checks both directions: no file is left over, and no file that a record names is
    // missing.
    EXPECT_EQ(left, named);
    EXPECT_EQ(named.size(), 6u);
}

// An error while reading the next list entry must not pass for the end of the list. At a regular
// end the pending note would be written and the job would succeed; here the error has to come
// through and the note has to be dropped.
TEST_F(SheafPages, AFailedWalkIsNoEnd)
{
    const doc_t report = open_document();
    const image_t p1 = add_page(report, 1, 'T', "one");
    annotate(p1, 'N', 10, 10, 0, 0, 1, "note");
    // A copy of a valid entry with just the page number changed, so that nothing else can cause
    // the failure.
    image_t missing = p1;
    missing.image_page = 99; // no such page: its record cannot be read
    const PageRun result = run(page_list({p1, missing}), {.annotations = 1});
    EXPECT_EQ(KelErrNo(result.error), 105);
    // The first page stays; its pending note page is not written and its file is gone.
    ASSERT_EQ(result.pages.size(), 1u);
    EXPECT_EQ(result.pages[0][1], "T");
    for (const std::string& name : temporary_files())
        EXPECT_THAT(name, testing::Not(testing::StartsWith("~an"))) << name;
}

} // namespace
