// Track bars: a slider over a range with line and page steps. Unlike a scroll bar it moves
// itself and then tells its owner (WM_HSCROLL, or WM_VSCROLL with TBS_VERT).
#include "platform/win/constants.h"
#include "platform/win/input.h"
#include "platform/win/message.h"
#include "platform/win/state.h"

#include <algorithm>

namespace win::detail {

namespace {

// What one bar remembers between messages. min can exceed max while the two ends are set one after
// the other; set_position then holds the position at min.
struct TrackBarData : ControlData {
    int min = 0;
    int max = 100;
    int position = 0;
    int line = 1;
    int page = 20;
    bool page_set = false; // else a fifth of the range
};

// Must run after each change of the range. 0 to 100 gives a page of 20; 0 to 3 would give 0 and is
// raised to 1, so that a page step still moves the bar.
void range_changed(TrackBarData& data)
{
    if (!data.page_set)
        data.page = std::max(1, (data.max - data.min) / 5);
}

void set_position(TrackBarData& data, HWND bar, int position)
{
    data.position = std::clamp(position, data.min, std::max(data.min, data.max));
    notify(bar, WindowChange::contents);
}

// Carries out one step of the user: the bar moves first, so the owner can already read the new
// place with TBM_GETPOS while it handles the notice. TBM_SETPOS and the range messages call
// set_position directly and send no notice.
void user_moves(HWND bar, UINT code, int position)
{
    TrackBarData& data = control_data<TrackBarData>(bar);
    switch (code) {
    case TB_LINEUP:
        set_position(data, bar, data.position - data.line);
        break;
    case TB_LINEDOWN:
        set_position(data, bar, data.position + data.line);
        break;
    case TB_PAGEUP:
        set_position(data, bar, data.position - data.page);
        break;
    case TB_PAGEDOWN:
        set_position(data, bar, data.position + data.page);
        break;
    case TB_THUMBTRACK:
    case TB_THUMBPOSITION:
        set_position(data, bar, position);
        break;
    case TB_TOP:
        set_position(data, bar, data.min);
        break;
    case TB_BOTTOM:
        set_position(data, bar, data.max);
        break;
    default:
        break;
    }
    const UINT notice = (GetWindowLongPtr(bar, GWL_STYLE) & TBS_VERT) ? WM_VSCROLL : WM_HSCROLL;
    const bool thumb = code == TB_THUMBTRACK || code == TB_THUMBPOSITION;
    const HWND owner = GetParent(bar);
    // Just the thumb codes carry the position, cut to 16 bits by MAKEWPARAM; for other codes the
    // owner has to ask the bar.
    SendMessage(owner, notice, MAKEWPARAM(code, thumb ? static_cast<unsigned>(data.position) : 0u),
        to_lparam(bar));
    // A completed step is closed with TB_ENDTRACK, but a drag under way is not, and TB_ENDTRACK
    // itself must not be followed by a second one. The owner may have destroyed the bar during the
    // first notice, hence the IsWindow test.
    if (code != TB_THUMBTRACK && code != TB_ENDTRACK && IsWindow(bar))
        SendMessage(owner, notice, MAKEWPARAM(TB_ENDTRACK, 0), to_lparam(bar));
}

} // namespace

LRESULT track_bar_procedure(HWND bar, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!get(bar))
        return 0;
    TrackBarData& data = control_data<TrackBarData>(bar);
    switch (message) {
    case TBM_GETPOS:
        return data.position;
    case TBM_SETPOS:
        set_position(data, bar, static_cast<int>(lParam));
        return 0;
    case TBM_GETRANGEMIN:
        return data.min;
    case TBM_GETRANGEMAX:
        return data.max;
    case TBM_SETRANGE:
        // Each end is a signed 16-bit half, so 0xFFF6 means -10. Ends outside that width need
        // TBM_SETRANGEMIN and TBM_SETRANGEMAX.
        data.min = static_cast<short>(LOWORD(lParam));
        data.max = static_cast<short>(HIWORD(lParam));
        range_changed(data);
        // Setting the old position again pulls it into the new range: 80 becomes 50 when the range
        // shrinks to 0 to 50.
        set_position(data, bar, data.position);
        return 0;
    case TBM_SETRANGEMIN:
        data.min = static_cast<int>(lParam);
        range_changed(data);
        set_position(data, bar, data.position);
        return 0;
    case TBM_SETRANGEMAX:
        data.max = static_cast<int>(lParam);
        range_changed(data);
        set_position(data, bar, data.position);
        return 0;
    case TBM_SETPAGESIZE: {
        const int old = data.page;
        data.page = static_cast<int>(lParam);
        // From now on range_changed leaves the page alone.
        data.page_set = true;
        return old;
    }
    case TBM_GETPAGESIZE:
        return data.page;
    case TBM_SETLINESIZE: {
        const int old = data.line;
        data.line = static_cast<int>(lParam);
        return old;
    }
    case TBM_GETLINESIZE:
        return data.line;
    case TBM_SETTICFREQ:
    case TBM_CLEARTICS:
        return 0;
    case WM_GETDLGCODE:
        return DLGC_WANTARROWS;
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_LEFT:
        case VK_UP:
            user_moves(bar, TB_LINEUP, 0);
            return 0;
        case VK_RIGHT:
        case VK_DOWN:
            user_moves(bar, TB_LINEDOWN, 0);
            return 0;
        case VK_PRIOR:
            user_moves(bar, TB_PAGEUP, 0);
            return 0;
        case VK_NEXT:
            user_moves(bar, TB_PAGEDOWN, 0);
            return 0;
        case VK_HOME:
            user_moves(bar, TB_TOP, 0);
            return 0;
        case VK_END:
            user_moves(bar, TB_BOTTOM, 0);
            return 0;
        default:
            return DefWindowProc(bar, message, wParam, lParam);
        }
    case GESTURE_SCROLL:
        // The high word is read as signed, so thumb positions below zero survive; user_moves
        // ignores it for other codes.
        user_moves(bar, LOWORD(wParam), static_cast<short>(HIWORD(wParam)));
        return 0;
    default:
        return DefWindowProc(bar, message, wParam, lParam);
    }
}

} // namespace win::detail
