// Editing annotations with the mouse and the keyboard, driven as a user would through a
// view that calls the registered hooks the way the graphics view does, against the main
// server stand-in.
#include "client/viewer/annotation/annotation.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/debug_level.h"
#include "api/core/requests/server_handle.h"
#include "api/core/requests/trap_slot.h"
#include "api/core/services/dates.h"
#include "api/core/services/host_address.h"
#include "api/core/wire/user_tables.h"
#include "api/core/wire/wire_types.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "client/lib/tasutil/login_state.h"
#include "client/lib/taswcf/prompts.h"
#include "client/viewer/annotation/annotation_dialogs.h"
#include "client/viewer/annotation/annotation_ids.h"
#include "client/viewer/annotation/annotation_records.h"
#include "client/viewer/annotation/annotation_toolbar.h"
#include "client/viewer/display/display_prefs.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/raster/device_resolution.h"
#include "outside/kelsvr/testing/test_server.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/gdi/surface_test_driver.h"
#include "platform/win/gdi/surfaces.h"
#include "platform/win/message.h"
#include "platform/win/window.h"
#include "testing/temp_dir.h"

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

// The error number goes into the upper 16 bits of the word and the lower half stays zero, so 110
// becomes 110 * 65536 = 7208960.
ErrorWord annotation_mouse_word(int number)
{
    return static_cast<ErrorWord>(number) << 16;
}

// The axis is ignored, so both directions get the same resolution. Read as pixels over
// millimetres, 254 mm are 10 inches and 960 / 10 gives the 96 per inch of the name.
ScreenExtent screen_of_96(ScreenAxis)
{
    return {960, 254};
}

// The client keeps its handles, settings and login in process-wide state, so this runs both before
// and after a test: what one test leaves behind must not reach the next.
void annotation_mouse_reset_client()
{
    server_handles_reset();
    api_send_reset();
    trap_slot_reset();
    wire_types_reset();
    table_registry_reset();
    host_address_reset();
    env_overlay_reset();
    errors_reset();
    dates_reset();
    KelDebugLevelSet(0);
    prompts_reset();
    login_state_reset();
    device_resolution_reset();
}

// What the graphics view holds: its scroll position, whether it is in annotation mode, and
// the device context kept from a button-down to the button-up.
struct ViewState {
    int scroll_x = 0;
    int scroll_y = 0;
    bool annotating = true;
    // Valid only while the view has the mouse capture; null otherwise.
    win::HDC capture_dc = nullptr;
    std::vector<win::RECT> paints; // the update rectangle of every paint
};

// A window procedure is a plain function without access to the fixture, so the state it shares
// with the tests lives here. SetUp replaces it for every test.
ViewState view_state;

// The cast to short keeps the sign. With the mouse captured a drag can leave the view to the left
// or above, and then a low word of 0xFFFB must read as -5, not as 65531.
int x_of(win::LPARAM l)
{
    return static_cast<short>(win::LOWORD(static_cast<win::DWORD>(l)));
}

int y_of(win::LPARAM l)
{
    return static_cast<short>(win::HIWORD(static_cast<win::DWORD>(l)));
}

// Turns window messages into hook calls, adding the scroll position so that the hooks can work out
// page coordinates. Messages that are not handled here, and keys the hook declines, go on to
// DefWindowProc.
win::LRESULT view_procedure(win::HWND view, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    const AnnotationHooks* hooks = registered_annotation_hooks();
    ViewState& v = view_state;
    switch (message) {
    case win::WM_LBUTTONDOWN:
        if (v.annotating) {
            // The capture does two jobs: it keeps mouse messages coming when the pointer leaves
            // the view, and the move and button-up cases below take it as the sign that a drag is
            // under way.
            win::SetCapture(view);
            v.capture_dc = win::GetDC(view);
            hooks->button_down(view, v.capture_dc, v.scroll_x, v.scroll_y, x_of(lParam), y_of(lParam));
        }
        return 0;
    case win::WM_MOUSEMOVE:
        if (v.annotating && win::GetCapture() == view)
            hooks->mouse_move(view, v.capture_dc, v.scroll_x, v.scroll_y, x_of(lParam), y_of(lParam));
        return 0;
    case win::WM_LBUTTONUP:
        // Only the capture is asked for, not the mode, so a drag once begun is always ended and
        // its device context released. The button-up that follows a double click finds no capture
        // and does nothing.
        if (win::GetCapture() == view) {
            hooks->button_up(view, v.capture_dc, v.scroll_x, v.scroll_y, x_of(lParam), y_of(lParam));
            win::ReleaseDC(view, v.capture_dc);
            v.capture_dc = nullptr;
            win::ReleaseCapture();
        }
        return 0;
    case win::WM_LBUTTONDBLCLK:
        // The last argument tells the hook the mode: 0 while annotating, 1 while only viewing.
        hooks->double_click(view, v.scroll_x, v.scroll_y, x_of(lParam), y_of(lParam), v.annotating ? 0 : 1);
        return 0;
    case win::WM_KEYDOWN:
        if (hooks->key_down(view, static_cast<int>(wParam), v.scroll_x, v.scroll_y))
            return 0;
        break;
    case win::WM_PAINT: {
        win::PAINTSTRUCT paint;
        const win::HDC dc = win::BeginPaint(view, &paint);
        // Tests compare these rectangles exactly, which shows how much of the view an edit made
        // invalid.
        v.paints.push_back(paint.rcPaint);
        // White over the full 400 x 300 of the view, clipped by BeginPaint to the update area. The
        // tests that count black or changed pixels depend on this plain ground.
        win::PatBlt(dc, 0, 0, 400, 300, win::WHITENESS);
        hooks->paint(view, dc, v.scroll_x, v.scroll_y, paint.rcPaint, 0, -1, 0);
        win::EndPaint(view, &paint);
        return 0;
    }
    default:
        break;
    }
    return win::DefWindowProc(view, message, wParam, lParam);
}

class AnnotationMouse : public ::testing::Test {
protected:
    // Builds the whole chain a user would have: server, login, open cabinet, view, toolbar and an
    // active page. The order matters, since later steps use what earlier ones set up.
    void SetUp() override
    {
        annotation_mouse_reset_client();
        // Screen and device both have 96 pixels per inch and the scale is 1, so without scrolling
        // a page pixel is a view pixel and expected rectangles can be written in mouse
        // coordinates.
        set_screen_measure(screen_of_96);
        set_device_dpi(96, 96);
        set_draw_scale(1.0);
        fs::create_directories(dir.path() / "tmp");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("LOGFILE=" + dir.str("log.txt"));
        test_server = std::make_unique<kelsvr::testing::TestServer>(dir.str("root"), "");
        ASSERT_EQ(test_server->start(), "");
        // The port is read from the running server, so this has to come after start and before the
        // first request.
        zun_putenv("KELSVR_PORT=" + std::to_string(test_server->port()));
        seed = kelsvr::testing::seed_standard(*test_server);
        std::string host = "127.0.0.1", product = "tests", user = "admin", password = "sesame";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrLogin, {&host, &product, &user, &password, 0}), 0u);
        IloginSetUserPassword("admin", "sesame");
        cabinet.cab_cabid = "CAB1";
        ASSERT_EQ(api_send(KelGetServerKel(), SvrOpenCab, {&cabinet}), 0u);
        // A fixed clock, 09:07:42 on the given day, keeps the results independent of when the test
        // runs.
        dates_fix_clock(KelStrToDate("03/04/2025", "MM/DD/YYYY"), 9 * 3600 + 7 * 60 + 42);

        win::WNDCLASS view_class;
        // Windows sends WM_LBUTTONDBLCLK only to windows whose class has this style; without it a
        // second press is another WM_LBUTTONDOWN.
        view_class.style = win::CS_DBLCLKS;
        view_class.lpfnWndProc = view_procedure;
        view_class.lpszClassName = "AnnotationTestView";
        win::RegisterClass(view_class);
        // Cleared before the window exists, because creating it can already send messages to
        // view_procedure.
        view_state = ViewState {};
        // A popup without border or caption, so its client area is the full 400 x 300 and starts
        // at the screen's origin.
        view = win::CreateWindowEx(0, "AnnotationTestView", "", win::WS_POPUP | win::WS_VISIBLE, 0, 0, 400, 300,
            nullptr, nullptr, nullptr, nullptr);

        // The toolbar is never made visible. It is there so that its controls can be found by
        // their ids and hold the current colour, checkmark, text size and stamp.
        toolbar = win::CreateWindowEx(0, "STATIC", "toolbar", win::WS_POPUP, 0, 0, 400, 40, nullptr, nullptr,
            nullptr, nullptr);
        const win::DWORD owner_drawn
            = win::WS_CHILD | win::CBS_DROPDOWNLIST | win::CBS_OWNERDRAWFIXED | win::WS_VSCROLL;
        fill_colour_list(win::CreateWindowEx(0, "COMBOBOX", "", owner_drawn, 0, 0, 60, 200, toolbar,
            win::control_id(toolbar_colour_list), nullptr, nullptr));
        fill_checkmark_list(win::CreateWindowEx(0, "COMBOBOX", "", owner_drawn, 60, 0, 60, 200, toolbar,
            win::control_id(toolbar_checkmark_list), nullptr, nullptr));
        win::CreateWindowEx(0, "EDIT", "14", win::WS_CHILD, 120, 0, 30, 20, toolbar,
            win::control_id(toolbar_text_size), nullptr, nullptr);
        stamps = win::CreateWindowEx(0, "COMBOBOX", "", win::WS_CHILD | win::CBS_DROPDOWNLIST, 160, 0, 100, 200,
            toolbar, win::control_id(toolbar_stamp_list), nullptr, nullptr);
        set_annotation_toolbar(toolbar);
        // Differs from the colour 2 that store() uses, so a drawn record can be told from a
        // prepared one.
        TasAnnSetColor(4); // blue
        win::SendDlgItemMessage(toolbar, toolbar_checkmark_list, win::CB_SETCURSEL, 0);

        // store() and stored() build their keys from this same record, so the tests, the server
        // and the view all speak of one page.
        state.page_record = seed.pages[0];
        state.graphics_view = view;
        set_active_page_state(&state);
        init_annotation();
        // The selection frame is as thick as the system's window frame. Taking the values from the
        // system keeps the expected rectangles right whatever they are.
        fw = win::GetSystemMetrics(win::SM_CXFRAME);
        fh = win::GetSystemMetrics(win::SM_CYFRAME);
    }
    // Undoes SetUp roughly backwards. The tool, the display preferences, the active page and the
    // toolbar are process-wide and would otherwise carry over into the next test.
    void TearDown() override
    {
        set_annotation_tool(annotation_tool_hand);
        set_display_prefs(0);
        free_annotation();
        // The active page is a pointer into this fixture, so it must be dropped before the fixture
        // is destroyed.
        set_active_page_state(nullptr);
        set_annotation_toolbar(nullptr);
        win::DestroyWindow(toolbar);
        // The view has to go before its class: Windows does not unregister a class that still has
        // windows.
        win::DestroyWindow(view);
        win::UnregisterClass("AnnotationTestView", nullptr);
        test_server->stop();
        annotation_mouse_reset_client();
        log_reset();
    }

    // Presses the left button at from, moves through the points and lets go at the last.
    void drag(win::POINT from, std::initializer_list<win::POINT> through)
    {
        ui.mouse(view, win::WM_LBUTTONDOWN, from);
        // Starting with the press point lets an empty list release where the button went down,
        // which is how click() is made.
        win::POINT last = from;
        for (const win::POINT& p : through) {
            ui.mouse(view, win::WM_MOUSEMOVE, p);
            last = p;
        }
        ui.mouse(view, win::WM_LBUTTONUP, last);
        // Lets the messages still waiting, repaints above all, be handled before the test looks at
        // the result.
        ui.pump();
    }

    void click(win::POINT at) { drag(at, {}); }

    // Sends only the second half of a real double click. As no WM_LBUTTONDOWN comes first, the
    // view takes no capture and nothing is selected beforehand.
    void double_click(win::POINT at)
    {
        ui.mouse(view, win::WM_LBUTTONDBLCLK, at);
        ui.mouse(view, win::WM_LBUTTONUP, at);
        ui.pump();
    }

    // The page's records as the server keeps them, with their texts.
    std::vector<std::pair<ann_t, std::string>> stored()
    {
        std::vector<std::pair<ann_t, std::string>> out;
        ann_t record;
        // These three fields name the page whose records are wanted; the requests below then
        // overwrite the same record with what they find.
        record.ann_docid = state.page_record.image_docid.view();
        record.ann_docseq = state.page_record.image_docseq;
        record.ann_page = state.page_record.image_page;
        std::optional<std::string> text;
        // The walk ends at the first answer that is not 0, whether that means the last record was
        // passed or that a request failed.
        for (ErrorWord e = api_send(KelGetServerKel(), SvrRecFirst, {10054, &record, 19, &text}); e == 0;
             e = api_send(KelGetServerKel(), SvrRecNext, {10054, &record, 19, &text})) {
            out.emplace_back(record, text.value_or(""));
            // Emptied so that a record without a text cannot inherit the text of the one before
            // it.
            text.reset();
        }
        return out;
    }

    // Stores a record given in pixels and loads the page's annotations again.
    void store(char kind, int x, int y, int code1, int code2, std::string text = {})
    {
        ann_t record;
        record.ann_docid = state.page_record.image_docid.view();
        record.ann_docseq = state.page_record.image_docseq;
        record.ann_page = state.page_record.image_page;
        record.ann_type = kind;
        record.ann_x = static_cast<std::int16_t>(x);
        record.ann_y = static_cast<std::int16_t>(y);
        record.ann_code1 = static_cast<std::int16_t>(code1);
        record.ann_code2 = static_cast<std::int16_t>(code2);
        record.ann_color = 2;
        // Records are kept in mils, not pixels: at 96 per inch a width of 40 pixels becomes about
        // 417. The conversion follows the device resolution set at the time of the call.
        ann_to_mils(record);
        // The next sequence number is asked for with the record itself, so its page fields must be
        // filled in first.
        record.ann_seq = TasAnnGetNextSeq(record);
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10053, &record, text.empty() ? WireSlot() : WireSlot(&text)}),
            0u);
        // Loading again brings the item into state.annotations, where the mouse can hit it. A
        // failed ASSERT here only leaves this helper, not the test that called it.
        ASSERT_EQ(load_annotation(state.page_record, 0, 0, 0, nullptr, 0), 1);
    }

    // Counts over everything in the server's trace, setup included, so a test compares with a
    // count taken earlier instead of expecting an absolute number.
    int count_requests(int request) const
    {
        int n = 0;
        for (const auto& entry : test_server->server().trace().entries())
            n += entry.request == request;
        return n;
    }

    // The areas painted since the last call.
    std::vector<win::RECT> painted()
    {
        // Without this a repaint still waiting would be missed now and turn up in the next call.
        ui.pump();
        std::vector<win::RECT> out;
        // The swap empties the view's list. Tests also call painted() just to throw away earlier
        // paints before the step they measure.
        out.swap(view_state.paints);
        return out;
    }

    // A log that was never written gives an empty string.
    std::string log_text() const
    {
        std::ifstream in(dir.str("log.txt"), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Declared first and so destroyed last: the server's root, the temporary directory and the log
    // all lie inside it.
    TempDir dir;
    win::SurfaceTestDriver ui;
    std::unique_ptr<kelsvr::testing::TestServer> test_server;
    kelsvr::testing::StandardSeed seed;
    cab_t cabinet;
    win::HWND view = nullptr;
    win::HWND toolbar = nullptr;
    win::HWND stamps = nullptr;
    PageState state;
    // Width and height of the selection frame's bars, set in SetUp.
    int fw = 0;
    int fh = 0;
};

// Each case presses at from, moves to through, then moves to and releases at to. The detour shows
// that the band follows the mouse and that only the release point decides the result.
TEST_F(AnnotationMouse, BoxesAndLinesAreDrawnWithRubberBandsAndEmptyOnesAreNotStored)
{
    struct Case {
        int tool;
        win::POINT from;
        win::POINT through;
        win::POINT to;
        // Applied to both directions. The stored rectangle is the mouse position plus this: 20 +
        // 15 = 35 in the see-through case.
        int scroll;
        char kind; // 0: nothing stored
        win::RECT rectangle; // page pixels
    };
    const Case cases[] = {
        {annotation_tool_opaque_box, {20, 30}, {200, 250}, {120, 80}, 0, 'O', {20, 30, 120, 80}},
        // Drawn from the lower right, on a scrolled page.
        {annotation_tool_see_through_box, {120, 80}, {10, 10}, {20, 30}, 15, 'S', {35, 45, 135, 95}},
        // A line follows the mouse only across: it stays at the height where it was begun.
        {annotation_tool_line, {20, 50}, {80, 10}, {150, 90}, 0, 'U', {20, 49, 150, 51}},
        {annotation_tool_line, {150, 50}, {200, 200}, {40, 120}, 0, 'U', {40, 49, 150, 51}},
        {annotation_tool_opaque_box, {30, 30}, {60, 60}, {30, 90}, 0, 0, {}},
        {annotation_tool_see_through_box, {40, 40}, {90, 90}, {40, 40}, 0, 0, {}},
        {annotation_tool_line, {30, 30}, {30, 200}, {30, 90}, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.tool) + " from " + std::to_string(c.from.x) + "," + std::to_string(c.from.y));
        ASSERT_EQ(load_annotation(state.page_record, 0, 0, 0, nullptr, 0), 1);
        const std::size_t before = stored().size();
        view_state.scroll_x = view_state.scroll_y = c.scroll;
        set_annotation_tool(c.tool);
        // A white view without items.
        win::InvalidateRect(view, nullptr, win::TRUE);
        painted();
        ui.mouse(view, win::WM_LBUTTONDOWN, c.from);
        ui.mouse(view, win::WM_MOUSEMOVE, c.through);
        ui.pump();
        // The rubber band is on the view while the button is down.
        ASSERT_TRUE(ui.surfaces.picture(view));
        // The cases that store nothing have no kind, so the tool has to tell whether a line was
        // being drawn.
        const bool line = c.kind == 'U' || c.tool == annotation_tool_line;
        // The row on which the band is looked for: the starting height for a line, halfway down
        // for a box. The first case gives (30 + 250) / 2 = 140.
        const int row = line ? c.from.y : (c.from.y + c.through.y) / 2;
        // A drag straight down has no width and so no band to count.
        if (c.from.x != c.through.x) {
            const QImage during = *ui.surfaces.picture(view);
            // The band shows black on white. From 20 to 200 the first case counts 180 columns and
            // expects at least 179 of them black.
            int black = 0;
            for (int x = std::min(c.from.x, c.through.x); x < std::max(c.from.x, c.through.x); ++x)
                black += (during.pixel(x, row) & 0xFFFFFF) == 0;
            // A box without an outline leaves out its right edge.
            EXPECT_GE(black, std::abs(c.from.x - c.through.x) - 1);
        }
        ui.mouse(view, win::WM_MOUSEMOVE, c.to);
        ui.mouse(view, win::WM_LBUTTONUP, c.to);
        ui.pump();
        // Whatever the band was, it is gone.
        const QImage after = *ui.surfaces.picture(view);
        for (int x = 0; x < 300; ++x)
            ASSERT_NE(after.pixel(x, row) & 0xFFFFFF, 0u) << x;
        const auto records = stored();
        if (!c.kind) {
            EXPECT_EQ(records.size(), before);
            EXPECT_TRUE(state.annotations.empty());
            // Covers the whole drag, as the list was last emptied before the press: the band is
            // drawn and taken away directly on the view, without asking for a repaint.
            EXPECT_TRUE(painted().empty());
            continue;
        }
        ASSERT_EQ(records.size(), before + 1);
        EXPECT_EQ(records.back().first.ann_type, c.kind);
        EXPECT_EQ(records.back().first.ann_color, 4);
        ASSERT_EQ(state.annotations.size(), 1u);
        EXPECT_EQ(state.annotations[0].rectangle, c.rectangle);
        EXPECT_EQ(state.annotations[0].colour, ann_idx2rgb(4));
        // Its area is painted; a line's widened by the frame.
        const int wx = c.kind == 'U' ? fw : 0;
        const int wy = c.kind == 'U' ? fh : 0;
        // Page coordinates less the scroll position give view coordinates, so the see-through case
        // is painted at {20, 30, 120, 80}. The first line case is painted from 49 - fh to 51 + fh.
        const win::RECT expected {c.rectangle.left - c.scroll - wx, c.rectangle.top - c.scroll - wy,
            c.rectangle.right - c.scroll + wx, c.rectangle.bottom - c.scroll + wy};
        EXPECT_EQ(painted(), std::vector<win::RECT> {expected});
        // What is stored loads back where it was drawn.
        ASSERT_EQ(load_annotation(state.page_record, 0, 0, 0, nullptr, 0), 1);
        ASSERT_EQ(state.annotations.size(), before + 1);
        EXPECT_EQ(state.annotations.back().rectangle, c.rectangle);
        // The record is deleted again so that the next case starts from the same page.
        ann_t record = records.back().first;
        ASSERT_EQ(api_send(KelGetServerKel(), SvrRecDelete, {10053, &record}), 0u);
        new_annotation();
    }
}

TEST_F(AnnotationMouse, TheSelectionFrameIsInvertedRoundTheItemAndGoneWhenDrawnAgain)
{
    const win::HDC dc = win::CreateCompatibleDC(nullptr);
    const win::HBITMAP bitmap = win::CreateBitmap(100, 100, 1, 32, nullptr);
    // Kept to be selected back at the end, since a bitmap cannot be deleted while a device context
    // still holds it.
    const win::HBITMAP previous = win::SelectObject(dc, bitmap);
    win::PatBlt(dc, 0, 0, 100, 100, win::WHITENESS);
    // Counts black pixels, which on the white bitmap are the inverted ones. Right and bottom are
    // exclusive, as in a RECT.
    auto inverted_in = [&](const QImage& image, int left, int top, int right, int bottom) {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                n += (image.pixel(x, y) & 0xFFFFFF) == 0;
        return n;
    };
    struct Case {
        win::RECT r;
        win::RECT outer; // where the frame lies
    };
    const Case cases[] = {
        {{20, 20, 60, 50}, {20, 20, 60, 50}},
        // Thinner than two frame widths: widened on both sides.
        {{30, 10, 32, 60}, {30 - fw, 10, 32 + fw, 60}},
        {{10, 70, 80, 71}, {10, 70 - fh, 80, 71 + fh}},
    };
    for (const Case& c : cases) {
        ann_draw_frame(dc, c.r);
        const QImage image = *win::image_of_dc(dc);
        const win::RECT& o = c.outer;
        // Top and bottom bars run the full width and the side bars only between them, so no corner
        // counts twice. With bars 4 thick, the first case would give 2 * 40 * 4 + 2 * 4 * 22 =
        // 496, of which 248 are inverted.
        const int bars = 2 * (o.right - o.left) * fh + 2 * fw * (o.bottom - o.top - 2 * fh);
        // The checkerboard inverts half of the frame's pixels, and nothing else.
        EXPECT_EQ(inverted_in(image, o.left, o.top, o.right, o.bottom), bars / 2);
        EXPECT_EQ(inverted_in(image, 0, 0, 100, 100), bars / 2);
        // The inside stays untouched, even for the thin items, whose bars would overlap if the
        // frame were not widened.
        EXPECT_EQ(inverted_in(image, o.left + fw, o.top + fh, o.right - fw, o.bottom - fh), 0);
        ann_draw_frame(dc, c.r);
        EXPECT_EQ(inverted_in(*win::image_of_dc(dc), 0, 0, 100, 100), 0);
    }
    // An empty rectangle gets no frame at all, not even a widened one.
    ann_draw_frame(dc, {40, 40, 40, 40});
    EXPECT_EQ(inverted_in(*win::image_of_dc(dc), 0, 0, 100, 100), 0);
    win::SelectObject(dc, previous);
    win::DeleteObject(bitmap);
    win::DeleteDC(dc);
}

TEST_F(AnnotationMouse, DraggingMovesTheItemAndDraggingItBackChangesNothing)
{
    store('O', 40, 40, 40, 30);
    ASSERT_EQ(state.annotations.size(), 1u);
    ASSERT_EQ(state.annotations[0].rectangle, (win::RECT {40, 40, 80, 70}));
    set_annotation_tool(annotation_tool_hand);
    const int updates = count_requests(SvrRecUpdate);
    painted();

    // The item is already coloured, so the frame is found by comparing with this picture and not
    // by looking for black.
    const QImage plain = *ui.surfaces.picture(view);
    ui.mouse(view, win::WM_LBUTTONDOWN, {50, 50});
    ui.pump();
    // Selected: the frame is on the view (every other pixel of its bars inverted), and the
    // view has the keyboard.
    const QImage framed = *ui.surfaces.picture(view);
    int inverted = 0;
    // Row 40 is the frame's top bar, covering the 40 columns from 40 to 79; half of them are
    // inverted. The ten columns on either side must stay as they were.
    for (int x = 30; x < 90; ++x)
        inverted += framed.pixel(x, 40) != plain.pixel(x, 40);
    EXPECT_EQ(inverted, 20);
    EXPECT_EQ(win::GetFocus(), view);
    ui.mouse(view, win::WM_MOUSEMOVE, {100, 120});
    ui.mouse(view, win::WM_MOUSEMOVE, {50, 50});
    ui.mouse(view, win::WM_LBUTTONUP, {50, 50});
    ui.pump();
    // The net movement is zero, so no update goes to the server and nothing is repainted, although
    // the item was away in between.
    EXPECT_EQ(count_requests(SvrRecUpdate), updates);
    EXPECT_TRUE(painted().empty());
    EXPECT_EQ(state.annotations[0].rectangle, (win::RECT {40, 40, 80, 70}));

    drag({50, 50}, {{90, 60}, {70, 90}});
    EXPECT_EQ(count_requests(SvrRecUpdate), updates + 1);
    // Only press and release count: from (50, 50) to (70, 90) is 20 across and 40 down, which
    // takes the corner from (40, 40) to (60, 80).
    EXPECT_EQ(state.annotations[0].rectangle, (win::RECT {60, 80, 100, 110}));
    // One repaint covers both the old and the new place, widened by the frame so that no trace of
    // it remains.
    EXPECT_EQ(painted(), std::vector<win::RECT> {(win::RECT {40 - fw, 40 - fh, 100 + fw, 110 + fh})});
    ASSERT_EQ(load_annotation(state.page_record, 0, 0, 0, nullptr, 0), 1);
    EXPECT_EQ(state.annotations[0].rectangle, (win::RECT {60, 80, 100, 110}));

    // A press beside every item selects nothing; Delete then deletes nothing.
    click({300, 250});
    ui.key(win::VK_DELETE);
    ui.pump();
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(AnnotationMouse, DeleteRemovesTheSelectedRecordOrReportsTheRefusal)
{
    zun_putenv("DEBUG=y");
    errors_reset();
    // Two items, so that the test can see that only the selected one goes.
    store('S', 40, 40, 40, 30);
    store('O', 140, 40, 40, 30);
    set_annotation_tool(annotation_tool_hand);
    click({150, 50});
    kelsvr::RequestScript refuse;
    refuse.error = annotation_mouse_word(110);
    test_server->server().script(SvrRecDelete, refuse);
    // The answer is prepared before the key is pressed, because the message box waits for one
    // inside the key's handling.
    ui.answer_message_box(win::IDOK);
    ui.key(win::VK_DELETE);
    ui.pump();
    // An empty script takes the refusal away, so the next deletion goes through.
    test_server->server().script(SvrRecDelete, {});
    ASSERT_EQ(ui.message_boxes().size(), 1u);
    EXPECT_NE(log_text().find("\"ann\", line 720"), std::string::npos);
    // After a refusal the record and the item on the page both remain, so view and server still
    // agree.
    EXPECT_EQ(stored().size(), 2u);
    EXPECT_EQ(state.annotations.size(), 2u);
    // The lock was let go.
    EXPECT_EQ(api_send(KelGetServerKel(), SvrLock, {}), 0u);
    EXPECT_EQ(api_send(KelGetServerKel(), SvrUnlock, {}), 0u);

    painted();
    // Backspace deletes just as Delete does. No click comes before it: the item stayed selected
    // through the refusal.
    ui.key(win::VK_BACK);
    ui.pump();
    const auto records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].first.ann_type, 'S');
    ASSERT_EQ(state.annotations.size(), 1u);
    EXPECT_EQ(state.annotations[0].kind, 'S');
    // The box at {140, 40, 180, 70} widened by the frame; the other item is not repainted.
    EXPECT_EQ(painted(), std::vector<win::RECT> {(win::RECT {140 - fw, 40 - fh, 180 + fw, 70 + fh})});
    // Deleted once: a second Delete has nothing selected.
    ui.key(win::VK_DELETE);
    ui.pump();
    EXPECT_EQ(stored().size(), 1u);
}

TEST_F(AnnotationMouse, CheckmarksAndNotesAreLaidCentredOnTheMouse)
{
    // A checkmark of shape 2 (32 x 32) at twice the screen's resolution covers 64 x 64.
    set_device_dpi(192, 192);
    win::SendDlgItemMessage(toolbar, toolbar_checkmark_list, win::CB_SETCURSEL, 2);
    set_annotation_tool(annotation_tool_checkmark);
    click({100, 100});
    ASSERT_EQ(state.annotations.size(), 1u);
    EXPECT_EQ(state.annotations[0].kind, 'C');
    EXPECT_EQ(state.annotations[0].shape, 2);
    // 64 pixels centred on 100 run from 68 to 132.
    EXPECT_EQ(state.annotations[0].rectangle, (win::RECT {68, 68, 132, 132}));
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].first.ann_code1, 2);

    // The note sign at the screen's resolution: the note dialog stores it.
    set_device_dpi(96, 96);
    set_annotation_tool(annotation_tool_sticky_note);
    // Queued before the click, since the dialog opens while the click is being handled and needs
    // its answers then.
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_ANNNOTE");
        ui.type(dialog, IDC_NOTE_TEXT, "Call back");
        ui.pick(dialog, IDC_NOTE_COLOR, 3);
        ui.click(dialog, win::IDOK);
    });
    click({200, 150});
    ASSERT_EQ(state.annotations.size(), 2u);
    EXPECT_EQ(state.annotations[1].kind, 'N');
    // The sign covers 64 x 64 here: 200 and 150, each less and plus 32.
    EXPECT_EQ(state.annotations[1].rectangle, (win::RECT {168, 118, 232, 182}));
    EXPECT_EQ(state.annotations[1].colour, ann_idx2rgb(3));
    const auto records = stored();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].second, "Call back");
    // Cancelled: nothing laid.
    ui.then([&] { ui.click(ui.dialog("DIALOG_ANNNOTE"), win::IDCANCEL); });
    click({300, 150});
    EXPECT_EQ(state.annotations.size(), 2u);
}

TEST_F(AnnotationMouse, TheTextToolLaysTheChosenStampOrAsksForTheText)
{
    abva_t row;
    row.abva_class = "ANN_STAMP";
    row.abva_key = "PAID";
    row.abva_value = "Paid in full";
    // Holds the stamp's colour and then its point size; the laid item is checked for 5 and 24
    // below.
    row.abva_value2 = "5 24";
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecAdd, {10000, &row, WireSlot()}), 0u);
    load_annstamp(stamps);
    // A start of -1 makes the search begin at the top of the list.
    win::SendMessage(stamps, win::CB_SELECTSTRING, static_cast<win::WPARAM>(-1),
        reinterpret_cast<win::LPARAM>("PAID"));
    ASSERT_EQ(process_annstamp(stamps), 1);

    // With a stamp: no dialog (the driver has no step for one).
    set_annotation_tool(annotation_tool_text);
    click({50, 60});
    ASSERT_EQ(state.annotations.size(), 1u);
    // A reference into the page's list, used only before the next click, which may add an item and
    // move the others.
    const AnnotationItem& laid = state.annotations[0];
    EXPECT_EQ(laid.kind, 'T');
    EXPECT_EQ(laid.text, "Paid in full");
    EXPECT_EQ(laid.point_size, 24);
    EXPECT_EQ(laid.colour, ann_idx2rgb(5));
    // The mouse gives the lower left corner of a text; it grows upwards and to the right from
    // there.
    EXPECT_EQ(laid.rectangle.left, 50);
    EXPECT_EQ(laid.rectangle.bottom, 60);
    EXPECT_GT(laid.rectangle.right, 100); // measured
    EXPECT_LT(laid.rectangle.top, 50);
    auto records = stored();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].second, "Paid in full");

    // Without one the object information dialog asks; only a stored text is laid.
    win::SendMessage(stamps, win::CB_SETCURSEL, 0);
    // Cancelling must leave neither an item on the page nor a record on the server.
    ui.then([&] { ui.click(ui.dialog("DIALOG_ANNINFO"), win::IDCANCEL); });
    click({50, 120});
    EXPECT_EQ(state.annotations.size(), 1u);
    EXPECT_EQ(stored().size(), 1u);
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_ANNINFO");
        ui.type(dialog, IDC_INFO_TEXT, "Typed");
        ui.click(dialog, win::IDOK);
    });
    click({50, 160});
    ASSERT_EQ(state.annotations.size(), 2u);
    EXPECT_EQ(state.annotations[1].text, "Typed");
    EXPECT_EQ(state.annotations[1].rectangle.bottom, 160);
    records = stored();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1].second, "Typed");
}

TEST_F(AnnotationMouse, DoubleClicksOpenTheItemsDialogByKindAndMode)
{
    store('O', 40, 40, 40, 30);
    store('N', 140, 40, 0, 0, "Read me");
    ASSERT_EQ(state.annotations.size(), 2u);
    set_annotation_tool(annotation_tool_hand);

    // Not in annotation mode and annotations not always shown: nothing is hit.
    view_state.annotating = false;
    // No dialog step is queued, as none may open.
    double_click({150, 50});

    // Always shown: a sticky note is only shown; a box is nothing to a double click.
    set_display_prefs(SHOWANN);
    std::string shown;
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_ANNNOTE2");
        // The text has to be read while the dialog is open, hence the copy into a variable outside
        // the step.
        shown = ui.text(dialog, IDC_NOTE_TEXT);
        ui.click(dialog, win::IDCANCEL);
    });
    double_click({150, 50});
    EXPECT_EQ(shown, "Read me");
    double_click({50, 50});
    // Shown, not selected: Delete leaves the note alone.
    win::SetFocus(view);
    ui.key(win::VK_DELETE);
    ui.pump();
    EXPECT_EQ(stored().size(), 2u);

    // In annotation mode the box's dialog edits it: Width 0 deletes it.
    view_state.annotating = true;
    painted();
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_ANNINFO");
        // 40 pixels at 96 per inch are 0.41667 inch, shown with three decimals.
        EXPECT_EQ(ui.text(dialog, IDC_INFO_WIDTH), "0.417");
        ui.type(dialog, IDC_INFO_WIDTH, "0");
        ui.click(dialog, win::IDOK);
    });
    double_click({50, 50});
    ASSERT_EQ(state.annotations.size(), 1u);
    EXPECT_EQ(state.annotations[0].kind, 'N');
    EXPECT_EQ(stored().size(), 1u);
    // An edit through this dialog repaints the whole view, unlike a move or a deletion by key,
    // which repaint only the item's area.
    EXPECT_EQ(painted(), std::vector<win::RECT> {(win::RECT {0, 0, 400, 300})});

    // The note's dialog takes a new colour into the item.
    ui.then([&] {
        const win::HWND dialog = ui.dialog("DIALOG_ANNNOTE");
        ui.pick(dialog, IDC_NOTE_COLOR, 6);
        ui.click(dialog, win::IDOK);
    });
    double_click({150, 50});
    // With the box gone the note has moved up to index 0, both on the page and among the stored
    // records.
    EXPECT_EQ(state.annotations[0].colour, ann_idx2rgb(6));
    EXPECT_EQ(stored()[0].first.ann_color, 6);
}

} // namespace
