// Static controls: text, pictures (an image handle) and frames; with SS_NOTIFY they report
// clicks.
#include "platform/win/constants.h"
#include "platform/win/state.h"

namespace win::detail {

namespace {

// Image and icon are kept apart: STM_SETICON doesn't change what STM_GETIMAGE answers. Only the
// handles are held, and setting a new one hands the old one back to the sender.
struct StaticData : ControlData {
    HANDLE image = nullptr;
    HICON icon = nullptr;
};

} // namespace

LRESULT static_procedure(HWND control, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!get(control))
        return 0;
    StaticData& data = control_data<StaticData>(control);
    // Read again for each message, so a change of the style counts from the next click.
    const bool notifies = (GetWindowLongPtr(control, GWL_STYLE) & SS_NOTIFY) != 0;
    switch (message) {
    case STM_SETIMAGE: {
        const HANDLE old = data.image;
        data.image = handle_from<HANDLE>(static_cast<std::uintptr_t>(lParam));
        notify(control, WindowChange::contents);
        return static_cast<LRESULT>(handle_value(old));
    }
    case STM_GETIMAGE:
        return static_cast<LRESULT>(handle_value(data.image));
    case STM_SETICON: {
        const HICON old = data.icon;
        data.icon = handle_from<HICON>(wParam);
        notify(control, WindowChange::contents);
        return static_cast<LRESULT>(handle_value(old));
    }
    case STM_GETICON:
        return static_cast<LRESULT>(handle_value(data.icon));
    case WM_GETDLGCODE:
        return DLGC_STATIC;
    // Clicks end here with or without SS_NOTIFY; the style decides only whether the parent hears
    // of them.
    case WM_LBUTTONUP:
        if (notifies)
            notify_parent(control, STN_CLICKED);
        return 0;
    case WM_LBUTTONDBLCLK:
        if (notifies)
            notify_parent(control, STN_DBLCLK);
        return 0;
    case WM_SETTEXT: {
        // DefWindowProc stores the text, so it has to run before the notification that the
        // contents changed.
        const LRESULT result = DefWindowProc(control, message, wParam, lParam);
        notify(control, WindowChange::contents);
        return result;
    }
    default:
        return DefWindowProc(control, message, wParam, lParam);
    }
}

} // namespace win::detail
