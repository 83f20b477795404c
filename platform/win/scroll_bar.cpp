// Scroll bars: the scroll-bar control (SB_CTL) and the bars of a window (SB_HORZ, SB_VERT).
// Neither moves by itself: the user's gesture becomes WM_HSCROLL / WM_VSCROLL to the owner,
// which sets the new position. A window's bar appears (and its client area shrinks) while
// its range is larger than its page.
#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/input.h"
#include "platform/win/message.h"
#include "platform/win/state.h"

#include <algorithm>

namespace win {

namespace detail {

// Keeps a position between min and the last one that still shows a full page. With min 0, max 99
// and page 10 the last is 99 - 9 = 90, so 95 becomes 90. A page of 0 or 1 lets the position reach
// max.
int clamp_scroll_position(const ScrollBarState& bar, int position)
{
    const int page = bar.page > 0 ? static_cast<int>(bar.page) - 1 : 0;
    // A page larger than the range would put the last position below min, and std::clamp needs
    // bounds in order; here the position then falls on min.
    const int last = std::max(bar.min, bar.max - page);
    return std::clamp(position, bar.min, last);
}

namespace {

// Made by control_data when the first message reaches scroll_bar_procedure, and owned by the
// window. A window's own bars use the same ScrollBarState, so the clamp, apply and fill serve both
// kinds.
struct ScrollBarData : ControlData {
    ScrollBarState bar;
};

bool vertical(HWND control)
{
    // SBS_HORZ is 0 and can't be tested for, so a bar without the vertical bit counts as
    // horizontal.
    return (GetWindowLongPtr(control, GWL_STYLE) & SBS_VERT) != 0;
}

// The order matters: the page is cut to the new range, and the position is then clamped against
// both. The clamp runs even without SIF_POS, so a smaller range or a larger page can move the
// position by itself.
void apply(ScrollBarState& bar, const SCROLLINFO& info)
{
    if (info.fMask & SIF_RANGE) {
        bar.min = info.nMin;
        bar.max = info.nMax;
    }
    // A page holds at most as many positions as the range has: 0 to 99 allows 100. A max below min
    // gives a page of 0.
    if (info.fMask & SIF_PAGE)
        bar.page
            = std::min<UINT>(info.nPage, static_cast<UINT>(std::max(0, bar.max - bar.min + 1)));
    if (info.fMask & SIF_POS)
        bar.pos = info.nPos;
    bar.pos = clamp_scroll_position(bar, bar.pos);
}

// Only the fields named in the mask are written; the others keep what the caller had in them.
void fill(const ScrollBarState& bar, SCROLLINFO& info)
{
    if (info.fMask & SIF_RANGE) {
        info.nMin = bar.min;
        info.nMax = bar.max;
    }
    if (info.fMask & SIF_PAGE)
        info.nPage = bar.page;
    if (info.fMask & SIF_POS)
        info.nPos = bar.pos;
    if (info.fMask & SIF_TRACKPOS)
        info.nTrackPos = bar.track;
}

// The scroll-bar control tells its owner what the user did.
void report(HWND control, UINT code, int position)
{
    const UINT notice = vertical(control) ? WM_VSCROLL : WM_HSCROLL;
    const HWND owner = GetParent(control);
    // Only the two thumb codes carry a position. It is kept in track, before the owner hears of
    // it, so that the owner can ask for it with SIF_TRACKPOS while handling the message; pos stays
    // as it was.
    const bool thumb = code == SB_THUMBTRACK || code == SB_THUMBPOSITION;
    if (thumb)
        control_data<ScrollBarData>(control).bar.track = position;
    SendMessage(owner, notice, MAKEWPARAM(code, thumb ? static_cast<unsigned>(position) : 0u),
        to_lparam(control));
    // A drag still going on gets no SB_ENDSCROLL, and an SB_ENDSCROLL is not sent twice. The owner
    // may have destroyed the control while handling the first message, hence the IsWindow test.
    if (code != SB_THUMBTRACK && code != SB_ENDSCROLL && IsWindow(control))
        SendMessage(owner, notice, MAKEWPARAM(SB_ENDSCROLL, 0), to_lparam(control));
}

// A window's own bar shows while its range exceeds its page; its client area follows.
void update_window_bar(HWND window, int bar)
{
    const ScrollBarState* state = scroll_bar_of(window, bar);
    if (!state)
        return;
    // The range holds span + 1 positions, so a page covers it all once it is larger than span: for
    // 0 to 99 a page of 99 shows the bar and one of 100 hides it. Without a page, any range of
    // more than one position shows it.
    const int span = state->max - state->min;
    const bool needed = span > 0 && (state->page == 0 || static_cast<int>(state->page) <= span);
    ShowScrollBar(window, bar, needed ? TRUE : FALSE);
}

} // namespace

LRESULT scroll_bar_procedure(HWND control, UINT message, WPARAM wParam, LPARAM lParam)
{
    // control_data dereferences the window's record without a test, so a handle that has none must
    // leave here.
    if (!get(control))
        return 0;
    // The reference points into data owned by the window. The owner may destroy the control while
    // report runs, so the cases that call report return without using bar again.
    ScrollBarState& bar = control_data<ScrollBarData>(control).bar;
    switch (message) {
    case SBM_SETPOS: {
        const int old = bar.pos;
        bar.pos = clamp_scroll_position(bar, static_cast<int>(wParam));
        notify(control, WindowChange::contents);
        return old;
    }
    case SBM_GETPOS:
        return bar.pos;
    case SBM_SETRANGE:
    case SBM_SETRANGEREDRAW: {
        const int old = bar.pos;
        bar.min = static_cast<int>(wParam);
        bar.max = static_cast<int>(lParam);
        bar.pos = clamp_scroll_position(bar, bar.pos);
        notify(control, WindowChange::contents);
        return old;
    }
    case SBM_GETRANGE:
        if (wParam)
            *reinterpret_cast<int*>(wParam) = bar.min;
        if (lParam)
            *from_lparam<int>(lParam) = bar.max;
        return 0;
    case SBM_SETSCROLLINFO:
        if (const auto* info = from_lparam<const SCROLLINFO>(lParam))
            apply(bar, *info);
        notify(control, WindowChange::contents);
        // The position after clamping, whereas SBM_SETPOS and the range messages answer the one
        // before the change.
        return bar.pos;
    case SBM_GETSCROLLINFO:
        if (auto* info = from_lparam<SCROLLINFO>(lParam))
            fill(bar, *info);
        return TRUE;
    case SBM_ENABLE_ARROWS:
        bar.disabled_arrows = static_cast<UINT>(wParam);
        return TRUE;
    case WM_GETDLGCODE:
        // Keeps a dialog from using the arrow keys to move between controls, so that they arrive
        // below as WM_KEYDOWN.
        return DLGC_WANTARROWS;
    case WM_KEYDOWN: {
        // This first value is never reported: each key case sets a code, and the default leaves
        // the procedure.
        UINT code = SB_ENDSCROLL;
        switch (wParam) {
        // The line codes have the same numbers for both directions; the owner tells them apart by
        // WM_HSCROLL or WM_VSCROLL.
        case VK_UP:
        case VK_LEFT:
            code = SB_LINEUP;
            break;
        case VK_DOWN:
        case VK_RIGHT:
            code = SB_LINEDOWN;
            break;
        case VK_PRIOR:
            code = SB_PAGEUP;
            break;
        case VK_NEXT:
            code = SB_PAGEDOWN;
            break;
        case VK_HOME:
            code = SB_TOP;
            break;
        case VK_END:
            code = SB_BOTTOM;
            break;
        default:
            return DefWindowProc(control, message, wParam, lParam);
        }
        report(control, code, 0);
        return 0;
    }
    case GESTURE_SCROLL:
        if (lParam == SB_CTL) {
            // HIWORD is unsigned; the cast to short brings a negative position back, so 0xFFFB
            // becomes -5.
            report(control, LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
            return 0;
        }
        return DefWindowProc(control, message, wParam, lParam);
    default:
        return DefWindowProc(control, message, wParam, lParam);
    }
}

} // namespace detail

using namespace detail;

int SetScrollInfo(HWND window, int bar, const SCROLLINFO* info, BOOL redraw)
{
    if (!info)
        return 0;
    if (bar == SB_CTL)
        return static_cast<int>(SendMessage(window, SBM_SETSCROLLINFO, redraw, to_lparam(info)));
    ScrollBarState* state = scroll_bar_of(window, bar);
    if (!state)
        return 0;
    apply(*state, *info);
    // Copied before update_window_bar, which can send WM_SIZE: the window procedure may then move
    // the bar or destroy the window that holds the state.
    const int position = state->pos;
    if (info->fMask & (SIF_RANGE | SIF_PAGE))
        update_window_bar(window, bar);
    notify(window, WindowChange::contents);
    return position;
}

BOOL GetScrollInfo(HWND window, int bar, SCROLLINFO* info)
{
    if (!info)
        return FALSE;
    if (bar == SB_CTL)
        return static_cast<BOOL>(SendMessage(window, SBM_GETSCROLLINFO, 0, to_lparam(info)));
    const ScrollBarState* state = scroll_bar_of(window, bar);
    if (!state)
        return FALSE;
    fill(*state, *info);
    return TRUE;
}

int SetScrollPos(HWND window, int bar, int position, BOOL redraw)
{
    if (bar == SB_CTL)
        return static_cast<int>(
            SendMessage(window, SBM_SETPOS, static_cast<WPARAM>(position), redraw));
    ScrollBarState* state = scroll_bar_of(window, bar);
    if (!state)
        return 0;
    const int old = state->pos;
    state->pos = clamp_scroll_position(*state, position);
    notify(window, WindowChange::contents);
    return old;
}

int GetScrollPos(HWND window, int bar)
{
    if (bar == SB_CTL)
        return static_cast<int>(SendMessage(window, SBM_GETPOS, 0, 0));
    const ScrollBarState* state = scroll_bar_of(window, bar);
    return state ? state->pos : 0;
}

BOOL SetScrollRange(HWND window, int bar, int min, int max, BOOL redraw)
{
    if (bar == SB_CTL) {
        SendMessage(
            window, redraw ? SBM_SETRANGEREDRAW : SBM_SETRANGE, static_cast<WPARAM>(min), max);
        return TRUE;
    }
    SCROLLINFO info;
    info.fMask = SIF_RANGE;
    info.nMin = min;
    info.nMax = max;
    // Tested here because SetScrollInfo answers 0 both for a missing bar and for position 0.
    if (!scroll_bar_of(window, bar))
        return FALSE;
    SetScrollInfo(window, bar, &info, redraw);
    return TRUE;
}

BOOL GetScrollRange(HWND window, int bar, int* min, int* max)
{
    SCROLLINFO info;
    info.fMask = SIF_RANGE;
    if (!GetScrollInfo(window, bar, &info))
        return FALSE;
    if (min)
        *min = info.nMin;
    if (max)
        *max = info.nMax;
    return TRUE;
}

BOOL ShowScrollBar(HWND handle, int bar, BOOL show)
{
    if (bar == SB_CTL) {
        ShowWindow(handle, show ? SW_SHOW : SW_HIDE);
        return TRUE;
    }
    Window* window = get(handle);
    if (!window)
        return FALSE;
    DWORD bits = 0;
    if (bar == SB_HORZ || bar == SB_BOTH)
        bits |= WS_HSCROLL;
    if (bar == SB_VERT || bar == SB_BOTH)
        bits |= WS_VSCROLL;
    const DWORD style = show ? (window->style | bits) : (window->style & ~bits);
    // Without a change of style no WM_SIZE goes out, so a WM_SIZE handler that sets the same range
    // again doesn't call itself without end.
    if (style == window->style)
        return TRUE;
    window->style = style;
    // Measured with the new style in place, and before the calls below, which may run a window
    // procedure and so end the record's validity.
    const SIZE client = client_size(*window);
    notify(handle, WindowChange::style);
    SendMessage(handle, WM_SIZE, SIZE_RESTORED, MAKELPARAM(client.cx, client.cy));
    return TRUE;
}

BOOL EnableScrollBar(HWND window, UINT bar, UINT arrows)
{
    if (bar == static_cast<UINT>(SB_CTL))
        return static_cast<BOOL>(SendMessage(window, SBM_ENABLE_ARROWS, arrows, 0));
    ScrollBarState* state = scroll_bar_of(window, static_cast<int>(bar));
    if (!state)
        return FALSE;
    state->disabled_arrows = arrows;
    return TRUE;
}

} // namespace win
