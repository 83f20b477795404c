/*
 * Builds dialog windows from templates and gives them their behaviour. create_dialog makes the
 * window and its controls and sends WM_INITDIALOG; the modal entry points then hand the window to
 * run_modal, which loops until EndDialog marks the dialog as ended. Messages reach DefDlgProc,
 * which asks the caller's procedure first and falls back to default_dialog_handling. The state
 * they share is the DialogData attached to the window, looked up again after calls that may have
 * destroyed it. IsDialogMessage turns keys into focus moves and WM_COMMAND messages before normal
 * dispatch.
 */
#include "platform/win/dialog.h"

#include "platform/win/controls.h"
#include "platform/win/menu.h"
#include "platform/win/message.h"
#include "platform/win/state.h"
#include "platform/win/window.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace win {

using namespace detail;

namespace {

// The platform's MulDiv: a * b / c rounded half away from zero.
int mul_div(int a, int b, int c)
{
    // The product is formed in 64 bits so that it cannot overflow. Half the divisor is added away
    // from zero before the truncating division: 7 * 6 / 4 is 10.5 and gives (42 + 2) / 4 = 11, and
    // -7 gives -11. This holds for a positive c; the callers here pass 4 and 8.
    const long long product = static_cast<long long>(a) * b;
    const long long half = c / 2;
    return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

// A horizontal unit is a quarter of the average character width, a vertical one an eighth of the
// height. Edges are mapped rather than sizes, so items that touch in dialog units still touch in
// pixels. With width 6, an item from 3 to 6 runs from pixel 5 to 9 and is 4 wide, although 3 units
// alone would round to 5.
RECT map_dialog_rect(RECT rect, const FontMetrics& base)
{
    return {mul_div(rect.left, base.average_width, 4), mul_div(rect.top, base.height, 8),
        mul_div(rect.right, base.average_width, 4), mul_div(rect.bottom, base.height, 8)};
}

FontMetrics system_base_units()
{
    FontRequest system;
    system.face = "System";
    system.points = 10;
    system.weight = FW_BOLD;
    return host().font_metrics(system);
}

// Null for a window that is gone or is no dialog. The pointer belongs to the window, so it must
// not be kept across a call that can destroy the dialog.
DialogData* dialog_data(HWND dialog)
{
    Window* window = get(dialog);
    return window ? window->dialog.get() : nullptr;
}

bool has_focus_inside(HWND dialog)
{
    const HWND focus = GetFocus();
    return focus && (focus == dialog || IsChild(dialog, focus));
}

// The dialog manager's focus move: an edit that gets the focus this way selects its text.
void dialog_set_focus(HWND control)
{
    if (!control)
        return;
    SetFocus(control);
    // The control's own dialog code decides, so that controls without a text selection are not
    // sent EM_SETSEL. The range 0 to -1 selects the whole text.
    if (SendMessage(control, WM_GETDLGCODE, 0, 0) & DLGC_HASSETSEL)
        SendMessage(control, EM_SETSEL, 0, -1);
}

// Goes back to the control remembered at deactivation if it still lies inside the dialog, or else
// to the first tab stop. With neither, the focus stays where it is.
void restore_focus(HWND dialog)
{
    const DialogData* data = dialog_data(dialog);
    HWND target = data ? data->saved_focus : nullptr;
    if (!target || !IsChild(dialog, target))
        target = GetNextDlgTabItem(dialog, nullptr, FALSE);
    if (target)
        dialog_set_focus(target);
}

// For these messages the dialog procedure's return value is the reply itself. For others it merely
// says whether the message was handled, and the reply is taken from message_result.
bool answers_directly(UINT message)
{
    switch (message) {
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_INITDIALOG:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM:
        return true;
    default:
        return false;
    }
}

bool is_push_button(HWND window)
{
    return (SendMessage(window, WM_GETDLGCODE, 0, 0) & (DLGC_DEFPUSHBUTTON | DLGC_UNDEFPUSHBUTTON))
        != 0;
}

// Finds the button that currently reports itself as the default, which can differ from the id kept
// in default_id. Direct children alone are asked.
HWND default_button(HWND dialog)
{
    const Window* window = get(dialog);
    if (!window)
        return nullptr;
    for (HWND child : window->children)
        if (SendMessage(child, WM_GETDLGCODE, 0, 0) & DLGC_DEFPUSHBUTTON)
            return child;
    return nullptr;
}

LRESULT default_dialog_handling(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    DialogData* data = dialog_data(dialog);
    switch (message) {
    // Closing becomes a Cancel command for the dialog procedure, and nothing is destroyed here. A
    // disabled Cancel button blocks the close; without such a button the command is still posted,
    // with a null control.
    case WM_CLOSE: {
        const HWND cancel = GetDlgItem(dialog, IDCANCEL);
        if (cancel && !IsWindowEnabled(cancel))
            return 0;
        PostMessage(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), to_lparam(cancel));
        return 0;
    }
    // An id set through DM_SETDEFID wins over the button that looks like the default. The id
    // travels in the low word, with DC_HASDEFID in the high word to mark it as present; a plain 0
    // makes the Enter handling fall back to IDOK.
    case DM_GETDEFID:
        if (data && data->default_id)
            return MAKELONG(static_cast<unsigned>(data->default_id), DC_HASDEFID);
        if (const HWND button = default_button(dialog))
            return MAKELONG(static_cast<unsigned>(GetDlgCtrlID(button)), DC_HASDEFID);
        return 0;
    case DM_SETDEFID: {
        if (!data)
            return FALSE;
        // The old default has to be found before the new button is restyled, because afterwards
        // two buttons could report themselves as default. The id is stored even when no control
        // carries it.
        const HWND old = default_button(dialog);
        data->default_id = static_cast<int>(wParam);
        const HWND button = GetDlgItem(dialog, static_cast<int>(wParam));
        if (old && old != button)
            SendMessage(old, BM_SETSTYLE, BS_PUSHBUTTON, TRUE);
        if (button && is_push_button(button))
            SendMessage(button, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
        return TRUE;
    }
    case WM_NEXTDLGCTL:
        // A nonzero low word of lParam means that wParam is the control's handle. Otherwise wParam
        // is a direction: nonzero for the previous tab stop, zero for the next.
        dialog_set_focus(LOWORD(lParam) ? handle_from<HWND>(wParam)
                                        : GetNextDlgTabItem(dialog, GetFocus(), wParam != 0));
        return 0;
    case WM_SETFOCUS:
        restore_focus(dialog);
        return 0;
    case WM_ACTIVATE:
        // On deactivation the focused control is remembered for restore_focus; the dialog window
        // itself is not worth remembering. On activation a focus already inside is left alone, and
        // if no control accepts it the dialog takes it, so that keys still arrive.
        if (LOWORD(wParam) == WA_INACTIVE) {
            if (data && has_focus_inside(dialog) && GetFocus() != dialog)
                data->saved_focus = GetFocus();
        } else if (!has_focus_inside(dialog)) {
            restore_focus(dialog);
            if (!has_focus_inside(dialog))
                SetFocus(dialog);
        }
        return 0;
    case WM_SETFONT:
        if (data)
            data->font = handle_from<HFONT>(wParam);
        return DefWindowProc(dialog, message, wParam, lParam);
    default:
        return DefWindowProc(dialog, message, wParam, lParam);
    }
}

RECT dialog_window_rect(const DialogTemplate& dialog, DWORD style, DWORD ex_style, bool menu,
    HWND parent, const FontMetrics& base)
{
    const RECT mapped
        = map_dialog_rect({dialog.x, dialog.y, dialog.x + dialog.cx, dialog.y + dialog.cy}, base);
    // The template gives the size of the client area. The frame is added around it, and only the
    // resulting width and height are used, so the template's position places the outer corner.
    RECT frame {0, 0, mapped.width(), mapped.height()};
    AdjustWindowRectEx(&frame, style, menu, ex_style);
    const int width = frame.width();
    const int height = frame.height();
    POINT at {mapped.left, mapped.top};
    // Centring ignores the template's position: a frame 300 wide on a 1920 screen starts at (1920
    // - 300) / 2 = 810. Otherwise a popup's position counts from the parent's client area, unless
    // DS_ABSALIGN makes it a screen position. A child keeps its parent's coordinates.
    if (style & DS_CENTER) {
        at = {(GetSystemMetrics(SM_CXSCREEN) - width) / 2,
            (GetSystemMetrics(SM_CYSCREEN) - height) / 2};
    } else if (!(style & WS_CHILD) && !(style & DS_ABSALIGN) && parent) {
        ClientToScreen(parent, &at);
    }
    return {at.x, at.y, at.x + width, at.y + height};
}

// Returns null if creation fails or if a message handler destroys the dialog on the way. The name
// is null for a template passed as a record, which leaves the origin without a number or name.
HWND create_dialog(HINSTANCE instance, const DialogTemplate& dialog, HWND parent, DLGPROC procedure,
    LPARAM init, const ResourceId* name)
{
    // These units apply unless the template names a font. The same base must size the window and
    // its controls, and it is kept for MapDialogRect.
    FontMetrics base = system_base_units();
    HFONT font = nullptr;
    if ((dialog.style & DS_SETFONT) && !dialog.font_face.empty()) {
        FontRequest request;
        request.face = dialog.font_face;
        request.points = dialog.font_points;
        request.weight = dialog.font_weight;
        request.italic = dialog.font_italic != 0;
        base = host().font_metrics(request);
        font = host().dialog_font(request);
    }
    const bool child = (dialog.style & WS_CHILD) != 0;
    if (child && !IsWindow(parent))
        return nullptr;
    // A popup is owned by the top-level window above the given parent, while a child dialog keeps
    // the parent itself.
    const HWND owner = child || !parent ? parent : GetAncestor(parent, GA_ROOT);
    HMENU menu = nullptr;
    if (!child && (dialog.menu.number >= 0 || !dialog.menu.text.empty())) {
        menu = dialog.menu.number >= 0 ? LoadMenu(instance, dialog.menu.number)
                                       : LoadMenu(instance, dialog.menu.text);
    }
    DWORD ex_style = dialog.ex_style;
    if (dialog.style & DS_MODALFRAME)
        ex_style |= WS_EX_DLGMODALFRAME;
    // The window is created hidden, so the user does not see it being filled. The template's
    // visible flag is honoured after WM_INITDIALOG.
    const DWORD style = dialog.style & ~WS_VISIBLE;
    const RECT rect = dialog_window_rect(dialog, style, ex_style, menu != nullptr, owner, base);
    const std::string_view class_name
        = dialog.class_name.empty() ? DIALOG_CLASS : dialog.class_name;
    const HWND handle = CreateWindowEx(ex_style, class_name, dialog.caption, style, rect.left,
        rect.top, rect.width(), rect.height(), owner, menu, instance, nullptr);
    // No window has taken over the menu at this point, so it must be released here.
    if (!handle) {
        if (menu)
            DestroyMenu(menu);
        return nullptr;
    }
    // The data is attached after CreateWindowEx returns. Until then DefDlgProc finds no procedure
    // and uses the default handling, so the caller's procedure does not see messages sent during
    // creation.
    auto data = std::make_unique<DialogData>();
    data->procedure = procedure;
    data->instance = instance;
    data->base = base;
    data->font = font;
    if (name) {
        data->template_number = name->is_number() ? name->number() : -1;
        if (!name->is_number())
            data->template_name = std::string(name->name());
    }
    get(handle)->dialog = std::move(data);

    if (dialog.style & DS_SETFONT)
        SendMessage(handle, WM_SETFONT, handle_value(font), FALSE);
    for (const DialogItemTemplate& item : dialog.items) {
        // Creating a control or sending it the font can run code that destroys the dialog, hence
        // the check before each item and again after the loop.
        if (!IsWindow(handle))
            return nullptr;
        const RECT place
            = map_dialog_rect({item.x, item.y, item.x + item.cx, item.y + item.cy}, base);
        const HWND control = CreateWindowEx(item.ex_style, item.class_name, item.text,
            item.style | WS_CHILD, place.left, place.top, place.width(), place.height(), handle,
            control_id(item.id), instance, nullptr);
        if (!control) {
            // DS_NOFAILCREATE keeps a dialog whose controls cannot all be made; without it one
            // failure discards the whole dialog.
            if (dialog.style & DS_NOFAILCREATE)
                continue;
            DestroyWindow(handle);
            return nullptr;
        }
        SetWindowContextHelpId(control, item.help_id);
        if (font)
            SendMessage(control, WM_SETFONT, handle_value(font), FALSE);
    }
    if (!IsWindow(handle))
        return nullptr;
    // The candidate for the focus is chosen before WM_INITDIALOG and passed along in wParam. A
    // nonzero reply lets it take the focus; zero means the procedure has placed the focus itself.
    const HWND first = GetNextDlgTabItem(handle, nullptr, FALSE);
    const LRESULT set_focus = SendMessage(handle, WM_INITDIALOG, handle_value(first), init);
    if (!IsWindow(handle))
        return nullptr;
    if (dialog.style & WS_VISIBLE)
        ShowWindow(handle, SW_SHOWNORMAL);
    // Initialising and showing the dialog may have destroyed the control, so its handle is tested
    // again.
    if (set_focus && first && IsWindow(first))
        dialog_set_focus(first);
    return IsWindow(handle) ? handle : nullptr;
}

INT_PTR run_modal(HWND dialog, HWND owner)
{
    DialogData* data = dialog_data(dialog);
    data->modal = true;
    // An owner that was disabled already is not recorded, so it stays disabled after the dialog
    // ends. disabled_owner names the window that still has to be enabled; whoever enables it
    // clears the field.
    if (owner && IsWindowEnabled(owner)) {
        EnableWindow(owner, FALSE);
        data->disabled_owner = owner;
    }
    // Gives the owner back its input however the loop ends (a host failure may throw).
    struct OwnerGuard {
        HWND dialog;
        ~OwnerGuard()
        {
            // Does nothing after a normal end, where the field is already null or the dialog is
            // gone.
            if (DialogData* data = dialog_data(dialog); data && data->disabled_owner) {
                EnableWindow(data->disabled_owner, TRUE);
                data->disabled_owner = nullptr;
            }
        }
    } guard {dialog};

    // A procedure may call EndDialog during WM_INITDIALOG; such a dialog is not shown here. One
    // without the visible style is shown now.
    if (!data->ended && !IsWindowVisible(dialog))
        ShowWindow(dialog, SW_SHOWNORMAL);
    INT_PTR result = 0;
    for (;;) {
        // Looked up on each pass, because the last message may have destroyed the window. In that
        // case the loop ends with result 0.
        data = dialog_data(dialog);
        if (!data)
            break;
        if (data->ended) {
            result = data->result;
            break;
        }
        MSG msg;
        // With the queue empty the host is asked to wait for input. If it reports that none will
        // come, the dialog ends with -1 instead of spinning.
        if (!PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            if (!wait_for_input()) {
                result = -1;
                break;
            }
            continue;
        }
        if (msg.message == WM_QUIT) {
            // The quit message is posted again so that the enclosing message loop sees it too.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (!IsDialogMessage(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    // The owner is enabled before the dialog is destroyed. On Windows, destroying the active
    // dialog while its owner is disabled can activate some other window.
    if (DialogData* remaining = dialog_data(dialog); remaining && remaining->disabled_owner) {
        EnableWindow(remaining->disabled_owner, TRUE);
        remaining->disabled_owner = nullptr;
    }
    if (IsWindow(dialog))
        DestroyWindow(dialog);
    return result;
}

bool tab_stop(HWND window)
{
    const LONG_PTR style = GetWindowLongPtr(window, GWL_STYLE);
    return (style & WS_TABSTOP) && (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

bool reachable(HWND window)
{
    const LONG_PTR style = GetWindowLongPtr(window, GWL_STYLE);
    return (style & WS_VISIBLE) && !(style & WS_DISABLED);
}

// Steps from control through the dialog's children (cyclically) to the next that passes;
// the control itself when no other does.
template <class Test>
HWND step_through(const std::vector<HWND>& children, HWND control, bool previous, Test passes)
{
    if (children.empty())
        return nullptr;
    const auto count = static_cast<std::ptrdiff_t>(children.size());
    auto at = std::find(children.begin(), children.end(), control);
    // A control that is not in the list starts just outside it, so the first step lands on the
    // first child going forward or the last going back. Adding count keeps the remainder positive:
    // from index 0 of 4 backwards, (0 - 1 + 4) % 4 = 3.
    std::ptrdiff_t index = at == children.end() ? (previous ? count : -1) : at - children.begin();
    for (std::ptrdiff_t step = 0; step < count; ++step) {
        index = (index + (previous ? -1 : 1) + count) % count;
        const HWND candidate = children[static_cast<std::size_t>(index)];
        if (candidate != control && passes(candidate))
            return candidate;
    }
    return control;
}

} // namespace

LRESULT detail::dialog_procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefDlgProc(dialog, message, wParam, lParam);
}

HWND CreateDialogParam(
    HINSTANCE instance, const ResourceId& name, HWND parent, DLGPROC procedure, LPARAM init)
{
    const DialogTemplate* dialog = FindDialogTemplate(instance, name);
    return dialog ? create_dialog(instance, *dialog, parent, procedure, init, &name) : nullptr;
}

HWND CreateDialogIndirectParam(
    HINSTANCE instance, const DialogTemplate& dialog, HWND parent, DLGPROC procedure, LPARAM init)
{
    return create_dialog(instance, dialog, parent, procedure, init, nullptr);
}

INT_PTR DialogBoxParam(
    HINSTANCE instance, const ResourceId& name, HWND parent, DLGPROC procedure, LPARAM init)
{
    const DialogTemplate* dialog = FindDialogTemplate(instance, name);
    if (!dialog)
        return -1;
    // The top-level window is resolved first because it is the one run_modal disables; disabling a
    // nested parent would leave the rest of its window usable.
    const HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    const HWND handle = create_dialog(instance, *dialog, owner, procedure, init, &name);
    return handle ? run_modal(handle, owner) : -1;
}

INT_PTR DialogBoxIndirectParam(
    HINSTANCE instance, const DialogTemplate& dialog, HWND parent, DLGPROC procedure, LPARAM init)
{
    const HWND owner = parent ? GetAncestor(parent, GA_ROOT) : nullptr;
    const HWND handle = create_dialog(instance, dialog, owner, procedure, init, nullptr);
    return handle ? run_modal(handle, owner) : -1;
}

BOOL EndDialog(HWND dialog, INT_PTR result)
{
    DialogData* data = dialog_data(dialog);
    if (!data)
        return FALSE;
    // Merely marks the end. run_modal sees the mark on its next pass, then destroys the window and
    // returns the result, so the code after this call still has a live dialog. A modeless dialog
    // is hidden but not destroyed.
    data->ended = true;
    data->result = result;
    if (const HWND owner = data->disabled_owner) {
        // Cleared before the call, so that code run by enabling the owner finds nothing left to
        // enable.
        data->disabled_owner = nullptr;
        EnableWindow(owner, TRUE);
    }
    ShowWindow(dialog, SW_HIDE);
    return TRUE;
}

LRESULT DefDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    DialogData* data = dialog_data(dialog);
    if (data && data->procedure) {
        // Cleared so that a reply left over from an earlier message is not returned for this one.
        data->message_result = 0;
        const INT_PTR handled = data->procedure(dialog, message, wParam, lParam);
        if (!IsWindow(dialog))
            return handled;
        if (answers_directly(message)) {
            // Zero from WM_INITDIALOG is a real answer about the focus and must be returned. For
            // the other direct messages zero means unhandled and leads to the default handling.
            if (handled || message == WM_INITDIALOG)
                return handled;
        } else if (handled) {
            // The procedure may have changed the window's state, so the data is fetched anew
            // before its reply is read.
            data = dialog_data(dialog);
            return data ? data->message_result : 0;
        }
    }
    return default_dialog_handling(dialog, message, wParam, lParam);
}

BOOL IsDialogMessage(HWND dialog, MSG* msg)
{
    if (!msg || !IsWindow(dialog) || !msg->hwnd)
        return FALSE;
    if (msg->hwnd != dialog && !IsChild(dialog, msg->hwnd))
        return FALSE;
    if (msg->message == WM_KEYDOWN) {
        // The control sees the key and the message when asked, so its answer can depend on them. A
        // claimed key leaves the switch and is dispatched normally below.
        const auto code
            = static_cast<UINT>(SendMessage(msg->hwnd, WM_GETDLGCODE, msg->wParam, to_lparam(msg)));
        if (!(code & DLGC_WANTALLKEYS)) {
            const HWND focus = GetFocus();
            switch (msg->wParam) {
            case VK_TAB:
                if (code & DLGC_WANTTAB)
                    break;
                dialog_set_focus(GetNextDlgTabItem(dialog, focus, GetKeyState(VK_SHIFT) < 0));
                return TRUE;
            case VK_LEFT:
            case VK_UP:
            case VK_RIGHT:
            case VK_DOWN: {
                if (code & DLGC_WANTARROWS)
                    break;
                const bool previous = msg->wParam == VK_LEFT || msg->wParam == VK_UP;
                const HWND next = GetNextDlgGroupItem(dialog, focus, previous);
                if (next && next != focus) {
                    dialog_set_focus(next);
                    const LONG_PTR style = GetWindowLongPtr(next, GWL_STYLE);
                    // Moving onto an automatic radio button also clicks it, so the choice follows
                    // the focus. Other radio buttons just get the focus.
                    if ((SendMessage(next, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON)
                        && (style & BS_TYPEMASK) == BS_AUTORADIOBUTTON)
                        SendMessage(next, BM_CLICK, 0, 0);
                }
                return TRUE;
            }
            // A focused push button takes Enter ahead of the default button; failing both, the id
            // is IDOK. The command is sent even if no control has the id, but a disabled button
            // swallows the key.
            case VK_RETURN: {
                int id = IDOK;
                HWND button = nullptr;
                if (focus && IsChild(dialog, focus) && is_push_button(focus)) {
                    button = focus;
                    id = GetDlgCtrlID(focus);
                } else {
                    const LRESULT answer = SendMessage(dialog, DM_GETDEFID, 0, 0);
                    if (HIWORD(answer) == DC_HASDEFID)
                        id = LOWORD(answer);
                    button = GetDlgItem(dialog, id);
                }
                if (!button || IsWindowEnabled(button))
                    SendMessage(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), to_lparam(button));
                return TRUE;
            }
            case VK_ESCAPE: {
                const HWND cancel = GetDlgItem(dialog, IDCANCEL);
                if (!cancel || IsWindowEnabled(cancel))
                    SendMessage(
                        dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), to_lparam(cancel));
                return TRUE;
            }
            default:
                break;
            }
        }
    } else if (msg->message == WM_CHAR) {
        const auto code
            = static_cast<UINT>(SendMessage(msg->hwnd, WM_GETDLGCODE, msg->wParam, to_lparam(msg)));
        // Tab, Enter and Esc act on WM_KEYDOWN, so their characters are dropped here unless the
        // control claims them. DLGC_WANTTAB covers the Tab character alone.
        const bool tab = msg->wParam == '\t' && !(code & (DLGC_WANTTAB | DLGC_WANTALLKEYS));
        const bool enter_or_escape
            = (msg->wParam == '\r' || msg->wParam == 0x1B) && !(code & DLGC_WANTALLKEYS);
        if (tab || enter_or_escape)
            return TRUE;
    }
    // The message is dispatched here, so a caller that gets TRUE must not dispatch it again.
    TranslateMessage(msg);
    DispatchMessage(msg);
    return TRUE;
}

HWND GetDlgItem(HWND dialog, int id)
{
    const Window* window = get(dialog);
    if (!window)
        return nullptr;
    // Looks at direct children alone; with duplicate ids the first in child order wins.
    for (HWND child : window->children)
        if (const Window* record = get(child); record && record->id == id)
            return child;
    return nullptr;
}

int GetDlgCtrlID(HWND control)
{
    const Window* window = get(control);
    return window && window->is_child() ? window->id : 0;
}

LRESULT SendDlgItemMessage(HWND dialog, int id, UINT message, WPARAM wParam, LPARAM lParam)
{
    return SendMessage(GetDlgItem(dialog, id), message, wParam, lParam);
}

BOOL SetDlgItemText(HWND dialog, int id, std::string_view text)
{
    const HWND control = GetDlgItem(dialog, id);
    return control ? SetWindowText(control, text) : FALSE;
}

std::string GetDlgItemText(HWND dialog, int id, int max_count)
{
    return GetWindowText(GetDlgItem(dialog, id), max_count);
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed)
{
    // Cleared first, so that each early return reports failure. This flag is what tells a failed 0
    // from a real one.
    if (translated)
        *translated = FALSE;
    const HWND control = GetDlgItem(dialog, id);
    if (!control)
        return 0;
    const std::string text = GetWindowText(control);
    std::string_view digits = text;
    while (!digits.empty() && std::isspace(static_cast<unsigned char>(digits.front())))
        digits.remove_prefix(1);
    bool negative = false;
    if (is_signed && !digits.empty() && digits.front() == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    if (digits.empty())
        return 0;
    unsigned long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole remainder must be digits: "12a" fails, as does "+5", because from_chars accepts no
    // plus sign.
    if (error != std::errc() || end != digits.data() + digits.size())
        return 0;
    // The negative range reaches one further, so "-2147483648" is accepted while a signed
    // "2147483648" is not. A negative result comes back as its two's complement bits: -5 as
    // 4294967291.
    const unsigned long long limit
        = is_signed ? (negative ? 0x80000000ull : 0x7FFFFFFFull) : 0xFFFFFFFFull;
    if (value > limit)
        return 0;
    if (translated)
        *translated = TRUE;
    return negative ? static_cast<UINT>(-static_cast<long long>(value)) : static_cast<UINT>(value);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed)
{
    const std::string text
        = is_signed ? std::to_string(static_cast<int>(value)) : std::to_string(value);
    return SetDlgItemText(dialog, id, text);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check)
{
    const HWND button = GetDlgItem(dialog, id);
    if (!button)
        return FALSE;
    SendMessage(button, BM_SETCHECK, check, 0);
    return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id)
{
    return static_cast<UINT>(SendDlgItemMessage(dialog, id, BM_GETCHECK, 0, 0));
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check)
{
    const Window* window = get(dialog);
    if (!window)
        return FALSE;
    // A copy, because the messages sent below can run code that changes the child list. With check
    // outside first to last, the whole range is cleared.
    const auto children = window->children;
    for (HWND child : children) {
        const int id = GetDlgCtrlID(child);
        if (id >= first && id <= last)
            SendMessage(child, BM_SETCHECK, id == check ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    return TRUE;
}

HWND GetNextDlgTabItem(HWND dialog, HWND control, BOOL previous)
{
    const Window* window = get(dialog);
    if (!window)
        return nullptr;
    // A null control finds the first or last tab stop. The same happens for a control nested
    // deeper, since direct children alone are searched. Without another tab stop the given control
    // comes back.
    const HWND found = step_through(window->children, control, previous, tab_stop);
    return found && (found != control || tab_stop(found)) ? found : control;
}

HWND GetNextDlgGroupItem(HWND dialog, HWND control, BOOL previous)
{
    const Window* window = get(dialog);
    if (!window || !control)
        return nullptr;
    const auto& children = window->children;
    const auto at = std::find(children.begin(), children.end(), control);
    if (at == children.end())
        return control;
    // A group starts at the nearest WS_GROUP child at or before the control, or at the first
    // child, and ends before the next WS_GROUP. With A and D so marked among A, B, C, D, the group
    // of B is A, B, C, and the step after C wraps to A.
    auto begin = at;
    while (begin != children.begin() && !(GetWindowLongPtr(*begin, GWL_STYLE) & WS_GROUP))
        --begin;
    auto end = at + 1;
    while (end != children.end() && !(GetWindowLongPtr(*end, GWL_STYLE) & WS_GROUP))
        ++end;
    const std::vector<HWND> group(begin, end);
    // Tests for visible and enabled rather than for tab stops, since radio buttons inside a group
    // commonly lack WS_TABSTOP.
    return step_through(group, control, previous, reachable);
}

BOOL MapDialogRect(HWND dialog, RECT* rect)
{
    const DialogData* data = dialog_data(dialog);
    if (!data || !rect)
        return FALSE;
    *rect = map_dialog_rect(*rect, data->base);
    return TRUE;
}

LONG GetDialogBaseUnits()
{
    const FontMetrics base = system_base_units();
    return MAKELONG(static_cast<unsigned>(base.average_width), static_cast<unsigned>(base.height));
}

std::optional<DialogOrigin> GetDialogOrigin(HWND window)
{
    const DialogData* data = dialog_data(window);
    if (!data)
        return std::nullopt;
    DialogOrigin origin;
    origin.instance = data->instance;
    origin.number = data->template_number;
    origin.name = data->template_name;
    origin.modal = data->modal;
    return origin;
}

} // namespace win
