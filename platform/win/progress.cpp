// Progress bars: a range (16-bit with PBM_SETRANGE, 32-bit with PBM_SETRANGE32), a position
// kept inside it and a step that starts again from the low end when it passes the high end.
#include "platform/win/constants.h"
#include "platform/win/state.h"

#include <algorithm>

namespace win::detail {

namespace {

// A new bar runs from 0 to 100, stands at 0 and moves by 10 a step until messages change that.
struct ProgressData : ControlData {
    int low = 0;
    int high = 100;
    int position = 0;
    int step = 10;
};

struct PBRANGE {
    int iLow;
    int iHigh;
};

// Returns the position before the change, as PBM_SETPOS, PBM_DELTAPOS and PBM_STEPIT answer with
// it. std::clamp needs its low bound not above its high one, hence the std::max: with low 50 and
// high 10 the position becomes 50.
LRESULT set_position(ProgressData& data, HWND bar, int position)
{
    const int old = data.position;
    data.position = std::clamp(position, data.low, std::max(data.low, data.high));
    notify(bar, WindowChange::contents);
    return old;
}

LRESULT set_range(ProgressData& data, HWND bar, int low, int high)
{
    // The old range packs into 16 bits an end, so a high end of 70000 comes back as 4464.
    const LRESULT old = MAKELONG(static_cast<unsigned>(data.low), static_cast<unsigned>(data.high));
    data.low = low;
    data.high = high;
    // Setting the same position again pulls it into the new range: 80 becomes 50 under 0 to 50.
    set_position(data, bar, data.position);
    return old;
}

} // namespace

LRESULT progress_procedure(HWND bar, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!get(bar))
        return 0;
    ProgressData& data = control_data<ProgressData>(bar);
    switch (message) {
    case PBM_SETRANGE:
        return set_range(data, bar, LOWORD(lParam), HIWORD(lParam));
    case PBM_SETRANGE32:
        return set_range(data, bar, static_cast<int>(wParam), static_cast<int>(lParam));
    case PBM_GETRANGE:
        if (auto* range = from_lparam<PBRANGE>(lParam))
            *range = {data.low, data.high};
        return wParam ? data.low : data.high;
    case PBM_SETPOS:
        return set_position(data, bar, static_cast<int>(wParam));
    case PBM_DELTAPOS:
        return set_position(data, bar, data.position + static_cast<int>(wParam));
    case PBM_GETPOS:
        return data.position;
    case PBM_SETSTEP: {
        const int old = data.step;
        data.step = static_cast<int>(wParam);
        return old;
    }
    case PBM_STEPIT: {
        // Only passing the high end wraps: from 90 a step of 10 stops at 100, from 95 it goes to
        // 0, not 5.
        const int next = data.position + data.step;
        return set_position(data, bar, next > data.high ? data.low : next);
    }
    default:
        return DefWindowProc(bar, message, wParam, lParam);
    }
}

} // namespace win::detail
