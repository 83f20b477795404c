// Showing pages end to end: the display frame over the main-server stand-in on loopback,
// pages fetched, shown by their type letters, walked with sliders and windows.
#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/errors.h"
#include "api/core/services/host_address.h"
#include "api/core/services/tiff_operations.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/profile_folders.h"
#include "client/lib/tasutil/cancel.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/taswcf/trap.h"
#include "client/viewer/raster/device_resolution.h"
#include "client/viewer/tests/show_client_reset.h"
#include "testing/tiff_fixtures.h"
#include "outside/kellist/kellist.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/surface_test_driver.h"
#include "platform/win/gdi/surfaces.h"
#include "platform/win/mdi.h"
#include "platform/win/qt/qt_view.h"
#include "platform/win/message.h"
#include "platform/win/window.h"
#include "testing/temp_dir.h"
// After the server headers: the page state brings in the imaging kit's Qt types.
#include "client/viewer/display/display_prefs.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/show/show.h"
#include "client/viewer/views/page_views.h"

#include <QImage>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Puts an error number into the upper 16 bits, where KelErrNo finds it again: 251 becomes 251 *
// 65536 = 16449536.
ErrorWord show_word(int number)
{
    return static_cast<ErrorWord>(number) << 16;
}

// The shared reset leaves the display preferences alone, so they are cleared here.
void reset_show_client()
{
    reset_show_client_modules();
    set_display_prefs(0);
}

// The stand-in with a cabinet of two documents: the first of three Group 4 TIFF pages and a
// text page, the second of two TIFF pages. "admin" is logged in with the cabinet open and
// the display frame made.
class ShowPages : public ::testing::Test {
protected:
    // The order matters: the folders and the port go into the environment before anything uses
    // them, the cabinet is filled before the client opens it, and the frame is made last, on top
    // of a logged-in client.
    void SetUp() override
    {
        reset_show_client();
        fs::create_directories(dir.path() / "tmp");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
        ::unsetenv("OMRA");
        profile_folders_reset();
        test_server = std::make_unique<kelsvr::testing::TestServer>(dir.str("root"), "");
        ASSERT_EQ(test_server->start(), "");
        zun_putenv("KELSVR_PORT=" + std::to_string(test_server->port()));
        {
            auto cabinet = test_server->cabinet("CAB1");
            for (int page = 1; page <= 3; ++page) {
                // The pattern is seeded with the page number, so the three files differ and a test
                // can tell from the bytes which page it was given. g4.tif is overwritten each
                // time; the contents live on in tiff_pages.
                write_bilevel(dir.str("g4.tif"), {pattern_bitmap(120, 90, static_cast<unsigned>(page))});
                tiff_pages.push_back(read_file(dir.str("g4.tif")));
            }
            first = cabinet->add_document("Invoice March");
            second = cabinet->add_document("Invoice April");
            // pages ends up as follows: 0 to 2 are the TIFF pages of the first document, 3 is its
            // text page, 4 and 5 are the pages of the second document. Positions count from 0,
            // page numbers from 1, so pages[1] is page 2.
            for (int page = 1; page <= 3; ++page)
                pages.push_back(cabinet->add_page_file(first, 'T', tiff_pages[static_cast<std::size_t>(page - 1)],
                    static_cast<std::int16_t>(page)));
            pages.push_back(cabinet->add_page_file(first, 'A', "Dear customer,\nthank you.\n", 4));
            // The last argument marks the side of the sheet: 0x10 is titled as a front and 0x20 as
            // a back.
            pages.push_back(cabinet->add_page_file(second, 'T', tiff_pages[0], 1, 0x10));
            pages.push_back(cabinet->add_page_file(second, 'T', tiff_pages[1], 2, 0x20));
        }
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        IloginSetUserPassword("admin", "sesame");
        cab_t cabinet;
        cabinet.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
        // Giving the frame an owner changes how it closes: it is then hidden, which the copy-data
        // test relies on.
        owner = win::CreateWindowEx(0, "Static", "Trelm", win::WS_OVERLAPPEDWINDOW, 0, 0, 400, 300, nullptr,
            nullptr, nullptr, nullptr);
        frame = TasCreateDisplay(nullptr, owner, "TRELM.INI", nullptr, 1);
        ASSERT_NE(frame, nullptr);
        set_display_prefs(0);
        // Requests made during the setup are forgotten, so the counts in the tests start at zero.
        test_server->server().trace().clear();
    }
    // The frame goes first, while the server still answers, so that its windows can release what
    // they hold there.
    void TearDown() override
    {
        TasDestroyDisplay();
        test_server->stop();
        reset_show_client();
        log_reset();
    }

    // Number of requests of this kind since the trace was last cleared.
    int count(int request) const { return test_server->server().trace().count(request); }

    // A server list of the document's pages, the given positions selected.
    std::int16_t page_list(const doc_t& document, std::vector<int> selected)
    {
        // The position of the list comes back through this variable; -1 stands for no list yet.
        std::int16_t list = -1;
        EXPECT_EQ(SpiListOpen(LIST_PAGES, list, 0, -1, 0), 0u);
        image_t key;
        key.image_docid = document.doc_docid;
        key.image_docseq = document.doc_docseq;
        // The key names the document by its id and sequence, and the server fills the list with
        // the pages that belong to it.
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListFill, {list, 10052, &key, 17}), 0u);
        for (int position : selected)
            EXPECT_EQ(SpiListSelectOne(list, position), 0u);
        return list;
    }

    // A server list of both documents, both selected.
    std::int16_t document_list()
    {
        std::int16_t list = -1;
        EXPECT_EQ(SpiListOpen(LIST_DOCUMENTS, list, 0, -1, 0), 0u);
        doc_t key;
        // The key is left empty, so the list is not narrowed and takes both documents of the
        // cabinet.
        EXPECT_EQ(api_send(KelGetServerKel(), SvrListFill, {list, 10037, &key, 0}), 0u);
        EXPECT_EQ(SpiListSelectAll(list), 0u);
        return list;
    }

    // Names a page by document and number alone. With no path set, showing it makes the client
    // fetch the page from the server, unlike a page from local_file, which is used where it lies.
    IFile page_file(const image_t& page) const
    {
        IFile file;
        file.docid = page.image_docid.view();
        file.docseq = page.image_docseq;
        file.page = page.image_page;
        return file;
    }

    // A local page that another program made.
    IFile local_file(const std::string& name, char type, const std::string& contents)
    {
        const std::string path = dir.str(name);
        std::ofstream(path, std::ios::binary) << contents;
        IFile file;
        // Records handed over in a list or a copy-data block are shown if they are marked as
        // selected.
        file.selected = 1;
        file.page_type = type;
        file.path = path;
        return file;
    }

    // Refers to the state of the window that is active at this moment. A call that replaces
    // windows makes an earlier reference stale, so tests ask again after one. A page window must
    // be open.
    PageState& active()
    {
        PageState* state = page_state_of(active_page_window());
        EXPECT_NE(state, nullptr);
        return *state;
    }

    // The texts of the message boxes since the test began, oldest first. They add up over the
    // test, so a later check sees the earlier boxes too.
    std::vector<std::string> boxes() const
    {
        std::vector<std::string> out;
        for (const auto& box : ui.message_boxes())
            out.push_back(box.request.text);
        return out;
    }

    // The final 0 means that no side is marked, as for the pages of the first document.
    std::string title(const doc_t& document, int page) const
    {
        return document_page_title(document.doc_docid.view(), document.doc_docseq, static_cast<std::int16_t>(page), 0);
    }

    TempDir dir;
    win::SurfaceTestDriver ui;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    std::vector<std::string> tiff_pages;
    doc_t first;
    doc_t second;
    std::vector<image_t> pages;
    win::HWND owner = nullptr;
    win::HWND frame = nullptr;
};

TEST_F(ShowPages, TwoSelectedPagesShareOneWindowWithAPageSlider)
{
    // Positions 0 and 1 select pages 1 and 2. The document has four pages, but the slider runs
    // over the two selected ones.
    const std::int16_t list = page_list(first, {0, 1});
    ASSERT_EQ(TasDisplayList(list, 2, nullptr), 1);
    EXPECT_EQ(page_window_count(), 1);
    PageState& state = active();
    EXPECT_EQ(win::GetWindowText(state.page_window), title(first, 1));
    EXPECT_EQ(win::GetWindowText(state.page_counter), "1 of 2");
    EXPECT_TRUE(win::IsWindowVisible(state.header_bar));
    EXPECT_FALSE(win::IsWindowVisible(state.document_slider));
    EXPECT_EQ(state.view_kind, view_graphics);
    EXPECT_EQ(TasDisplayGetPageNo(), 1);
    EXPECT_EQ(TasDisplayGetValue(1), 1);
    EXPECT_EQ(TasDisplayGetValue(6), 'T');
    // Opening the window fetches and audits the first page alone; the second waits until the
    // slider is released on it.
    EXPECT_EQ(count(SvrGetPageFile), 1);
    EXPECT_EQ(count(SvrAuditEntry), 1);
    // The fetched copy is a temporary file of the client's own.
    std::string shown;
    ASSERT_EQ(TasDisplayGetFileName(shown), 1);
    EXPECT_EQ(read_file(shown), tiff_pages[0]);

    // Dragging moves only the caption and counter; the release loads.
    ui.scroll(state.page_slider, win::SB_THUMBTRACK, 2);
    ui.pump();
    // While the thumb is dragged, the counter and the caption run ahead of the page: they say 2,
    // but the window title still names page 1 and nothing more has been fetched.
    EXPECT_EQ(win::GetWindowText(state.page_counter), "2 of 2");
    EXPECT_EQ(win::GetWindowText(state.page_caption),
        std::string(first.doc_docid.view()) + "." + std::to_string(first.doc_docseq) + "  p2");
    EXPECT_EQ(count(SvrGetPageFile), 1);
    EXPECT_EQ(win::GetWindowText(state.page_window), title(first, 1));
    ui.scroll(state.page_slider, win::SB_THUMBPOSITION, 2);
    ui.pump();
    EXPECT_EQ(count(SvrGetPageFile), 2);
    EXPECT_EQ(count(SvrAuditEntry), 2);
    EXPECT_EQ(win::GetWindowText(state.page_window), title(first, 2));
    EXPECT_FALSE(fs::exists(shown)); // the first page's copy went with it
    EXPECT_EQ(TasDisplayGetPageNo(), 2);

    // With two pages, 0 and 3 lie outside the range and are refused. Page 2 is already on view, so
    // setting it succeeds without a fetch. Going back to page 1 needs a third fetch, because its
    // copy was deleted when page 2 replaced it.
    EXPECT_EQ(TasDisplaySetPageNo(0), 0);
    EXPECT_EQ(TasDisplaySetPageNo(3), 0);
    EXPECT_EQ(TasDisplaySetPageNo(2), 1);
    EXPECT_EQ(count(SvrGetPageFile), 2);
    EXPECT_EQ(TasDisplaySetPageNo(1), 1);
    EXPECT_EQ(count(SvrGetPageFile), 3);
    EXPECT_EQ(win::GetWindowText(state.page_counter), "1 of 2");

    // The caller's list is still its own.
    std::int32_t selected = 0;
    // The window walks a list of its own, so moving through the pages has not changed the two
    // selections in this one.
    EXPECT_EQ(SpiListSelected(list, selected), 0u);
    EXPECT_EQ(selected, 2);
    // The navigation keys act as the slider does.
    win::SendMessage(state.page_window, win::WM_COMMAND, 40045, 0);
    // Command 40045 moves one page on and 40051, below, one page back.
    EXPECT_EQ(TasDisplayGetPageNo(), 2);
    win::SendMessage(state.page_window, win::WM_COMMAND, 40051, 0);
    EXPECT_EQ(TasDisplayGetPageNo(), 1);
}

TEST_F(ShowPages, DocumentsShowInAWindowEachWithMultiwinElseInOneWithTwoSliders)
{
    const std::int16_t documents = document_list();
    // With MULTIWIN each selected document gets a window, so neither needs a document slider and
    // document_list stays at -1.
    set_display_prefs(MULTIWIN);
    ASSERT_EQ(TasDisplayList(documents, 2, nullptr), 1);
    EXPECT_EQ(page_window_count(), 2);
    PageState& last = active();
    EXPECT_EQ(last.page_count, 2);
    EXPECT_EQ(last.document_list, -1);
    EXPECT_EQ(win::GetWindowText(last.page_counter), "1 of 2");

    set_display_prefs(0);
    // Without APPEND a new display replaces what is open: the two windows from above give way to
    // one.
    ASSERT_EQ(TasDisplayList(documents, 2, nullptr), 1);
    EXPECT_EQ(page_window_count(), 1);
    PageState& state = active();
    EXPECT_EQ(state.document_count, 2);
    // A document shown through a document list brings all its pages, so the first one counts 4,
    // its text page included.
    EXPECT_EQ(state.page_count, 4);
    EXPECT_TRUE(win::IsWindowVisible(state.document_slider));
    EXPECT_EQ(win::GetWindowText(state.document_counter), "1 of 2");
    EXPECT_EQ(win::GetWindowText(state.page_counter), "1 of 4");
    EXPECT_EQ(win::GetWindowText(state.page_caption), "p1");
    // The next document brings its own pages.
    win::SendMessage(state.page_window, win::WM_COMMAND, 40050, 0);
    // Command 40050 moves to the next document, and the page slider starts again at 1 with that
    // document's own count.
    EXPECT_EQ(win::GetWindowText(state.document_counter), "2 of 2");
    EXPECT_EQ(win::GetWindowText(state.page_counter), "1 of 2");
    EXPECT_EQ(win::GetWindowText(state.page_window), document_page_title(second.doc_docid.view(), second.doc_docseq, 1, 0x10));
    EXPECT_EQ(win::GetWindowText(state.page_caption), "p1 (Front)");
    // The page slider captions each page with its side.
    ui.scroll(state.page_slider, win::SB_THUMBTRACK, 2);
    ui.pump();
    EXPECT_EQ(win::GetWindowText(state.page_caption), "p2 (Back)");
    // Released on 1, the page that is already shown, so the command below starts from the front
    // side and not from the dragged position.
    ui.scroll(state.page_slider, win::SB_THUMBPOSITION, 1);
    ui.pump();
    // Its first page is a front side whose back follows.
    win::SendMessage(state.page_window, win::WM_COMMAND, 40053, 0);
    EXPECT_EQ(win::GetWindowText(state.page_window), document_page_title(second.doc_docid.view(), second.doc_docseq, 2, 0x20));
    // This list belongs to the test; closing it is left to the caller and not done by the display.
    SpiListClose(documents);
}

TEST_F(ShowPages, AppendKeepsWindowsAndScanTitlesRefillOne)
{
    set_display_prefs(APPEND);
    // With neither a file nor a title the call clears the display, and it still returns 1.
    ASSERT_EQ(TasDisplayFile(nullptr, nullptr), 1); // a reset
    const IFile one = page_file(pages[0]);
    const IFile two = page_file(pages[1]);
    ASSERT_EQ(TasDisplayFile(&one, nullptr), 1);
    ASSERT_EQ(TasDisplayFile(&two, nullptr), 1);
    EXPECT_EQ(page_window_count(), 2);

    set_display_prefs(MULTIWIN);
    // A title that begins with "Scan" refills the active window even under MULTIWIN, so the count
    // stays at 2 and a batch of scans does not open a window for each page.
    ASSERT_EQ(TasDisplayFile(&one, "Scanned batch"), 1);
    EXPECT_EQ(page_window_count(), 2);
    EXPECT_EQ(win::GetWindowText(active().page_window), "Scanned batch");
    // Without the "Scan" title MULTIWIN opens a new window, replacing the others.
    ASSERT_EQ(TasDisplayFile(&two, nullptr), 1);
    // The fresh window replaces both older ones, since APPEND is no longer set.
    EXPECT_EQ(page_window_count(), 1);
    EXPECT_EQ(win::GetWindowText(active().page_window), title(first, 2));
}

TEST_F(ShowPages, AWalkStopsAtAHundredWindowsOrWhenCancelled)
{
    set_display_prefs(MULTIWIN);
    // Lists opened from here on are kept in the client, so the files need no document on the
    // server. The switch is put back once the list is filled, and the list itself stays usable.
    SpiSetLocalList(1);
    std::int16_t list = -1;
    ASSERT_EQ(SpiListOpen(LIST_FILES, list, 0, -1, 0), 0u);
    const IFile page = local_file("page.tif", 'T', tiff_pages[0]);
    for (int i = 0; i < 120; ++i) {
        // An entry takes two steps: the record is added as raw bytes, and then the file path is
        // set at its position. All 120 entries point to the same file.
        ASSERT_EQ(SpiListAdd(list, std::as_bytes(std::span(&page, 1))), 0u);
        ASSERT_EQ(SpiListSetFile(list, i, page.path.str()), 0u);
    }
    SpiSetLocalList(0);
    // The answer has to be queued beforehand, because the box opens and waits inside the call
    // below.
    ui.answer_message_box(win::IDOK);
    // Running into the limit still counts as success: 100 of the 120 entries are shown, the box
    // appears once, and the result is 1.
    EXPECT_EQ(TasDisplayList(list, 1, nullptr), 1);
    EXPECT_EQ(page_window_count(), 100);
    EXPECT_EQ(boxes(), std::vector<std::string> {"Too many windows open."});
    EXPECT_TRUE(fs::exists(page.path.str())); // used in place, never deleted

    // Cancel in the wait box ends the walk after the first window.
    KelInitTrap([](ErrorWord word, std::string&) {
        // Word 251 reports that work is going on. Answering it with 252 stands for a press of
        // Cancel, while other words pass through unchanged.
        return KelErrNo(word) == 251 ? show_word(252) : word;
    });
    // The first walk has left its own polling state behind; clearing it lets the second walk ask
    // from the beginning.
    cancel_polling_reset();
    ASSERT_EQ(TasDisplayList(list, 1, nullptr), 1);
    // One window has replaced the hundred, since the second walk cleared them before it was
    // cancelled.
    EXPECT_EQ(page_window_count(), 1);
    SpiListClose(list);
}

TEST_F(ShowPages, NothingHappensInsideAServerCallBack)
{
    const IFile one = page_file(pages[0]);
    ASSERT_EQ(TasDisplayFile(&one, nullptr), 1);
    // The list is opened before the call back, so that the list calls inside it are refused for
    // where they are made and not for want of a list.
    const std::int16_t list = page_list(first, {0, 1});
    kelsvr::RequestScript script;
    // The server sends this word before it answers SvrGetEnv, so the trap below runs while that
    // request is still under way.
    script.call_backs.push_back({show_word(251), "working"});
    test_server->server().script(SvrGetEnv, script);
    std::vector<int> answers;
    KelInitTrap([&](ErrorWord word, std::string&) {
        answers.push_back(TasDisplayFile(&one, nullptr));
        answers.push_back(TasDisplayFileShowMatches(&one, nullptr));
        answers.push_back(TasDisplayList(list, 2, nullptr));
        answers.push_back(TasDisplayListShowMatches(list, 2, nullptr));
        answers.push_back(TasDisplaySetPageNo(1));
        // This is the clearing call that returns 1 at other times; during a call back it is
        // refused as well.
        answers.push_back(TasDisplayFile(nullptr, nullptr));
        return word;
    });
    std::string name = "KELBASE_HOST", host = "127.0.0.1";
    std::optional<std::string> value;
    // The value is of no interest. The request is there to make the server call back.
    api_send(KelGetServerKel(), SvrGetEnv, {&host, &name, &value});
    // Exactly six zeros prove two things: every display call was turned away, and the trap ran
    // once.
    EXPECT_EQ(answers, (std::vector<int> {0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(page_window_count(), 1);
    // The one fetch is from the page opened at the start, so the refused calls did not reach the
    // server for a page.
    EXPECT_EQ(count(SvrGetPageFile), 1);
}

TEST_F(ShowPages, RefusedFetchesAndUnknownFormsCloseTheWindow)
{
    kelsvr::RequestScript refuse;
    // From here the server answers each request for a page file with error 213.
    refuse.error = show_word(213);
    test_server->server().script(SvrGetPageFile, refuse);
    const IFile one = page_file(pages[0]);
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(TasDisplayFile(&one, nullptr), 0);
    EXPECT_EQ(page_window_count(), 0);
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    // Without message files the key itself is shown.
    EXPECT_EQ(boxes(), std::vector<std::string> {"CANNOT_DECOMPRESS"});
    // A page that could not be fetched was not seen, so it leaves no audit entry.
    EXPECT_EQ(count(SvrAuditEntry), 0);
    // An empty script lets the server answer page requests normally again.
    test_server->server().script(SvrGetPageFile, {});
    test_server->server().trace().clear();

    image_t formatted;
    {
        auto cabinet = test_server->cabinet("CAB1");
        // A page of type F needs a form before it can be drawn, and this cabinet offers none for
        // it.
        formatted = cabinet->add_page_file(second, 'F', "report data\n", 3, 0, 77);
    }
    const IFile cold = page_file(formatted);
    ui.answer_message_box(win::IDOK);
    EXPECT_EQ(TasDisplayFile(&cold, nullptr), 0);
    EXPECT_EQ(page_window_count(), 0);
    // The first box is still in the list from the refused fetch above.
    EXPECT_EQ(boxes(), (std::vector<std::string> {"CANNOT_DECOMPRESS", "NO_FORM"}));
    EXPECT_EQ(count(SvrGetFormNames), 1);
    // The form is looked up first. As that fails, the page data is not asked for.
    EXPECT_EQ(count(SvrGetPageFile), 0);
}

TEST_F(ShowPages, TypeLettersChooseTheView)
{
    struct Case {
        char type;
        std::string contents;
        int result;
        std::int32_t view;
        char shown_as;
    };
    // Each row gives the letter of the file, its contents, the result, the view, and the letter
    // that TasDisplayGetValue(6) reports. Two letters change on the way: O is shown as A, and S as
    // T.
    const Case cases[] = {
        {'O', "plain text\n", 1, view_text, 'A'},
        {'S', tiff_pages[0], 1, view_graphics, 'T'},
        {'T', tiff_pages[1], 1, view_graphics, 'T'},
        {'A', "\x1b%line0 header\nshown text\n", 1, view_text, 'A'},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.type));
        const IFile file = local_file(std::string("page_") + c.type, c.type, c.contents);
        EXPECT_EQ(TasDisplayFile(&file, nullptr), c.result);
        EXPECT_EQ(active().view_kind, c.view);
        EXPECT_EQ(TasDisplayGetValue(6), c.shown_as);
        // Paths of up to 40 characters appear whole in the title, and longer ones go through
        // local_file_title. The length of the temporary folder decides which applies, so both are
        // allowed for.
        EXPECT_EQ(win::GetWindowText(active().page_window), file.path.str().size() < 41
                ? file.path.str()
                : local_file_title(file.path.view()));
        EXPECT_TRUE(fs::exists(file.path.str()));
    }
    // The header line of a print file is not shown.
    EXPECT_EQ(win::GetWindowText(active().text_view), "shown text\r\n");
    // A text file that is missing shows an empty view.
    IFile missing = local_file("gone.txt", 'O', "was here");
    // The record is made first and the file removed afterwards, so the path is well formed but
    // leads to nothing. That is not an error: the call returns 1.
    fs::remove(missing.path.str());
    EXPECT_EQ(TasDisplayFile(&missing, nullptr), 1);
    EXPECT_EQ(win::GetWindowText(active().text_view), "");
    const IFile unknown = local_file("page_x", 'X', "?");
    // A letter without a view is refused, unlike a missing text file.
    EXPECT_EQ(TasDisplayFile(&unknown, nullptr), 0);
    // The text page of the document opens the text view with the search toolbar.
    const IFile text = page_file(pages[3]);
    ASSERT_EQ(TasDisplayFile(&text, nullptr), 1);
    EXPECT_EQ(TasDisplayGetValue(2), 1);
    EXPECT_EQ(display_menu_state(), 2);
    EXPECT_TRUE(win::IsWindowVisible(display_search_toolbar()));
    EXPECT_TRUE(win::IsWindowVisible(active().text_view));
    // The two views share the window, and one of them is visible at a time.
    EXPECT_FALSE(win::IsWindowVisible(active().graphics_view));
}

TEST_F(ShowPages, CopyDataFromAnotherProcessShowsItsSelectedPages)
{
    // Number 1: one local TIFF page.
    const IFile page = local_file("handed.tif", 'T', tiff_pages[0]);
    // The number in the first field is the count of records that follow, and the size has to be
    // that count times the size of one record.
    win::COPYDATASTRUCT data {1, sizeof page, &page};
    win::SendMessage(frame, win::WM_COPYDATA, 0, win::to_lparam(&data));
    EXPECT_EQ(page_window_count(), 1);
    EXPECT_EQ(TasDisplayGetValue(6), 'T');

    // A mapped COLD page of page 0: one window with a slider over the form's pages.
    fs::create_directories(dir.path() / "forms");
    // The two form feeds split the drawing into three pages with one box each, which is where the
    // page count of 3 below comes from.
    std::ofstream(dir.str("forms/three.frm"))
        << "formtype(\"Page\", \"\")\nply(\"Page#1\", , 0.5, 10, 0, \"\", \"\")\n"
           "box(1, 1, 1, 1, \"s100\")\nformfeed()\nbox(2, 2, 1, 1, \"s100\")\nformfeed()\n"
           "box(3, 3, 1, 1, \"s100\")\n";
    IFile mapped;
    // The page number is left at 0, which asks for the whole form and not for one page of it.
    mapped.selected = 1;
    mapped.page_type = 'M'; // a form drawn without data
    mapped.form_group = dir.str("forms");
    mapped.form_name = "three.frm";
    win::COPYDATASTRUCT cold {1, sizeof mapped, &mapped};
    win::SendMessage(frame, win::WM_COPYDATA, 0, win::to_lparam(&cold));
    EXPECT_EQ(page_window_count(), 1);
    EXPECT_EQ(TasDisplayGetValue(6), 'M');
    EXPECT_EQ(active().page_count, 3);
    EXPECT_EQ(win::GetWindowText(active().page_counter), "1 of 3");
    // For a form the slider moves cold_page, counted from 1, instead of moving to another file.
    EXPECT_EQ(active().cold_page, 1);
    ASSERT_EQ(TasDisplaySetPageNo(3), 1);
    EXPECT_EQ(active().cold_page, 3);

    // Three records, two selected, in the temporary folder: the two are shown and kept.
    SpiSetLocalList(1);
    std::vector<IFile> records;
    for (int i = 0; i < 3; ++i) {
        IFile record = local_file("tmp/~handed" + std::to_string(i) + ".tif", 'T', tiff_pages[static_cast<std::size_t>(i)]);
        // The middle record is left unselected, so the slider has two stops: the first is record 0
        // and the second is record 2.
        record.selected = i == 1 ? 0 : 1;
        records.push_back(record);
    }
    win::COPYDATASTRUCT three {3, static_cast<win::DWORD>(records.size() * sizeof(IFile)), records.data()};
    win::SendMessage(frame, win::WM_COPYDATA, 0, win::to_lparam(&three));
    EXPECT_EQ(page_window_count(), 1);
    PageState& state = active();
    EXPECT_EQ(win::GetWindowText(state.page_counter), "1 of 2");
    EXPECT_EQ(read_file(state.local_file), tiff_pages[0]);
    ASSERT_EQ(TasDisplaySetPageNo(2), 1);
    // The second stop shows the third file, which proves that the unselected record was skipped
    // and not just shown later.
    EXPECT_EQ(read_file(active().local_file), tiff_pages[2]);
    // Closing a window deletes a page copy that the client fetched itself. These files were handed
    // over by someone else, so they must survive although they lie in the temporary folder.
    TasResetDisplay();
    for (const IFile& record : records)
        EXPECT_TRUE(fs::exists(record.path.str())) << record.path.str();

    // A block of the wrong size is ignored.
    win::COPYDATASTRUCT broken {2, sizeof page, &page};
    win::SendMessage(frame, win::WM_COPYDATA, 0, win::to_lparam(&broken));
    // The reset above had closed the windows, and the ignored block opened none.
    EXPECT_EQ(page_window_count(), 0);

    // Number 0 closes the frame (here owned: it is hidden).
    win::COPYDATASTRUCT close {0, 0, nullptr};
    win::SendMessage(frame, win::WM_COPYDATA, 0, win::to_lparam(&close));
    ui.pump();
    // The owner window is still there, so the frame is hidden rather than destroyed.
    EXPECT_FALSE(display_frame_shown());
    SpiSetLocalList(0);
}

TEST_F(ShowPages, HitsOfTheLastContentSearchAreMarked)
{
    image_t text_page;
    {
        auto cabinet = test_server->cabinet("CAB1");
        // The header line takes 6 bytes: the escape character, the percent sign, "hdr" and the
        // newline. The first "ink" therefore starts at 6 and the second, ten characters on, at 16.
        const std::string text = "\x1b%hdr\nink here, ink there\n";
        text_page = cabinet->add_page_file(second, 'A', text, 5, 0, 0, text);
    }
    std::string none;
    std::string term = "ink";
    // The search has to come before the display, because the marks are taken from the hits of the
    // last content search.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrDocumentSearch,
                  {char(0), &none, &none, &none, &none, &none, &term, 0, 0, 0, 0, std::int16_t(-1),
                      std::int16_t(-1), std::int16_t(-1)}),
        0u);
    const IFile file = page_file(text_page);
    ASSERT_EQ(TasDisplayFileShowMatches(&file, nullptr), 1);
    EXPECT_EQ(TasDisplayGetValue(15), 1);
    const PageState& state = active();
    ASSERT_EQ(state.matches.size(), 2u);
    // Found at 6 and 16 of the stored text; shown without the 6 bytes of its header line.
    EXPECT_EQ(state.matches[0].start, 6);
    // Display positions are counted in the text without its header: 6 - 6 = 0 here, and 16 - 6 =
    // 10 for the second hit.
    EXPECT_EQ(state.matches[0].display_start, 0);
    EXPECT_EQ(state.matches[1].start, 16);
    EXPECT_EQ(state.matches[1].display_start, 10);
    // Dropping the header moves a hit but does not change its length.
    EXPECT_EQ(state.matches[0].end - state.matches[0].start, state.matches[0].display_end - state.matches[0].display_start);
    EXPECT_EQ(win::GetWindowText(win::GetDlgItem(display_search_toolbar(), 93)), "(Page Contents Result)");
    EXPECT_EQ(count(SvrPageHits), 1);

    // Without asking for them no hits are fetched.
    ASSERT_EQ(TasDisplayFile(&file, nullptr), 1);
    EXPECT_TRUE(active().matches.empty());
    EXPECT_EQ(TasDisplayGetValue(15), 0);
    // The count is still 1, from the first display.
    EXPECT_EQ(count(SvrPageHits), 1);
}

// Builds a link on a page from the words of its command and the rectangle that reacts to a click.
AnchorLink show_search_link(std::vector<std::string> words, win::RECT place)
{
    // The words must outlive this function, since the command's arguments may refer to them. A
    // deque leaves its earlier elements in place when it grows at the end, so links built before
    // stay valid; a vector could move them.
    static std::deque<std::string> kept;
    CFD command;
    command.argument_count = static_cast<std::int32_t>(words.size());
    for (std::size_t i = 0; i < words.size(); ++i)
        command.arguments[i] = kept.emplace_back(words[i]);
    AnchorLink link;
    link.command = OwnedCommand(command);
    link.left = place.left;
    link.top = place.top;
    link.right = place.right;
    link.bottom = place.bottom;
    return link;
}

// Three links are placed on one page: one to a document that exists, one to an id that finds
// nothing, and one that is not a search at all.
TEST_F(ShowPages, SearchLinksOpenTheirPagesOnTheRightHalf)
{
    set_display_prefs(SHOWLINK);
    const IFile one = page_file(pages[0]);
    ASSERT_EQ(TasDisplayFile(&one, nullptr), 1);
    const win::HWND linked_from = active_page_window();
    PageState& state = active();
    ASSERT_TRUE(state.anchor_links);
    // The document id is the fifth word of a search link; the words left empty do not narrow the
    // search.
    const std::string wanted(second.doc_docid.view());
    state.anchor_links->push_back(show_search_link({"anchor", "search", "x", "", wanted, "", "", "", "", "", "", "", ""},
        {10, 10, 50, 20}));
    state.anchor_links->push_back(show_search_link({"anchor", "search", "x", "", "NOSUCHDOC", "", "", "", "", "", "", "", ""},
        {10, 30, 50, 40}));
    state.anchor_links->push_back(show_search_link({"anchor", "goto", "x"}, {10, 50, 50, 60}));
    // The counts below are meant to cover the requests made by the links, not those of opening the
    // page.
    test_server->server().trace().clear();

    // Outside every link nothing happens.
    activate_page_link(state.graphics_view, 100, 100);
    EXPECT_EQ(count(SvrListOpen), 0);

    activate_page_link(state.graphics_view, 50, 20); // the bounds count as inside
    EXPECT_EQ(count(SvrDocumentSearch), 1);
    EXPECT_EQ(page_window_count(), 2);
    // The link's two lists are closed; the new window keeps its own copy of the pages.
    EXPECT_EQ(count(SvrListOpen), 3);
    EXPECT_EQ(count(SvrListClose), 2);
    EXPECT_FALSE(following_link());
    win::RECT client, left_half;
    win::GetClientRect(display_mdi_client(), &client);
    win::GetWindowRect(linked_from, &left_half);
    // The window that holds the link moves to the left half to make room for the page it opened.
    EXPECT_EQ(left_half.width(), client.right / 2);
    EXPECT_TRUE(boxes().empty());

    ui.answer_message_box(win::IDOK);
    activate_page_link(state.graphics_view, 20, 35);
    EXPECT_EQ(boxes(), std::vector<std::string> {"No image associated with this link."});
    // The search that finds nothing opens two more lists and closes both: 3 + 2 = 5 opened, 2 + 2
    // = 4 closed. No window is added.
    EXPECT_EQ(count(SvrListOpen), 5);
    EXPECT_EQ(count(SvrListClose), 4);
    EXPECT_EQ(page_window_count(), 2);

    ui.answer_message_box(win::IDOK);
    // This click lands on the "goto" link, which is turned down before any list is opened, so the
    // count stays at 5.
    activate_page_link(state.graphics_view, 20, 55);
    EXPECT_EQ(boxes().back(), "No search info associated with this link.");
    EXPECT_EQ(count(SvrListOpen), 5);
}

// A 300 dpi Group 4 letter page with a black bar, shown through the Qt view: the picture
// has the frame's size and is dark where the bar is.
TEST(DisplayWindow, ScreenshotShowsTiffPage)
{
    reset_show_client();
    TempDir dir;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Qt reads the platform name when the application object is made, so it has to be set before
    // this call.
    ASSERT_TRUE(win::ensure_widget_application());
    win::TestDriver ui;
    win::QtView view(&ui);
    fs::create_directories(dir.path() / "tmp");
    zun_putenv("KELTMP=" + dir.str("tmp"));
    zun_putenv("LOGFILE=" + dir.str("log.txt"));
    zun_putenv("XDG_CONFIG_HOME=" + dir.str("config"));
    profile_folders_reset();
    // The bar: 1 to 7.5 inches across, 5 to 6 inches down.
    Bitmap letter(2550, 3300);
    // At 300 dots per inch, 1 to 7.5 inches are columns 300 to 2250, and 5 to 6 inches are rows
    // 1500 to 1800. The upper bounds are left out.
    for (int y = 1500; y < 1800; ++y)
        for (int x = 300; x < 2250; ++x)
            letter.set(x, y);
    PageOptions options;
    options.x_resolution = 300;
    options.y_resolution = 300;
    write_bilevel(dir.str("letter.tif"), {letter}, options);

    const win::HWND frame = TasCreateDisplay(nullptr, nullptr, "TRELM.INI", nullptr, 1);
    ASSERT_NE(frame, nullptr);
    // A new page window starts from the default state, so the zoom must be set before the page is
    // opened.
    default_page_state().zoom = -1; // fit in the window
    IFile page;
    page.page_type = 'T';
    page.path = dir.str("letter.tif");
    ASSERT_EQ(TasDisplayFile(&page, nullptr), 1);
    PageState& state = *page_state_of(active_page_window());
    // Brings the Qt widgets up to date with the windows before the picture is taken.
    view.sync();
    const std::string path = std::string(KELORA_BINARY_DIR) + "/client/viewer/display_window_tiff_page.png";
    ui.screenshot(frame, path);
    QImage shot(QString::fromStdString(path));
    ASSERT_FALSE(shot.isNull());
    win::RECT outer;
    win::GetWindowRect(frame, &outer);
    EXPECT_EQ(shot.width(), outer.width());
    EXPECT_EQ(shot.height(), outer.height());

    // Where the view's page pixels land in the picture.
    win::RECT graphics;
    win::GetWindowRect(state.graphics_view, &graphics);
    // The page fits when the smaller of the two ratios is used. In a view of 1275 by 1100 these
    // are 0.5 and 0.333, so the height decides and the whole page stays visible.
    const double scale = std::min(state.client_width / 2550.0, state.client_height / 3300.0);
    ASSERT_GT(scale, 0.0);
    // Gives the share of dark points in a rectangle stated in page pixels. Each point is scaled
    // and then shifted by the place of the view inside the frame: at a scale of 0.25, page column
    // 400 lies 100 pixels to the right of the view's left edge.
    auto dark_share = [&](int from_x, int to_x, int from_y, int to_y) {
        int dark = 0, all = 0;
        for (int y = from_y; y < to_y; ++y)
            for (int x = from_x; x < to_x; ++x) {
                const int px = graphics.left - outer.left + static_cast<int>(x * scale);
                const int py = graphics.top - outer.top + static_cast<int>(y * scale);
                // Points that fall outside the picture count neither as dark nor as light.
                if (px < 0 || py < 0 || px >= shot.width() || py >= shot.height())
                    continue;
                ++all;
                dark += qGray(shot.pixel(px, py)) < 96 ? 1 : 0;
            }
        // With no point inside the picture the share is 0, which avoids a division by zero and
        // makes the check of the bar fail.
        return all ? static_cast<double>(dark) / all : 0.0;
    };
    // The probe stays 100 page pixels inside the bar at the sides and 50 at the top and bottom, so
    // that edges blurred by scaling do not spoil the share.
    EXPECT_GT(dark_share(400, 2150, 1550, 1750), 0.9);
    // Same columns but above the bar, where the page is white. Without this check an all-black
    // picture would pass.
    EXPECT_LT(dark_share(400, 2150, 600, 1300), 0.1);
    // The frame is taken down while the modules it uses still have their state; the resets follow.
    TasDestroyDisplay();
    reset_show_client();
    log_reset();
}

} // namespace
