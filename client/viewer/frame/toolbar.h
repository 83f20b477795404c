// The viewer's toolbars: a "Toolbar" window (a raised panel that holds any child controls
// and passes their notifications up to its parent, marked with its own identifier) and
// the "Toolbar Button", a picture button whose look follows its state. The creator's
// button table is used by the toolbar for its whole life (records are updated in place),
// so it must outlive the toolbar.
//
//   static ToolbarButton buttons[] = {{1, 4, 4, 24, 24, 1, 0, nullptr, {"HAND", "HANDD",
//       nullptr, "HANDP"}}, {}};
//   HWND bar = create_toolbar(instance, frame, 0, 0, 600, 32, 2, 51, buttons);
//   // button 1 of toolbar 51 arrives at the frame as WM_COMMAND 0x0133
#pragma once

#include "platform/win/types.h"

#include <cstdint>

inline constexpr const char* toolbar_class = "Toolbar";
inline constexpr const char* toolbar_button_class = "Toolbar Button";

// Toolbar messages: lParam's low word names the button; get answers its state (0 for no
// such button), set makes wParam its state and saved state.
inline constexpr win::UINT toolbar_get_state = 242;
inline constexpr win::UINT toolbar_set_state = 243;

// Button states.
inline constexpr std::int32_t button_disabled = -1;
inline constexpr std::int32_t button_up = 0;
inline constexpr std::int32_t button_down = 1;
inline constexpr std::int32_t button_third = 2;
inline constexpr std::int32_t button_pressed = 3;

// One button; a table ends with a record whose identifier is below 1.
struct ToolbarButton {
    std::int32_t identifier = 0; // the command sent on a click, and the child identifier
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t state = button_up;
    // States a click steps through: 0 back to the state before the press, 1 always up,
    // 2 toggles between up and down.
    std::int32_t cycle = 0;
    const char* disabled_bitmap = nullptr; // a disabled button without one is hidden
    const char* bitmaps[4] = {}; // states 0 to 3
    win::HWND window = nullptr; // filled at creation
    std::int32_t saved_state = button_up; // before the press, or before disabling
};

// The toolbar window, or null (failures are logged).
win::HWND create_toolbar(win::HINSTANCE instance, win::HWND parent, int x, int y, int width,
    int height, std::int16_t bevel, int toolbar_id, ToolbarButton* buttons);
void enable_toolbar_button(win::HWND toolbar, int id, bool enable);
// 1 when the button exists and is not disabled, else 0.
int is_toolbar_button_enabled(win::HWND toolbar, int id);
// The button's window (null for no such button); copy receives its record when given.
win::HWND get_toolbar_button(win::HWND toolbar, int id, ToolbarButton* copy);
// Copies identifier, place, size, state, cycle and the five picture names of record into
// the button's record and repaints it.
void redefine_toolbar_button(win::HWND button, const ToolbarButton& record);

// Forgets the press in progress (process start state, for tests).
void toolbar_reset();
