// Scanning pages into a document of the seeded cabinet: the virtual scanner's folder, the
// scripted TWAIN source and SANE's test device deliver the pages; the stand-in server
// stores them and its request trace shows how.
#include "scan_fixture.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"
#include "api/core/services/dates.h"
#include "api/core/wire/static_records.h"
#include "client/lib/tasutil/cancel.h"
#include "client/lib/taswcf/taswcf_ids.h"
#include "client/lib/taswcf/trap.h"
#include "client/scan/taswscan/scan_file.h"
#include "client/scan/taswscan/scan_pages.h"
#include "outside/kelsvr/server/server.h"
#include "platform/win/constants.h"
#include "platform/win/window.h"
#include "testing/tiff_fixtures.h"
// After the server headers: the frame brings in the imaging kit's Qt types.
#include "client/viewer/display/page_state.h"
#include "client/viewer/frame/display_frame.h"

#include <filesystem>
#include <gmock/gmock.h>

namespace fs = std::filesystem;

namespace {

constexpr int page_keys = 10052;

// One page as the server gives it back: fields of its record and the bytes of its file. The
// defaulted comparison takes in all four, so one EXPECT_EQ checks the record and the stored file
// together.
struct StoredPage {
    std::int16_t page = 0;
    char type = 0;
    int side = 0;
    std::string bytes;
    bool operator==(const StoredPage&) const = default;
};

// Gives the size instead of the bytes, which keeps a failed comparison readable; two pages that
// differ only in content therefore print alike.
void PrintTo(const StoredPage& page, std::ostream* out)
{
    *out << "page " << page.page << " type " << page.type << " side " << page.side << " " << page.bytes.size()
         << " bytes";
}

class ScanPages : public ScanTest {
protected:
    void SetUp() override
    {
        // The base class has to run first: the next line already uses the server.
        ScanTest::SetUp();
        cabinet = server->cabinet("CAB1");
        cab_t record;
        record.cab_cabid = "CAB1";
        // The session must have the cabinet open before a test scans into it. A fatal failure here
        // makes GoogleTest skip the test body.
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&record}), 0u);
    }
    void TearDown() override
    {
        // The seeder came from the server, so it is released before the base class takes its setup
        // down; as a plain member it would outlive that call.
        cabinet.reset();
        ScanTest::TearDown();
    }

    // A document with pages 1 to count (and any further page numbers given), each file
    // holding its own bytes.
    doc_t document(int count, std::vector<std::int16_t> more = {})
    {
        // The id is the same on each call, so a second call in one test gives DOC1 with the next
        // sequence. Code that looks for the document's pages must compare the sequence too.
        const doc_t made = cabinet->add_document("Scanned into", 0, "DOC1");
        // Puts 1 to count in front of the further numbers: with count 5 and {8} the list becomes
        // 1, 2, 3, 4, 5, 8. Page n goes to index n - 1, which exists because the n - 1 pages
        // before it are already in.
        for (std::int16_t page = 1; page <= count; ++page)
            more.insert(more.begin() + page - 1, page);
        // The content is plain text, not a TIFF. It names the number the page had at first, so a
        // test can still recognise the page after it has been renumbered.
        for (std::int16_t page : more)
            cabinet->add_page_file(made, 'T', "old page " + std::to_string(page), page);
        return made;
    }

    // The document's pages in number order with their files' bytes (request 128).
    static std::vector<StoredPage> pages_of(const doc_t& document)
    {
        std::vector<StoredPage> pages;
        image_t record;
        record.image_docid = document.doc_docid.view();
        record.image_docseq = document.doc_docseq;
        int request = SvrRecFirst;
        // The record is both the starting position and the place where the answer arrives, so the
        // loop body reads the page just found. The first round asks for the first record, later
        // rounds for the next, until a request returns an error.
        while (api_send(KelGetServerKel(), request, {page_keys, &record, 17, WireSlot()}) == 0) {
            request = SvrRecNext;
            // The walk does not stop at the end of a document: after the last page of DOC1
            // sequence 1 it can go on to sequence 2. Without this check those pages would be
            // counted here.
            if (record.image_docid.view() != document.doc_docid.view() || record.image_docseq != document.doc_docseq)
                break;
            std::string file;
            char temporary = 0;
            EXPECT_EQ(api_send(KelGetServerKel(), SvrGetPageFile, {&record, &file, &temporary}), 0u);
            pages.push_back({record.image_page, record.image_type, record.image_comp, read_file(file)});
        }
        return pages;
    }
    static std::vector<std::int16_t> numbers(const std::vector<StoredPage>& pages)
    {
        std::vector<std::int16_t> found;
        for (const StoredPage& page : pages)
            found.push_back(page.page);
        return found;
    }

    // The virtual scanner's folder with count distinct one-page files; their bytes.
    std::vector<std::string> virtual_pages(int count)
    {
        EXPECT_EQ(choose_scanner("north!ZUN Virtual Scanner"), 0u);
        use_virtual_folder();
        std::vector<std::string> bytes;
        for (int i = 0; i < count; ++i) {
            const std::string path = virtual_folder() + "/p" + std::to_string(i) + ".tif";
            // The pattern's seed differs from file to file (1, 2, 3 for i = 0, 1, 2), so the bytes
            // tell which file became which page.
            write_bilevel(path, {pattern_bitmap(64, 48, static_cast<unsigned>(i + 1))});
            // Read now, because a scan takes the files it has stored out of the folder. Index i
            // belongs to p<i>.tif.
            bytes.push_back(read_file(path));
        }
        return bytes;
    }

    // Runs the scan without an owner window. A first page of 0 appends after the document's last
    // page; another number names the page to begin with, which may be taken already.
    static ErrorWord scan_into(const doc_t& document, std::int16_t first, int flags_single, int flags_new,
        int lock = 0, const ScanPagesCallback& callback = {})
    {
        return TasScanPages(nullptr, std::string(document.doc_docid.view()), document.doc_docseq, first, 1, nullptr,
            flags_single, flags_new, lock, callback);
    }

    // Keeps the order and the repeats of the trace and drops other requests, so a test can compare
    // a whole sequence. Call clear_trace after the setup, or the setup's own requests are counted
    // too.
    std::vector<int> traced_among(std::initializer_list<int> wanted) const
    {
        std::vector<int> found;
        for (int request : requests())
            if (std::find(wanted.begin(), wanted.end(), request) != wanted.end())
                found.push_back(request);
        return found;
    }

    std::unique_ptr<kelsvr::testing::CabinetSeeder> cabinet;
};

TEST_F(ScanPages, NewPagesFollowTheLastPageUntilTheFolderIsEmpty)
{
    const doc_t doc = document(5);
    const std::vector<std::string> bytes = virtual_pages(3);
    EXPECT_EQ(scan_into(doc, 0, 0, 0), 0u);
    const std::vector<StoredPage> pages = pages_of(doc);
    ASSERT_EQ(numbers(pages), (std::vector<std::int16_t> {1, 2, 3, 4, 5, 6, 7, 8}));
    // Index 5 is page 6, the first new one, and must hold the bytes of p0.tif; page 8 holds those
    // of p2.tif. Side 0 means no front or back mark.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pages[static_cast<std::size_t>(5 + i)], (StoredPage {std::int16_t(6 + i), 'T', 0, bytes[i]}));
    EXPECT_TRUE(ui.message_boxes().empty()) << "no question";
    EXPECT_TRUE(fs::is_empty(virtual_folder()));
}

TEST_F(ScanPages, TheSaneTestDeviceFillsTheDocumentUntilItsFeederIsEmpty)
{
    const doc_t doc = document(1);
    list_sane_source();
    ASSERT_EQ(IscanselIsLocalScanner(), 1);
    const std::string settings = dir.str("sane.ini");
    // The section is named after the TWAIN source, with the space in "Test Scanner" written as an
    // underscore.
    write_file(settings, "[Test_Scanner]\nScanType=1\nUSEOEM=0\n4376=7,100\n257=4,0\n");
    std::string path = settings;
    ASSERT_EQ(IpcscanScannerOptions(nullptr, scanner_option_load_settings, &path), 0);
    EXPECT_EQ(scan_into(doc, 0, 0, 1), 0u);
    const std::vector<StoredPage> pages = pages_of(doc);
    ASSERT_EQ(pages.size(), 11u) << "the old page and the test device's ten";
    // Starts at 1 to pass over the old page, whose text bytes could not be read as a TIFF.
    for (std::size_t i = 1; i < pages.size(); ++i) {
        SCOPED_TRACE(i);
        const std::string file = dir.str("stored.tif");
        write_file(file, pages[i].bytes);
        EXPECT_EQ(page_size(file), (PageSize {314, 393}));
    }
}

TEST_F(ScanPages, ATakenFirstPageIsReplacedOrPagesAreInsertedBeforeIt)
{
    struct Case {
        const char* name;
        int button;
        ErrorWord result;
        std::vector<std::string> order; // each page's bytes: "old N" or "new N"
    };
    // Replacing stores one page, the new page 3, and ends the run. Inserting goes on until the
    // folder is empty, so two new pages move old 3, 4 and 5 to 5, 6 and 7. Cancelling returns -1
    // and leaves the document as it was.
    const Case cases[] = {
        {"replace", IDC_REPLACE, 0, {"old 1", "old 2", "new 0", "old 4", "old 5"}},
        {"insert", IDC_INSERT, 0, {"old 1", "old 2", "new 0", "new 1", "old 3", "old 4", "old 5"}},
        {"cancel", win::IDCANCEL, static_cast<ErrorWord>(-1), {"old 1", "old 2", "old 3", "old 4", "old 5"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const doc_t doc = document(5);
        // Replace and cancel leave files behind, so the folder is emptied before the next case
        // fills it.
        fs::remove_all(virtual_folder());
        fs::create_directories(virtual_folder());
        const std::vector<std::string> fresh = virtual_pages(2);
        // The click has to be lined up beforehand, because the dialog comes up inside the scan
        // call.
        ui.then([&] { ui.click(ui.dialog("DIALOG_REPLACE"), c.button); });
        EXPECT_EQ(scan_into(doc, 3, 0, 0), c.result);
        std::vector<std::string> order;
        std::vector<std::int16_t> expected_numbers;
        for (const StoredPage& page : pages_of(doc)) {
            std::string which = "?";
            for (int i = 0; i < 2; ++i)
                if (page.bytes == fresh[static_cast<std::size_t>(i)])
                    which = "new " + std::to_string(i);
            // Cuts the nine characters of "old page ", so "old page 4" becomes "old 4". A page
            // that matches neither kind stays "?" and fails the comparison below.
            if (page.bytes.starts_with("old page "))
                which = "old " + page.bytes.substr(9);
            order.push_back(which);
            // The next number is the count so far plus one, which demands pages running from 1
            // without a gap: 1 to 7 after the insertion, 1 to 5 otherwise.
            expected_numbers.push_back(static_cast<std::int16_t>(expected_numbers.size() + 1));
            EXPECT_EQ(page.page, expected_numbers.back());
        }
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(fs::is_empty(virtual_folder()), c.button == IDC_INSERT);
    }
}

TEST_F(ScanPages, WithoutNewPagesAFlatbedGivesOnePage)
{
    const doc_t doc = document(5);
    script("flatbed 1 40 20 100 grid\n");
    // Page 6 is free, so no question comes up and no answer is prepared.
    EXPECT_EQ(scan_into(doc, 6, 0, 0), 0u);
    EXPECT_EQ(numbers(pages_of(doc)), (std::vector<std::int16_t> {1, 2, 3, 4, 5, 6}));
}

TEST_F(ScanPages, WithoutNewPagesATakenNumberEndsTheRun)
{
    // Pages 6 and 7 are free and 8 is taken: of three files two are stored, then the run ends with
    // 0 and without a question.
    const doc_t doc = document(5, {8});
    virtual_pages(3);
    EXPECT_EQ(scan_into(doc, 6, 0, 0), 0u);
    const std::vector<StoredPage> pages = pages_of(doc);
    EXPECT_EQ(numbers(pages), (std::vector<std::int16_t> {1, 2, 3, 4, 5, 6, 7, 8}));
    // The numbers would be the same if page 8 had been overwritten; its bytes show that it was
    // not.
    EXPECT_EQ(pages.back().bytes, "old page 8");
}

TEST_F(ScanPages, ABlankBackIsDroppedAndItsFrontLosesItsMark)
{
    const doc_t doc = document(5);
    // With duplex on, the four images are two sheets: a front with a blank back, then a front and
    // a back that both carry the grid.
    script("cap CAP_DUPLEXENABLED onevalue BOOL 1\ncap CAP_AUTOFEED onevalue BOOL 1\n"
           "feeder 4 1 850 1100 100 grid white grid grid\n");
    set_option("BlankLimit", "3000");
    set_option("DiscardBackIfBlank", "*");
    set_option("DuplexRetainBinding", "*");
    clear_trace();
    EXPECT_EQ(scan_into(doc, 0, 0, 1), 0u);
    std::vector<std::pair<std::int16_t, int>> marks;
    for (const StoredPage& page : pages_of(doc))
        if (page.page > 5)
            marks.emplace_back(page.page, page.side);
    // The blank back is not stored, so page 6 stands alone with mark 0, while the second sheet
    // keeps its marks on pages 7 and 8.
    EXPECT_EQ(marks, (std::vector<std::pair<std::int16_t, int>> {{6, 0}, {7, side_mark_front}, {8, side_mark_back}}));
    const auto updates = traced(SvrRecUpdate);
    // Page 6 is already stored as a front when its back turns out blank, so its record is changed
    // afterwards, in a single update.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].detail, "before image");
    EXPECT_EQ(updates[0].error, 0);
}

TEST_F(ScanPages, TheLockFlagBracketsEachRecordRequest)
{
    struct Case {
        int lock;
        std::vector<int> sent;
    };
    // Two pages are scanned in each case. With 1 the lock is held just for adding the record and
    // is released before the page's file is sent; with 0x100 no lock is requested.
    const Case cases[] = {
        {1, {SvrLock, SvrRecAdd, SvrUnlock, SvrPutPageFile, SvrLock, SvrRecAdd, SvrUnlock, SvrPutPageFile}},
        {0x100, {SvrRecAdd, SvrPutPageFile, SvrRecAdd, SvrPutPageFile}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lock);
        const doc_t doc = document(5);
        virtual_pages(2);
        clear_trace();
        EXPECT_EQ(scan_into(doc, 0, 0, 1, c.lock), 0u);
        EXPECT_EQ(traced_among({SvrLock, SvrUnlock, SvrRecAdd, SvrPutPageFile}), c.sent);
    }
}

TEST_F(ScanPages, EachNewPageReachesTheCallbackAndTheLastIsShown)
{
    // Takes sequence 1 of DOC1, so the callback and the window title below have to carry a
    // sequence of 2.
    cabinet->add_document("first", 0, "DOC1");
    // The second document with that id has sequence 2.
    const doc_t second = document(5);
    ASSERT_EQ(second.doc_docseq, 2);
    virtual_pages(3);
    set_option("Display on Scan", "*");
    std::vector<IPage> called;
    EXPECT_EQ(scan_into(second, 0, 0, 1, 0, [&](const IPage& page) { called.push_back(page); }), 0u);
    ASSERT_EQ(called.size(), 3u);
    for (std::size_t i = 0; i < called.size(); ++i) {
        EXPECT_EQ(called[i].docid.view(), "DOC1");
        EXPECT_EQ(called[i].docseq, 2);
        EXPECT_EQ(called[i].page, static_cast<std::int16_t>(6 + i));
    }
    ASSERT_GE(page_window_count(), 1);
    EXPECT_EQ(win::GetWindowText(last_created_page_state()->page_window), "Scanned Image (DOC1.2 p8)");
    // Pages of a document number without a sequence.
    virtual_pages(1);
    // Sequence 0 leaves the ".2" part out of the title. LOOSE has no pages yet, so the first new
    // one is page 1.
    EXPECT_EQ(TasScanPages(nullptr, "LOOSE", 0, 0, 1, nullptr, 0, 1, 0, nullptr), 0u);
    EXPECT_EQ(win::GetWindowText(last_created_page_state()->page_window), "Scanned Image (LOOSE p1)");
}

TEST_F(ScanPages, ACancelBeforeTheFirstPageStoresNothing)
{
    const doc_t doc = document(5);
    virtual_pages(1);
    TasInitTrap(nullptr, TasHandleError);
    dates_fix_clock(0, 1000);
    // The first check finds no cancel. Escape is pressed after it, so the scan is the first to
    // notice the key; the clock is set by hand to keep the time between the two independent of the
    // machine.
    ASSERT_EQ(IuCheckCancel("Scanning...", 0), 0u);
    ui.key(win::VK_ESCAPE);
    dates_fix_clock(0, 1010);
    ui.answer_message_box(win::IDOK);
    // A cancelled scan returns 0 like a finished one; the message, the unchanged page count and
    // the file left in the folder tell them apart.
    EXPECT_EQ(scan_into(doc, 0, 0, 0), 0u);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_EQ(ui.message_boxes()[0].request.text, "Scanning was cancelled.");
    EXPECT_EQ(pages_of(doc).size(), 5u);
    EXPECT_FALSE(fs::is_empty(virtual_folder()));
}

TEST_F(ScanPages, APageFileTheServerCannotStoreTakesItsRecordAway)
{
    const doc_t doc = document(5);
    virtual_pages(1);
    // The page's file is to go where a folder stands.
    fs::create_directories(fs::path(cabinet->folder()) / "pages" / ("DOC1." + std::to_string(doc.doc_docseq))
        / "6.img");
    clear_trace();
    const ErrorWord result = scan_into(doc, 0, 0, 1);
    EXPECT_EQ(KelErrNo(result), 3);
    // The record is added before the file is sent, so a failed file leaves a record without
    // content; the scan deletes it again and returns the error.
    EXPECT_EQ(traced_among({SvrRecAdd, SvrPutPageFile, SvrRecDelete}),
        (std::vector<int> {SvrRecAdd, SvrPutPageFile, SvrRecDelete}));
    EXPECT_EQ(pages_of(doc).size(), 5u);
}

} // namespace
