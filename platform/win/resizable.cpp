/*
 * Keeps a dialog's controls in place relative to anchor points while the user resizes it. anchor
 * records each control's distances from its anchor points at the present client size, and arrange
 * turns them back into a rectangle on each WM_SIZE that the dialog passes to handle. create has to
 * come first, because it sets the dialog the other methods work on and empties the list. start
 * fixes the lower size limit that handle reports for WM_GETMINMAXINFO.
 */
#include "platform/win/resizable.h"

#include "platform/win/constants.h"
#include "platform/win/controls.h"
#include "platform/win/dialog.h"
#include "platform/win/menu.h"
#include "platform/win/window.h"

namespace win {

namespace {

SIZE client_size_of(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    return {client.right, client.bottom};
}

RECT rect_in_parent(HWND control)
{
    RECT rect;
    GetWindowRect(control, &rect);
    POINT corners[2] = {{rect.left, rect.top}, {rect.right, rect.bottom}};
    ScreenToClient(GetParent(control), &corners[0]);
    ScreenToClient(GetParent(control), &corners[1]);
    return {corners[0].x, corners[0].y, corners[1].x, corners[1].y};
}

RECT grip_rect(SIZE client)
{
    const int width = GetSystemMetrics(SM_CXVSCROLL);
    const int height = GetSystemMetrics(SM_CYHSCROLL);
    return {client.cx - width, client.cy - height, client.cx, client.cy};
}

} // namespace

void ResizableLayout::create(HWND dialog)
{
    dialog_ = dialog;
    controls_.clear();
    started_ = false;
    // Measured before the styles change, because the new frame may take a different share of the
    // window. The outer size is then computed around this client size, so the controls keep their
    // room.
    const SIZE client = client_size_of(dialog);
    const auto style = static_cast<DWORD>(GetWindowLongPtr(dialog, GWL_STYLE) | WS_THICKFRAME);
    const auto ex_style = static_cast<DWORD>(
        GetWindowLongPtr(dialog, GWL_EXSTYLE) & ~(WS_EX_DLGMODALFRAME | WS_EX_APPWINDOW));
    SetWindowLongPtr(dialog, GWL_STYLE, static_cast<LONG_PTR>(style));
    SetWindowLongPtr(dialog, GWL_EXSTYLE, static_cast<LONG_PTR>(ex_style));
    RECT frame {0, 0, client.cx, client.cy};
    AdjustWindowRectEx(&frame, style, GetMenu(dialog) != nullptr, ex_style);
    SetWindowPos(dialog, nullptr, 0, 0, frame.width(), frame.height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    const RECT at = grip_rect(client_size_of(dialog));
    grip_ = CreateWindowEx(0, WC_SCROLLBAR, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | SBS_SIZEGRIP, at.left,
        at.top, at.width(), at.height(), dialog, nullptr, nullptr, nullptr);
}

void ResizableLayout::start()
{
    RECT window;
    GetWindowRect(dialog_, &window);
    smallest_ = {window.width(), window.height()};
    started_ = true;
}

void ResizableLayout::anchor(int control, Anchor top_left, Anchor bottom_right)
{
    const HWND window = GetDlgItem(dialog_, control);
    if (!window || top_left.none)
        return;
    const SIZE client = client_size_of(dialog_);
    const RECT rect = rect_in_parent(window);
    const POINT first = anchor_point(top_left, client);
    Placed placed;
    placed.control = window;
    placed.top_left = top_left;
    placed.bottom_right = bottom_right;
    // Distances are signed: with a client width of 200, a left edge at 140 anchored at 100 percent
    // gives -60, and at a width of 300 arrange puts it at 240.
    placed.margins.left = rect.left - first.x;
    placed.margins.top = rect.top - first.y;
    if (bottom_right.none) {
        // Without a second anchor these two fields hold the width and height instead of distances,
        // so arrange has to make the same test before reading them.
        placed.margins.right = rect.width();
        placed.margins.bottom = rect.height();
    } else {
        const POINT second = anchor_point(bottom_right, client);
        placed.margins.right = rect.right - second.x;
        placed.margins.bottom = rect.bottom - second.y;
    }
    controls_.push_back(placed);
}

POINT ResizableLayout::anchor_point(Anchor anchor, SIZE client) const
{
    // Whole-number division drops the fraction: 50 percent of 201 is 100. anchor and arrange both
    // round this way, so an unchanged client size gives back the recorded position exactly.
    return {client.cx * anchor.x / 100, client.cy * anchor.y / 100};
}

void ResizableLayout::arrange()
{
    if (!dialog_ || !IsWindow(dialog_))
        return;
    const SIZE client = client_size_of(dialog_);
    for (const Placed& placed : controls_) {
        // A control may be destroyed after it was anchored; its entry stays in the list and is
        // passed over.
        if (!IsWindow(placed.control))
            continue;
        const POINT first = anchor_point(placed.top_left, client);
        RECT rect;
        rect.left = first.x + placed.margins.left;
        rect.top = first.y + placed.margins.top;
        if (placed.bottom_right.none) {
            rect.right = rect.left + placed.margins.right;
            rect.bottom = rect.top + placed.margins.bottom;
        } else {
            const POINT second = anchor_point(placed.bottom_right, client);
            rect.right = second.x + placed.margins.right;
            rect.bottom = second.y + placed.margins.bottom;
        }
        MoveWindow(placed.control, rect.left, rect.top, rect.width(), rect.height(), TRUE);
    }
    if (IsWindow(grip_)) {
        const RECT at = grip_rect(client);
        MoveWindow(grip_, at.left, at.top, at.width(), at.height(), TRUE);
        ShowWindow(grip_, IsZoomed(dialog_) ? SW_HIDE : SW_SHOW);
    }
}

bool ResizableLayout::handle(UINT message, WPARAM, LPARAM lParam, LRESULT& answer)
{
    switch (message) {
    case WM_SIZE:
        arrange();
        return false;
    case WM_GETMINMAXINFO:
        // Until start has run, smallest_ holds no size for this dialog, so resizing during
        // start-up is not limited.
        if (!started_)
            return false;
        if (auto* limits = from_lparam<MINMAXINFO>(lParam)) {
            limits->ptMinTrackSize = {smallest_.cx, smallest_.cy};
            answer = 0;
            return true;
        }
        return false;
    default:
        return false;
    }
}

void ResizableLayout::destroy()
{
    controls_.clear();
    dialog_ = nullptr;
    grip_ = nullptr;
    started_ = false;
}

} // namespace win
