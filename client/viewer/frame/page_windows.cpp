// The page windows of the display frame: creation from the default page state, the header
// bar with its sliders, layout, activation, the close rule and destruction.
#include "client/viewer/annotation/annotation_dialogs.h"
#include "client/viewer/annotation/annotation_toolbar.h"
#include "client/viewer/commands/display_commands.h"
#include "client/viewer/display/display_prefs.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/frame/frame_state.h"
#include "client/viewer/views/page_views.h"
#include "client/lib/taswcf/paged_list.h"
#include "client/lib/taswcf/prompts.h"
#include "client/viewer/show/show.h"
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/mdi.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include "taswimag.rc.h"

using namespace win;

namespace {

// Place in the page window's extra bytes of the pointer to its PageState.
constexpr int state_offset = 0;
// Window numbers wrap at 100, which keeps the child ids 600 + n, 700 + n and 800 + n in separate
// ranges: number 99 gives 699, 799 and 899.
constexpr int window_number_limit = 100;

// Children start with no size; lay_out gives them their place.
HWND make_child(HWND parent, std::string_view class_name, DWORD style, int id)
{
    return CreateWindowEx(0, class_name, "", WS_CHILD | style, 0, 0, 0, 0, parent, control_id(id),
        &taswimag_resources, nullptr);
}

// Choice 0 sends a character format, while 2 and 3 use stock fonts, which nobody has to delete.
// Other choices go through the list font, which finds the text view by its control id in the page
// window, so page_window must be set before this is called.
void give_text_font(const PageState& state)
{
    if (!state.text_view)
        return;
    switch (state.font_choice) {
    case 0: {
        CHARFORMAT format = settings_font().format;
        SendMessage(state.text_view, EM_SETCHARFORMAT, SCF_ALL, to_lparam(&format));
        break;
    }
    case 2:
        SendMessage(state.text_view, WM_SETFONT, handle_value(GetStockObject(ANSI_FIXED_FONT)), FALSE);
        break;
    case 3:
        SendMessage(state.text_view, WM_SETFONT, handle_value(GetStockObject(OEM_FIXED_FONT)), FALSE);
        break;
    default:
        TasListSetFont(state.page_window, GetDlgCtrlID(state.text_view));
        break;
    }
}

// Builds the page's state as a copy of the default one, then its views and header bar. The list in
// the frame state owns the PageState; the window only holds a plain pointer to it.
LRESULT create_page_window(HWND window)
{
    FrameState& s = frame_state();
    ++s.page_windows;
    auto owned = std::make_unique<PageState>(s.default_state);
    PageState& state = *owned;
    // Moving the unique_ptr hands over ownership but leaves the object where it is, so the
    // reference stays valid.
    s.page_states.push_back(std::move(owned));
    state.window_number = s.next_number;
    s.next_number = (s.next_number + 1) % window_number_limit;
    state.page_window = window;

    const int n = state.window_number;
    state.graphics_view = TasCreateGraphWnd(window, 0, 0, 0, 0, 600 + n);
    state.text_view = TasCreateTextWnd(window, 0, 0, 0, 0, 700 + n);
    if (state.text_view)
        SendMessage(state.text_view, EM_LIMITTEXT, 0);
    give_text_font(state);

    // The header bar is a toolbar without a button table. It serves as parent of the sliders
    // because a toolbar passes WM_HSCROLL on to its own parent, which brings slider moves to this
    // page window.
    state.header_bar = create_toolbar(&taswimag_resources, window, 0, 0, 0, toolbar_height, 1, 800 + n, nullptr);
    const HWND bar = state.header_bar;
    const auto gui_font = handle_value(GetStockObject(DEFAULT_GUI_FONT));
    auto label = [&](int id, DWORD alignment) {
        const HWND control = make_child(bar, WC_STATIC, WS_VISIBLE | alignment, id);
        SendMessage(control, WM_SETFONT, gui_font, FALSE);
        return control;
    };
    state.page_slider = make_child(bar, WC_SCROLLBAR, WS_VISIBLE | SBS_HORZ, page_slider_id);
    state.page_caption = label(page_caption_id, SS_LEFT);
    state.page_counter = label(page_counter_id, SS_RIGHT);
    state.document_slider = make_child(bar, WC_SCROLLBAR, WS_VISIBLE | SBS_HORZ, document_slider_id);
    state.document_caption = label(document_caption_id, SS_LEFT);
    state.document_counter = label(document_counter_id, SS_RIGHT);
    // create_toolbar shows the bar at once; it stays hidden until lay_out finds more than one page
    // or a document to step through.
    ShowWindow(bar, SW_HIDE);

    if (display_prefs() & SHOWLINK) {
        state.anchor_links.emplace();
        state.opened_by_link = s.following_link ? 1 : 0;
    }
    // Stored last, so messages that arrive while the children are being made find no state and
    // leave the half-built page alone.
    SetWindowLongPtr(window, state_offset, reinterpret_cast<LONG_PTR>(&state));
    set_active_page_state(&state);
    s.last_created = &state;
    return 0;
}

void destroy_page_window(HWND window)
{
    FrameState& s = frame_state();
    PageState* state = page_state_of(window);
    if (!state)
        return;
    --s.page_windows;
    // The state is cleared while the window still points to it, then the pointer is zeroed, and
    // only then does the list free the object. In another order page_state_of could return freed
    // memory.
    clear_page_window(*state);
    SetWindowLongPtr(window, state_offset, 0);
    s.page_states.remove_if([&](const auto& owned) { return owned.get() == state; });
    set_active_page_state(nullptr);
    s.last_created = nullptr;
}

void place(HWND control, int x, int y, int width, int height, bool shown = true)
{
    if (!control)
        return;
    MoveWindow(control, x, y, width, height, TRUE);
    ShowWindow(control, shown ? SW_SHOW : SW_HIDE);
}

void lay_out(PageState& state, int w, int h)
{
    // Without documents and with one page at most there is nothing to slide, so the views take the
    // whole area. Their present visibility is passed on because place would otherwise show both.
    if (state.document_count == 0 && state.page_count <= 1) {
        ShowWindow(state.header_bar, SW_HIDE);
        place(state.graphics_view, 0, 0, w, h, IsWindowVisible(state.graphics_view));
        place(state.text_view, 0, 0, w, h, IsWindowVisible(state.text_view));
        return;
    }
    MoveWindow(state.header_bar, 0, 0, w, toolbar_height, TRUE);
    ShowWindow(state.header_bar, SW_SHOW);
    for (HWND view : {state.graphics_view, state.text_view})
        if (view)
            MoveWindow(view, 0, toolbar_height, w, h - toolbar_height, TRUE);
    // One document leaves the full width to the page controls: at w = 400 the slider runs from 4
    // to 396 and the counter from 312 to 392.
    if (state.document_count < 2) {
        place(state.document_slider, 0, 0, 0, 0, false);
        place(state.document_caption, 0, 0, 0, 0, false);
        place(state.document_counter, 0, 0, 0, 0, false);
        place(state.page_slider, 4, 4, w - 8, 12);
        place(state.page_caption, 4, 16, w - 88, 14);
        place(state.page_counter, w - 88, 16, 80, 14);
        return;
    }
    // Documents take the left half and pages the right: at w = 400 the sliders run from 4 to 198
    // and from 202 to 396, the counters from 114 to 194 and from 316 to 396.
    place(state.document_slider, 4, 4, w / 2 - 6, 12);
    place(state.document_caption, 4, 16, w / 2 - 86, 14);
    place(state.document_counter, w / 2 - 86, 16, 80, 14);
    place(state.page_slider, w / 2 + 2, 4, w / 2 - 6, 12);
    place(state.page_caption, w / 2 + 2, 16, w / 2 - 86, 14);
    place(state.page_counter, w - 84, 16, 80, 14);
}

} // namespace

LRESULT page_window_proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        return create_page_window(window);
    case WM_DESTROY:
        destroy_page_window(window);
        break;
    case WM_SIZE: {
        PageState* state = page_state_of(window);
        if (!state)
            break;
        RECT area;
        GetClientRect(window, &area);
        lay_out(*state, area.right, area.bottom);
        state->document_count_laid_out = state->document_count;
        state->page_count_laid_out = state->page_count;
        // A relayout asked for by the display itself is not the platform's size message.
        if (wParam == static_cast<WPARAM>(-1))
            return 0;
        // The platform's own size message must still reach DefMDIChildProc, which relies on it for
        // maximized children.
        break;
    }
    case WM_HSCROLL:
        if (PageState* state = page_state_of(window)) {
            page_window_slider(*state, from_lparam<HWND__>(lParam), LOWORD(wParam), HIWORD(wParam));
            return 0;
        }
        break;
    case WM_COMMAND: {
        PageState* state = page_state_of(window);
        // The page that received the command becomes the active one before any handler runs.
        if (state)
            set_active_page_state(state);
        const unsigned id = LOWORD(wParam);
        // A zero lParam means a menu or accelerator rather than a control; such ids are first
        // offered to page navigation.
        if (state && lParam == 0 && page_window_navigation(*state, static_cast<int>(id)))
            return 0;
        // Toolbars pack the control's id into the second byte above their own id, so this matches
        // the stamp list on the main toolbar. It is handled even when the page has no state.
        if (id == ((toolbar_stamp_list << 8) | main_toolbar_id) && HIWORD(wParam) == CBN_SELCHANGE) {
            process_annstamp(from_lparam<HWND__>(lParam));
            return 0;
        }
        if (state)
            display_command(*state, static_cast<int>(id), lParam);
        return 0;
    }
    case WM_MDIACTIVATE: {
        // lParam names the window being activated, and both the losing and the gaining page get
        // this message. The loser only drops its menu, since the gainer sets its own; a null
        // handle means no page becomes active.
        const HWND activated = handle_from<HWND>(static_cast<std::uintptr_t>(lParam));
        if (activated == window) {
            if (PageState* state = page_state_of(window)) {
                set_active_page_state(state);
                set_display_menu(state->view_kind);
                update_page_window(*state);
                if (state->graphics_view)
                    InvalidateRect(state->graphics_view, nullptr, FALSE);
            }
        } else if (activated) {
            set_display_menu(view_nothing);
        } else {
            set_no_page_state();
        }
        break;
    }
    default:
        break;
    }
    return DefMDIChildProc(window, message, wParam, lParam);
}

// Callback for a window enumeration; it returns TRUE on each path so that the walk goes on to the
// next window.
BOOL close_page_window(HWND window, LPARAM)
{
    const FrameState& s = frame_state();
    // Owned windows and deeper descendants, such as the views inside a page, are passed over; only
    // direct children of the MDI client are closed.
    if (GetWindow(window, GW_OWNER) || GetParent(window) != s.mdi_client)
        return TRUE;
    const PageState* state = page_state_of(window);
    // While a link is being followed, pages that were not opened by a link stay open.
    if (state && (display_prefs() & SHOWLINK) && s.following_link && !state->opened_by_link)
        return TRUE;
    // MDI children have to be destroyed through their client. This runs destroy_page_window, so
    // state must not be used afterwards.
    SendMessage(s.mdi_client, WM_MDIDESTROY, handle_value(window));
    return TRUE;
}

PageState& default_page_state()
{
    return frame_state().default_state;
}

// Null after any page window is destroyed, even if it was not the last one created.
PageState* last_created_page_state()
{
    return frame_state().last_created;
}

int page_window_count()
{
    return frame_state().page_windows;
}

// The class check comes first because other windows keep different things in their extra bytes; a
// toolbar, for one, has its button table at the same offset. The result is also null for a page
// whose state is not yet stored or already removed.
PageState* page_state_of(HWND page_window)
{
    if (!page_window || GetClassName(page_window) != "KelDisplay")
        return nullptr;
    return reinterpret_cast<PageState*>(GetWindowLongPtr(page_window, state_offset));
}

HWND active_page_window()
{
    const HWND client = frame_state().mdi_client;
    return client ? handle_from<HWND>(static_cast<std::uintptr_t>(SendMessage(client, WM_MDIGETACTIVE))) : nullptr;
}
