// The plain-text reports against the stand-in: each report's file over a small cabinet with a
// fixed clock and user compared with its golden file, the page layout's arithmetic, the fax
// totals, Cancel through the wait box, the path errors, and a search whose three lists the
// search results report writes.
//
// Set KELORA_UPDATE_GOLDEN=1 to rewrite the golden files from what the reports write.
#include "client/lib/tests/client_fixture.h"
#include "api/core/services/user_name.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/tasutil/temp_names.h"
#include "client/lib/tasutil/text_report_layout.h"
#include "client/lib/tasutil/text_reports.h"
#include "client/lib/taswcf/taswcf_ids.h"

#include <cstdlib>
#include <functional>
#include <sstream>

namespace {

using namespace win;

// A date is the year times 1000 plus the day of the year: 31 + 28 + 15 = 74 for 15 March 2026.
constexpr KelDate march_15_2026 = 2026074;
// A time is counted in seconds from midnight, here 37800.
constexpr KelTime half_past_ten = 10 * 3600 + 30 * 60;

// Form feeds are not line ends, so the first line of each later page starts with one. The newline
// at the end of the file adds no empty line.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class TextReports : public ClientLibTest {
protected:
    void SetUp() override
    {
        ClientLibTest::SetUp();
        // Clock and user name appear in the header of each report, so both are fixed before
        // anything is written; otherwise the golden files would differ from run to run.
        dates_fix_clock(march_15_2026, half_past_ten);
        KelInitCuserid("tester");
        start_server();
        // This row describes the fax device that the fax test selects by the name north!fax1.
        test_server->add_setup_row("north", "RESOURCE_F", "north!fax1", "Fax line 1");
        ASSERT_EQ(login(), 0u);
        test_server->cabinet("RPT");
        test_server->cabinet("OTHER");
        open_cabinet("RPT");
    }
    void TearDown() override
    {
        user_name_reset();
        temp_names_reset();
        ClientLibTest::TearDown();
    }

    void open_cabinet(const std::string& name)
    {
        // The answer is ignored because on the first call, from SetUp, no cabinet is open yet.
        api_send(KelGetServerKel(), SvrCloseCab, {});
        cab_t cabinet;
        cabinet.cab_cabid = name;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u) << KelErrMsg();
        // The library has to know the current cabinet as well as the server: the scan status
        // report visits other cabinets and then returns to this one.
        IuSetCurrentCab(&cabinet);
    }

    // Adds a document to the open cabinet through the server. An empty description is sent as an
    // empty slot, not as an empty string. The record is returned because link() and page() take
    // the document's id and sequence from it.
    static doc_t document(const std::string& id, KelDate date, std::int16_t pages, const std::string& description)
    {
        doc_t record;
        record.doc_docid = id;
        record.doc_date = date;
        record.doc_pgcnt = pages;
        std::string text = description;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10036, &record, text.empty() ? WireSlot() : WireSlot(&text)}),
            0u)
            << KelErrMsg();
        return record;
    }

    static fol_t folder(const std::string& id, KelDate date, const std::string& description)
    {
        fol_t record;
        record.fol_folid = id;
        record.fol_date = date;
        std::string text = description;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10046, &record, &text}), 0u) << KelErrMsg();
        return record;
    }

    // A link names both ends by id and sequence, so the folder and the document have to be added
    // first.
    static void link(const fol_t& f, const doc_t& d)
    {
        fdi_t record;
        record.fdi_folid = f.fol_folid.view();
        record.fdi_folseq = f.fol_folseq;
        record.fdi_docid = d.doc_docid.view();
        record.fdi_docseq = d.doc_docseq;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10043, &record, WireSlot()}), 0u) << KelErrMsg();
    }

    // Adding a page also raises the document's page count. D1 is created with 2 pages and gets two
    // more here, so the reports show 4; D2 starts with 1 and shows 2.
    static void page(const doc_t& d, std::int16_t number, char type, char side, const std::string& description,
        const std::string& volume = "VOL1")
    {
        image_t record;
        record.image_docid = d.doc_docid.view();
        record.image_docseq = d.doc_docseq;
        record.image_page = number;
        record.image_type = type;
        record.image_comp = side;
        record.image_volume = volume;
        std::string text = description;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10051, &record, text.empty() ? WireSlot() : WireSlot(&text)}),
            0u)
            << KelErrMsg();
    }

    // The cabinet the golden files show: two folders, four documents (one in no folder, one
    // without a description), pages with sides and descriptions.
    void seed()
    {
        const fol_t invoices = folder("F-INV", 2026010, "Invoices of the first quarter");
        const fol_t letters = folder("F-LET", 2026020, "Letters");
        // Day 32 is 1 February, the date the reports print as 02/01/2026.
        const doc_t d1 = document("D1", 2026032, 2, "Invoice of February from the office supplier");
        const doc_t d2 = document("D2", 2026033, 1, "");
        // Long enough to need several lines in the description column, so the golden files cover
        // wrapping too.
        const doc_t d3 = document("D3", 2026040, 1,
            "A long letter to the bank about the account, its standing orders and the new card that never arrived "
            "by post");
        // No link() call names D4, which makes it the document the unassigned report has to find.
        // It has no pages either.
        document("D4", 2026041, 0, "Loose note");
        link(invoices, d1);
        link(invoices, d2);
        link(letters, d3);
        page(d1, 1, 'T', 0x10, "Front of the invoice");
        page(d1, 2, 'T', 0x20, "");
        page(d2, 1, 'C', 0, "Form page");
        page(d3, 1, 'A', 0, "The letter's text");
    }

    // A server list of the kind holding the elements, every one selected.
    template <class Element> std::int16_t list_of(int list_type, const std::vector<Element>& elements)
    {
        // The server fills in the list's id; -1 would mean no list to the reports.
        std::int16_t list = -1;
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListOpen, {list_type, &list, 1, -1, 0}), 0u) << KelErrMsg();
        // Each element is taken by value because the request is given a pointer to it.
        for (Element element : elements)
            EXPECT_EQ(api_send(KelGetServerKel(), SvrListAdd, {list, &element}), 0u) << KelErrMsg();
        // The reports write the selected elements, so a list left unselected would come out as an
        // empty section.
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListSelectAll, {list}), 0u);
        return list;
    }

    // Documents and folders added without a sequence are numbered 1 by the server.
    static IDocument document_element(const std::string& id)
    {
        IDocument element;
        element.docid = id;
        element.docseq = 1;
        return element;
    }

    // Compares a report with its golden file byte for byte. In update mode the golden file is
    // written first and then compared with itself, so the check passes whatever the report wrote;
    // the changed files have to be read before they are kept.
    static void expect_golden(const std::string& name, const std::string& path)
    {
        const std::string golden = std::string(KELORA_FIXTURES) + "/reports/" + name;
        const std::string written = read_file(path);
        if (std::getenv("KELORA_UPDATE_GOLDEN"))
            write_file(golden, written);
        EXPECT_EQ(written, read_file(golden)) << name;
    }

    std::string report_path(const std::string& name) { return dir.str(name); }
};

TEST_F(TextReports, HeaderCentresTheTitleAndGroupsNeverStraddleAPage)
{
    std::string path = report_path("layout.txt");
    // The 23-character title leaves 80 - 23 = 57 columns, an odd number. The title starts after 28
    // of them and the spare column falls on its right.
    TextReportLayout report("test", std::string(23, 'T'));
    report.set_subject("SUBJ");
    report.set_headings({"heading"});
    ASSERT_EQ(report.open(&path, __LINE__), 0u);
    report.header();
    // 200 records at 54 a page fill three pages with 162 and leave 38 for the fourth, where the
    // group and the total also find room.
    for (int i = 1; i <= 200; ++i)
        report.line("record " + std::to_string(i));
    report.group({"one", "two"});
    ASSERT_EQ(report.finish({"Total"}), 0u);

    const std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_GE(lines.size(), 70u);
    // Six characters of user name, 57 blanks and 17 of time and date make the full 80 columns.
    EXPECT_EQ(lines[0], "tester" + std::string(57, ' ') + "10:30  03/15/2026");
    EXPECT_EQ(lines[0].size(), 80u);
    // The title starts after the 15-column subject and 13 blanks; "Page:" and its number end
    // at column 80.
    EXPECT_EQ(lines[1], "SUBJ" + std::string(11 + 13, ' ') + std::string(23, 'T') + std::string(19, ' ') + "Page:    1");
    EXPECT_EQ(lines[1].size(), 80u);
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(lines[3], "heading");
    EXPECT_EQ(lines[4], "");
    // 4 header lines are counted, so 54 records fill page 1; a form feed opens page 2.
    EXPECT_EQ(lines[5], "record 1");
    EXPECT_EQ(lines[58], "record 54");
    EXPECT_EQ(lines[59], "\ftester" + std::string(57, ' ') + "10:30  03/15/2026");
    EXPECT_EQ(lines[60].substr(70), "Page:    2");
    EXPECT_EQ(lines[64], "record 55");
    // Four pages have three form feeds between them, since the first page starts without one.
    EXPECT_EQ(report.page(), 4);
    const std::string text = read_file(path);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 3);
    // The closing line has 21 characters, so centring it takes (80 - 21) / 2 = 29 blanks, rounded
    // down.
    EXPECT_EQ(lines.back(), std::string(29, ' ') + "*** END OF REPORT ***");
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // A two-line group that does not fit moves to the next page whole.
    const auto one = std::find(lines.begin(), lines.end(), "one");
    ASSERT_NE(one, lines.end());
    EXPECT_EQ(*(one + 1), "two");
}

TEST_F(TextReports, DescriptionsWrapUnderTheirPrefixAndNeverRunPastTheLine)
{
    std::string path = report_path("wrap.txt");
    TextReportLayout report("test", "Wrap");
    ASSERT_EQ(report.open(&path, __LINE__), 0u);
    report.header();
    // A missing description and one of nothing but white space must look the same: the prefix
    // alone, with its trailing blanks kept.
    report.wrapped("PREFIX  ", std::nullopt);
    report.wrapped("PREFIX  ", "  \t\n");
    // The third argument is the column where the text starts: "P" is padded to five columns. The
    // tab inside the text becomes one blank.
    report.wrapped("P", "word\tword", 5);
    // The white space at the end must not produce an extra, empty line.
    const std::string long_text = "alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu nu xi omicron pi "
                                  "rho sigma tau upsilon phi chi psi omega \n\t ";
    // The first piece, up to "iota", is exactly 50 characters long, so it also shows that a line
    // may be filled to the last column.
    report.wrapped(std::string(30, '.'), long_text);
    report.wrapped(std::string(80, 'x'), "never shown");
    // The 11-column prefix is right-aligned in 40 columns, which puts 29 blanks before it. Without
    // a text the prefix stays on the left and the blanks follow it.
    report.wrapped_right("Page 1     ", "short", 40);
    report.wrapped_right("Page 2     ", std::nullopt, 40);
    ASSERT_EQ(report.finish({}), 0u);

    const std::vector<std::string> lines = lines_of(read_file(path));
    // This report has no headings, so its body starts one line earlier than in the layout test.
    EXPECT_EQ(lines[4], "PREFIX  ");
    EXPECT_EQ(lines[5], "PREFIX  ");
    EXPECT_EQ(lines[6], "P    word word");
    // 80 - 30 characters a piece.
    EXPECT_EQ(lines[7], std::string(30, '.') + "alpha beta gamma delta epsilon zeta eta theta iota");
    EXPECT_EQ(lines[8], std::string(30, ' ') + "kappa lambda mu nu xi omicron pi rho sigma tau");
    EXPECT_EQ(lines[9], std::string(30, ' ') + "upsilon phi chi psi omega");
    // The 80-column prefix printed nothing.
    EXPECT_EQ(lines[10], std::string(29, ' ') + "Page 1     short");
    EXPECT_EQ(lines[11], "Page 2     " + std::string(29, ' '));
    for (const std::string& line : lines)
        EXPECT_LE(line.size(), 80u) << line;
}

TEST_F(TextReports, PathErrorsAndTemporaryNames)
{
    seed();
    // Each lambda hides one report's own arguments and leaves the path open, so one loop can put
    // all the reports through the same checks. The list ids 0 and -1 name no list opened here; the
    // expected errors are those of the path.
    const std::vector<std::pair<std::string, std::function<ErrorWord(std::string*)>>> reports = {
        {"audit", [](std::string* p) { return IuAuditStatReport(0, 0, 0, "", -1, -1, 0, 0, p); }},
        {"fax queue", [](std::string* p) { return IuFaxQueueList(0, p); }},
        {"fax received", [](std::string* p) { return IuFaxReceivedList(0, p); }},
        {"fax sent", [](std::string* p) { return IuFaxSentList(0, p); }},
        {"folders", [](std::string* p) { return IuFolderContentsList(0, 0, p); }},
        {"documents", [](std::string* p) { return IuDocumentContentsList(0, 0, p); }},
        {"optical", [](std::string* p) { return IuInitializedOpticalSummary(p); }},
        {"scan", [](std::string* p) { return IuScanStatusReport(0, p, "", nullptr, -1); }},
        {"search", [](std::string* p) { return IuSearchResultsList(-1, -1, -1, p); }},
        {"unassigned", [](std::string* p) { return IuUnassignedDocumentList(0, p); }},
    };
    for (const auto& [name, run] : reports) {
        EXPECT_EQ(run(nullptr), word(1)) << name;
        std::string missing = report_path("no/such/folder/report.txt");
        // The folder does not exist, so the file cannot be created. The path itself becomes the
        // error's message.
        EXPECT_EQ(run(&missing), word(3)) << name;
        EXPECT_EQ(KelErrMsg(), missing) << name;
        EXPECT_FALSE(std::filesystem::exists(missing));
    }
    // Temporary names have to be set up before a report is asked to choose its own file.
    ASSERT_EQ(IuInitTempName(), 1);
    std::string made;
    // An empty path makes the report pick a temporary name and hand it back through the same
    // string, where the caller finds it.
    ASSERT_EQ(IuUnassignedDocumentList(0, &made), 0u) << KelErrMsg();
    EXPECT_NE(made.find("/~rp"), std::string::npos) << made;
    EXPECT_TRUE(std::filesystem::exists(made));
    EXPECT_NE(read_file(made).find("D4"), std::string::npos);
}

TEST_F(TextReports, UnassignedDocuments)
{
    seed();
    std::string path = report_path("unassigned.txt");
    ASSERT_EQ(IuUnassignedDocumentList(1, &path), 0u) << KelErrMsg();
    expect_golden("unassigned.txt", path);
}

TEST_F(TextReports, TwoHundredDocumentsStartPageTwoAfterFiftyEightCountedLines)
{
    {
        // The block ends the handle before the report reads the cabinet. The ids are padded to
        // three digits so that sorting by id keeps N002 before N010.
        auto cabinet = test_server->cabinet("RPT");
        for (int i = 1; i <= 200; ++i)
            cabinet->add_document("Document " + std::to_string(i), march_15_2026, report_line("N%03d", i));
    }
    std::string path = report_path("many.txt");
    ASSERT_EQ(IuUnassignedDocumentList(0, &path), 0u) << KelErrMsg();
    const std::vector<std::string> lines = lines_of(read_file(path));
    // Page 1 counts 3 header lines, "Sorted by" and the headings: 53 documents.
    EXPECT_EQ(lines[6].substr(0, 4), "N001");
    EXPECT_EQ(lines[58].substr(0, 4), "N053");
    EXPECT_EQ(lines[59], "\ftester" + std::string(57, ' ') + "10:30  03/15/2026");
    EXPECT_EQ(lines[60].substr(70), "Page:    2");
    // Later pages repeat the headings but not the first page's lines.
    EXPECT_EQ(lines[62].substr(0, 11), "Document ID");
    // Without the "Sorted by" line a later page spends four counted lines and holds 54 documents,
    // so the next form feed comes 54 lines further on.
    EXPECT_EQ(lines[64].substr(0, 4), "N054");
    EXPECT_EQ(lines[64 + 54].substr(0, 11), "\ftester    ");
    EXPECT_NE(read_file(path).find("Total: 200 Documents"), std::string::npos);
}

TEST_F(TextReports, FolderAndDocumentContents)
{
    seed();
    std::string path = report_path("folders.txt");
    // The elements carry id and sequence and nothing else; dates and descriptions in the report
    // have to come from the cabinet's records.
    IFolder invoices, letters;
    invoices.folid = "F-INV";
    invoices.folseq = 1;
    letters.folid = "F-LET";
    letters.folseq = 1;
    const std::int16_t folders = list_of<IFolder>(LIST_FOLDERS, {invoices, letters});
    ASSERT_EQ(IuFolderContentsList(folders, 1, &path), 0u) << KelErrMsg();
    expect_golden("folder_contents.txt", path);

    path = report_path("documents.txt");
    // D4 is left out of the list, so it must not appear in the report although it is in the
    // cabinet.
    const std::int16_t documents
        = list_of<IDocument>(LIST_DOCUMENTS, {document_element("D1"), document_element("D2"), document_element("D3")});
    ASSERT_EQ(IuDocumentContentsList(documents, 1, &path), 0u) << KelErrMsg();
    expect_golden("document_contents.txt", path);
}

TEST_F(TextReports, SearchFillsThreeListsAndTheReportWritesThemWithDescriptions)
{
    seed();
    // The server puts the new lists' ids here, and the search is then told to fill those three
    // lists.
    std::int16_t folders = -1, documents = -1, pages = -1;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListOpen, {LIST_FOLDERS, &folders, 0, -1, 0}), 0u);
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListOpen, {LIST_DOCUMENTS, &documents, 0, -1, 0}), 0u);
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListOpen, {LIST_PAGES, &pages, 0, -1, 0}), 0u);
    // Every folder, every document and every page.
    std::string any = "*", none;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrDocumentSearch,
                  {'\0', &any, &any, &none, &none, &any, &none, 0, 0, 0, 0, folders, documents, pages}),
        0u)
        << KelErrMsg();
    // The search's results have to be selected before the report will write them.
    for (std::int16_t list : {folders, documents, pages})
        ASSERT_EQ(api_send(KelGetServerKel(), SvrListSelectAll, {list}), 0u);
    std::string path = report_path("search.txt");
    ASSERT_EQ(IuSearchResultsList(folders, documents, pages, &path), 0u) << KelErrMsg();
    expect_golden("search_results.txt", path);

    const std::string text = read_file(path);
    // D2 has no description: its prefix stands alone.
    EXPECT_NE(text.find("\nD2.1                02/02/2026     2  \n"), std::string::npos) << text;
    // The three sections each open a page.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\f'), 2);

    // A negative list id or an empty selection leaves its section out.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListDeselectAll, {pages}), 0u);
    // The same path is used again. The missing folder section also shows that the file is written
    // anew and not added to.
    ASSERT_EQ(IuSearchResultsList(-1, documents, pages, &path), 0u);
    const std::string documents_only = read_file(path);
    EXPECT_EQ(documents_only.find("Folder ID"), std::string::npos);
    EXPECT_EQ(documents_only.find("Total: 0"), std::string::npos);
    // Three of the four seeded documents came back from the search.
    EXPECT_NE(documents_only.find("Total: 3 Documents"), std::string::npos);
}

TEST_F(TextReports, AuditStatisticsWithHistoryAndDescriptions)
{
    seed();
    // Records one action on a document by id, with sequence 1 to match the number the server gave
    // the seeded documents.
    const auto audit = [](const char* id, char action) {
        std::string docid = id;
        api_send(KelGetServerKel(), SvrAuditEntry, {'D', &docid, 1, action, WireSlot()});
    };
    audit("D1", 'C');
    // Two days back, 13 March at 9:00, for the next two entries. D3 gets its one entry there,
    // while D1 is used again on the 15th, so their last access dates differ.
    dates_fix_clock(march_15_2026 - 2, 9 * 3600);
    audit("D1", 'V');
    audit("D3", 'P');
    dates_fix_clock(march_15_2026, half_past_ten);
    audit("D1", 'M');

    std::int16_t list = -1;
    // Nothing is added to this list by the test; the documents in the report come from its own
    // look-up.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrListOpen, {LIST_DOCUMENTS, &list, 0, 0, 0}), 0u);
    std::string path = report_path("audit.txt");
    // A date of 0 or a frequency of -1 leaves that end of its range open. Here that means up to 15
    // March, user admin, at least one access, with history and descriptions.
    ASSERT_EQ(IuAuditStatReport(list, 0, march_15_2026, "admin", 1, -1, 1, 1, &path), 0u) << KelErrMsg();
    expect_golden("audit_statistics.txt", path);

    // Without the history and description flags: the prefix lines alone.
    ASSERT_EQ(IuAuditStatReport(list, march_15_2026, 0, "", -1, 5, 0, 0, &path), 0u) << KelErrMsg();
    const std::string text = read_file(path);
    EXPECT_NE(text.find("Last Access Date: 03/15/2026 - End\nLast Access User: \nAccess Frequency: Begin - 5\n"
                        "Sorted By: Document ID\n"),
        std::string::npos)
        << text;
    EXPECT_EQ(text.find("Action"), std::string::npos);
    EXPECT_NE(text.find("1 Document(s)"), std::string::npos);
}

// Writes the three fax listings from lists of the same element type. The lists that list_of()
// opens for them are never closed by the test, which accounts for the 3 added in the last check.
TEST_F(TextReports, FaxListingsShowTotalsOnlyForMoreThanOneLine)
{
    std::string device = "north!fax1";
    // The fax device has to be selected before the listings are asked for; its name is that of the
    // row added in SetUp.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSelectDevice, {'F', &device}), 0u) << KelErrMsg();
    IFaxStatus first;
    first.long1 = 1;
    first.long2 = march_15_2026;
    first.long3 = 9 * 3600 + 5 * 60;
    first.text1 = "ann";
    first.ch1 = 'M';
    first.text2 = "BANK";
    first.text3 = "555-0100";
    first.text5 = "1730";
    first.ch2 = 'Y';
    // The last number is the charge: 1234 prints as 12.34. The second fax has 250, which is 2.50.
    first.shorts = {3, 4, 2, 5, 1, 7, 1234};
    // Starts as a copy, so that the fields not set below agree with the first fax.
    IFaxStatus second = first;
    second.long1 = 2;
    second.ch1 = 'Q';
    second.text3 = "";
    second.text5 = "ASAP";
    second.ch2 = 'N';
    second.ch1 = 'F';
    second.shorts = {1, 11, 0, 0, 0, 2, 250};

    std::string path = report_path("queue.txt");
    ASSERT_EQ(IuFaxQueueList(list_of<IFaxStatus>(LIST_FAX_STATUS, {first, second}), &path), 0u) << KelErrMsg();
    expect_golden("fax_queue.txt", path);

    path = report_path("received.txt");
    // The change stays in first and so also shows in the sent listing further down.
    first.ch1 = 'O';
    ASSERT_EQ(IuFaxReceivedList(list_of<IFaxStatus>(LIST_FAX_STATUS, {first}), &path), 0u) << KelErrMsg();
    expect_golden("fax_received.txt", path);
    // With a single fax a total would repeat its line, so neither the rule above the totals nor
    // the totals may appear.
    EXPECT_EQ(read_file(path).find("----"), std::string::npos);
    EXPECT_EQ(read_file(path).find("Total"), std::string::npos);

    path = report_path("sent.txt");
    ASSERT_EQ(IuFaxSentList(list_of<IFaxStatus>(LIST_FAX_STATUS, {first, second}), &path), 0u) << KelErrMsg();
    expect_golden("fax_sent.txt", path);
    const std::string sent = read_file(path);
    // The charge is kept in hundredths.
    EXPECT_NE(sent.find("  12.34  "), std::string::npos);
    // The total of the charges, 12.34 + 2.50.
    EXPECT_NE(sent.find("  14.84"), std::string::npos);
    // Every companion list the reports opened was closed again.
    EXPECT_EQ(server->trace().count(SvrListOpen), server->trace().count(SvrListClose) + 3);
}

TEST_F(TextReports, OpticalSummaryRunsTheMonthsFromAYearAgo)
{
    // The volume rows differ on purpose: one value has all its parts and the other just a number,
    // and the mounted row exists for the first volume alone.
    test_server->add_setup_row("north", "CREATEDVOL", "RPT-001A", "First platter", "1200 5000 02/01/2026 NEVER");
    test_server->add_setup_row("north", "CREATEDVOL", "RPT-001B", "Back side", "700");
    test_server->add_setup_row("north", "MOUNTEDVOL", "RPT-001A", "north!Shelf 3", "2/2026 4 3 2 1 0 0 0 0 0 0 0 9");
    std::string path = report_path("optical.txt");
    ASSERT_EQ(IuInitializedOpticalSummary(&path), 0u) << KelErrMsg();
    expect_golden("optical_summary.txt", path);
    const std::string text = read_file(path);
    // The fixed clock stands in March 2026, so the twelve month columns end with Mar26 and begin
    // with Apr25, crossing the turn of the year.
    EXPECT_NE(text.find("Location           Apr25 May25 Jun25 Jul25 Aug25 Sep25 Oct25 Nov25 Dec25 Jan26 Feb26 Mar26"),
        std::string::npos)
        << text;
}

TEST_F(TextReports, ScanStatusAcrossCabinets)
{
    seed();
    // Records go into whichever cabinet is open, so OTHER has to be open while X1 is added. RPT is
    // opened again afterwards to be the current cabinet.
    open_cabinet("OTHER");
    document("X1", 2026050, 1, "Filed in the other cabinet");
    open_cabinet("RPT");
    ICabinet rpt, other;
    rpt.cabid = "RPT";
    other.cabid = "OTHER";
    // The documents the scan filed, and in step with them the cabinet of each.
    const std::int16_t documents = list_of<IDocument>(
        LIST_DOCUMENTS, {document_element("D1"), document_element("X1"), document_element("D3")});
    // The order matters: D1 is looked up in RPT, X1 in OTHER and D3 in RPT again, so the report
    // has to change cabinets between documents and change back.
    const std::int16_t cabinets = list_of<ICabinet>(LIST_CABINETS, {rpt, other, rpt});
    std::string path = report_path("scan.txt");
    ASSERT_EQ(IuScanStatusReport(documents, &path, "Batch 7\nScanned by the night shift", nullptr, cabinets), 0u)
        << KelErrMsg();
    expect_golden("scan_status.txt", path);
    // The current cabinet is open again.
    doc_t d1;
    d1.doc_docid = "D1";
    d1.doc_docseq = 1;
    EXPECT_EQ(api_send(KelGetServerKel(), SvrRecRead, {10037, &d1, WireSlot()}), 0u);

    // A template whose rules index folders adds the folders that hold each document; without
    // a cabinet list there is no cabinet column.
    const std::string rules = dir.str("rules.txt");
    // The FI rule is what makes the report list folders; the template name at the start of the
    // line has to match the one stored below.
    write_file(rules, "BATCH:FI:F-INV\n");
    std::string name = "BATCH", description = "Batch scanning", rules_path = rules, training;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrPutTemplate,
                  {'S', &name, &description, std::int16_t(-1), &rules_path, &training}),
        0u)
        << KelErrMsg();
    ITemplate batch;
    batch.ch1 = 'S';
    batch.text1 = "BATCH";
    // D1 is in a folder and D4 is in none, so one list shows both cases.
    const std::int16_t here = list_of<IDocument>(LIST_DOCUMENTS, {document_element("D1"), document_element("D4")});
    ASSERT_EQ(IuScanStatusReport(here, &path, "One line", &batch, -1), 0u) << KelErrMsg();
    const std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[3], "One line");
    EXPECT_EQ(lines[4], "Document ID          Doc Date    Pages  Description                             ");
    EXPECT_EQ(lines[5], "                    Folder ID       Description                             ");
    // The columns before the description take 40 of the 80. "supplier" would bring the text to 44
    // characters, so it moves to a line of its own under the same column.
    EXPECT_EQ(lines[7], "D1.1                 02/01/2026      4  Invoice of February from the office");
    EXPECT_EQ(lines[8], std::string(40, ' ') + "supplier");
    // D1's second page has no description and gets no line: the folder follows page 1 directly.
    EXPECT_EQ(lines[9], std::string(29, ' ') + "Page 1     Front of the invoice");
    // The folder prefix (36 columns) right-aligned in 40.
    EXPECT_EQ(lines[10], std::string(24, ' ') + "F-INV.1         Invoices of the first quarter");
    EXPECT_EQ(lines[11], "D4.1                 02/10/2026      0  Loose note");
    // D4 has neither pages nor folders, so the total comes right after its line.
    EXPECT_EQ(lines[12], "Total Number of Pages Scanned:     2");

    // Returning to a current cabinet that cannot be opened ends the report with that error.
    cab_t gone;
    // No cabinet of this name was created. The documents themselves can still be reported, and the
    // failure comes with the way back.
    gone.cab_cabid = "GONE";
    IuSetCurrentCab(&gone);
    const ErrorWord error = IuScanStatusReport(documents, &path, "", nullptr, cabinets);
    EXPECT_NE(error, 0u);
    // The caller must get the server's own error and not a general -1.
    EXPECT_NE(error, static_cast<ErrorWord>(-1));
    // The path still held the finished report from before, so the missing end line also shows that
    // the file was started again.
    EXPECT_EQ(read_file(path).find("END OF REPORT"), std::string::npos);
}

TEST_F(TextReports, CancelInTheWaitBoxEndsTheReportWithTheCancelLine)
{
    seed();
    // The library's own trap is set up first, with its owner window. The one installed next takes
    // its place and passes each call on to TasHandleError, so the wait box works as usual.
    TasInitTrap(owner, TasHandleError);
    int polls = 0;
    KelInitTrap([&](ErrorWord asked, std::string& text) {
        // Each poll comes a few seconds after the last; the user presses Cancel during the
        // third record.
        ++polls;
        // Each poll moves the clock on by ten seconds, so the report seems to run long without the
        // test having to wait.
        dates_fix_clock(march_15_2026, half_past_ten + 10 * polls);
        // The click needs an open wait box, so the box must have come up by the third poll.
        if (polls == 3)
            ui.click(ui.dialog("DIALOG_WAIT"), IDCANCEL);
        return TasHandleError(asked, text);
    });
    const std::int16_t documents = list_of<IDocument>(LIST_DOCUMENTS,
        {document_element("D1"), document_element("D2"), document_element("D3"), document_element("D4")});
    std::string path = report_path("cancelled.txt");
    // The negative ids leave out folders and pages, so the third poll falls within the documents.
    // Cancel is reported as error 252.
    EXPECT_EQ(KelErrNo(IuSearchResultsList(-1, documents, -1, &path)), 252);
    const std::vector<std::string> lines = lines_of(read_file(path));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "REPORT CANCELLED BY USER!!!");
    // Cancel came during the third record, so D1 and D2 are written and D3 is not. D2 has no
    // description, so its one line stands right above the cancel line.
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 4), "D2.1");
    // The wait box must be gone after a cancelled report too.
    EXPECT_EQ(TasIsWait(), 0);
}

} // namespace
