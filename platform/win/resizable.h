// Resizable dialogs: each control of the layout keeps its distance to two anchor points of
// the dialog's client area, one for its top left corner and one for its bottom right corner
// (none: the control keeps its size). An anchor is a point given as shares of the client
// area's width and height, so a control anchored top left and bottom right grows with the
// dialog, one anchored bottom right alone moves with that corner. Controls the layout does
// not know stay where they are. The dialog gets a sizing frame and a size grip in its bottom
// right corner, and cannot be made smaller than it was when its start-up ended. Its
// placement is not saved.
//
//   case WM_INITDIALOG:
//       layout.create(dialog);                       // the sizing frame and the grip
//       ... (the dialog's start-up)
//       layout.start();                              // this size is the smallest
//       layout.anchor(IDC_LIST, win::ANCHOR_TOP_LEFT, win::ANCHOR_BOTTOM_RIGHT);
//       layout.anchor(IDOK, win::ANCHOR_BOTTOM_RIGHT);
//   default:
//       if (LRESULT answer; layout.handle(message, wParam, lParam, answer)) ...
#pragma once

#include "platform/win/types.h"

#include <vector>

namespace win {

struct Anchor {
    int x = 0; // percent of the client area's width
    int y = 0; // percent of its height
    bool none = false;
};

inline constexpr Anchor ANCHOR_TOP_LEFT {0, 0};
inline constexpr Anchor ANCHOR_TOP_RIGHT {100, 0};
inline constexpr Anchor ANCHOR_BOTTOM_LEFT {0, 100};
inline constexpr Anchor ANCHOR_BOTTOM_RIGHT {100, 100};
inline constexpr Anchor ANCHOR_NONE {0, 0, true};

class ResizableLayout {
public:
    // At the window's creation: a sizing frame in place of a dialog or modal frame, with the
    // client area's size kept; the app-window extended style removed; the size grip made.
    void create(HWND dialog);
    // The window's present size becomes its smallest.
    void start();
    // Anchors the control of that number where it lies now (a number the dialog lacks is
    // passed over).
    void anchor(int control, Anchor top_left, Anchor bottom_right = ANCHOR_NONE);
    // WM_SIZE places the controls and the grip (not handled: the dialog sees it as well);
    // WM_GETMINMAXINFO gives the smallest size (handled, answer 0). Others are not handled.
    bool handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& answer);
    // The window has gone: the layout forgets it.
    void destroy();

    HWND grip() const { return grip_; }

private:
    struct Placed {
        HWND control = nullptr;
        Anchor top_left;
        Anchor bottom_right;
        RECT margins; // the corners' distances to their anchor points
    };
    POINT anchor_point(Anchor anchor, SIZE client) const;
    void arrange();

    HWND dialog_ = nullptr;
    HWND grip_ = nullptr;
    SIZE smallest_ {};
    bool started_ = false;
    std::vector<Placed> controls_;
};

} // namespace win
