/*
 * Plays the user and the host, so that code with windows can run from a script. Steps queued with
 * then() run one at a time when a message loop waits for input; they find windows, check their
 * state and produce input through the same driver. Boxes, common dialogs and pop-up menus take
 * their answers from queues that must be filled beforehand, and the requests for most of them are
 * recorded. A step or request that cannot be met throws DriverError rather than letting the test
 * hang or pass unnoticed.
 */
#include "platform/win/driver/test_driver.h"

#include <algorithm>

namespace win {

namespace {

std::vector<HWND> top_level_windows()
{
    std::vector<HWND> windows;
    // The list's address travels through the callback's LPARAM, and returning TRUE keeps the
    // enumeration going.
    EnumThreadWindows(
        0,
        [](HWND window, LPARAM list) {
            from_lparam<std::vector<HWND>>(list)->push_back(window);
            return TRUE;
        },
        to_lparam(&windows));
    return windows;
}

std::vector<HWND> all_windows()
{
    std::vector<HWND> windows;
    for (HWND top : top_level_windows()) {
        windows.push_back(top);
        EnumChildWindows(
            top,
            [](HWND window, LPARAM list) {
                from_lparam<std::vector<HWND>>(list)->push_back(window);
                return TRUE;
            },
            to_lparam(&windows));
    }
    // Sorting by handle value gives a fixed order. The searches below walk it backwards, so among
    // several matches the highest handle wins.
    std::sort(windows.begin(), windows.end(),
        [](HWND a, HWND b) { return handle_value(a) < handle_value(b); });
    return windows;
}

std::string describe(HWND dialog, int id)
{
    std::string where = "control " + std::to_string(id);
    if (const auto origin = GetDialogOrigin(dialog))
        where += " of dialog "
            + (origin->name.empty() ? std::to_string(origin->number) : origin->name);
    return where;
}

bool is_class(HWND window, std::string_view name)
{
    const std::string actual = GetClassName(window);
    // The sizes are compared first because std::equal reads as many characters from name as actual
    // has. Case is ignored, as in Windows class names, and the casts keep tolower's argument in
    // its valid range.
    return actual.size() == name.size()
        && std::equal(actual.begin(), actual.end(), name.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a))
                   == std::tolower(static_cast<unsigned char>(b));
           });
}

POINT centre(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    // A client rectangle starts at 0, 0, so half its right and bottom edges is the middle.
    return {client.right / 2, client.bottom / 2};
}

// The dialog a message belongs to, for a loop that offers messages to dialogs.
HWND owning_dialog(HWND window)
{
    // Only the top-level ancestor is tested, so a dialog embedded as a child does not count as the
    // owner.
    const HWND root = GetAncestor(window, GA_ROOT);
    return GetDialogOrigin(root) ? root : nullptr;
}

// The path from a menu to the item with the command: (menu, position) pairs.
bool find_path(HMENU menu, UINT command, std::vector<std::pair<HMENU, int>>& path)
{
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        // Each item is pushed before it is examined and popped when it leads nowhere, so a failed
        // search leaves path as it was. On success the last pair is the command and the ones
        // before it are the popups to open, outermost first.
        path.emplace_back(menu, i);
        if (const HMENU popup = GetSubMenu(menu, i)) {
            // An item that opens a popup is searched, not compared by id. Separators are passed
            // over even if their id equals the command.
            if (find_path(popup, command, path))
                return true;
        } else if (GetMenuItemID(menu, i) == command
            && !(GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR)) {
            return true;
        }
        path.pop_back();
    }
    return false;
}

bool greyed(HMENU menu, int position)
{
    return (GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION)
               & (MF_GRAYED | MF_DISABLED))
        != 0;
}

} // namespace

TestDriver::TestDriver()
{
    // reset() runs before this driver becomes the host, and the destructor calls it after putting
    // the previous host back. Nested drivers must therefore end in reverse order of creation.
    reset();
    previous_ = SetHost(this);
}

TestDriver::~TestDriver()
{
    SetHost(previous_);
    reset();
}

void TestDriver::then(std::function<void()> step)
{
    steps_.push_back(std::move(step));
}

bool TestDriver::wait_for_input(std::optional<DWORD>)
{
    if (steps_.empty())
        throw DriverError("a message loop waits for input but the script has no step left");
    // The step leaves the queue before it runs. If it opens another modal dialog, that inner loop
    // goes on with the following step instead of repeating this one.
    auto step = std::move(steps_.front());
    steps_.pop_front();
    step();
    return true;
}

HWND TestDriver::dialog(const ResourceId& name) const
{
    const std::vector<HWND> windows = all_windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
        const auto origin = GetDialogOrigin(*it);
        if (!origin)
            continue;
        // The origin is repackaged so that ResourceId's own matching decides, whether the dialog
        // was named by number or by text.
        ResourceName template_name;
        template_name.number = origin->number;
        template_name.text = origin->name;
        if (name.matches(template_name))
            return *it;
    }
    throw DriverError("no open dialog " + name.describe());
}

// An empty title matches any window of the class.
HWND TestDriver::window(std::string_view class_name, std::string_view title) const
{
    const std::vector<HWND> windows = all_windows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
        if (is_class(*it, class_name) && (title.empty() || GetWindowText(*it) == title))
            return *it;
    throw DriverError("no window of class " + std::string(class_name));
}

// Throws instead of returning null, so the methods built on it can use the handle without a test.
HWND TestDriver::item(HWND dialog, int id) const
{
    const HWND control = GetDlgItem(dialog, id);
    if (!control)
        throw DriverError("no " + describe(dialog, id));
    return control;
}

HWND TestDriver::usable(HWND dialog, int id) const
{
    const HWND control = item(dialog, id);
    // Climbs from the control to its top-level window, since a user cannot reach a control inside
    // a hidden or disabled parent. The climb stops at the first window without WS_CHILD, because
    // GetParent would go on to a popup's owner, which a modal dialog disables.
    for (HWND window = control; window; window = GetParent(window)) {
        if (!IsWindowEnabled(window))
            throw DriverError(describe(dialog, id) + " is disabled");
        if (!(GetWindowLongPtr(window, GWL_STYLE) & WS_VISIBLE))
            throw DriverError(describe(dialog, id) + " is hidden");
        if (!(GetWindowLongPtr(window, GWL_STYLE) & WS_CHILD))
            break;
    }
    return control;
}

std::string TestDriver::text(HWND dialog, int id) const
{
    return GetWindowText(item(dialog, id));
}

std::vector<std::string> TestDriver::items(HWND dialog, int id) const
{
    const HWND control = item(dialog, id);
    const bool combo = is_class(control, WC_COMBOBOX);
    // Whatever is not a combo box is asked with the list box messages.
    const auto count = SendMessage(control, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
    std::vector<std::string> result;
    for (int i = 0; i < count; ++i)
        result.push_back(combo ? ComboBox_GetLBText(control, i) : ListBox_GetText(control, i));
    return result;
}

int TestDriver::selection(HWND dialog, int id) const
{
    const HWND control = item(dialog, id);
    return static_cast<int>(
        SendMessage(control, is_class(control, WC_COMBOBOX) ? CB_GETCURSEL : LB_GETCURSEL, 0, 0));
}

std::vector<int> TestDriver::selected(HWND dialog, int id) const
{
    const HWND control = item(dialog, id);
    const auto count = SendMessage(control, LB_GETCOUNT, 0, 0);
    std::vector<int> result;
    // For list boxes with several selections. The test for more than 0 leaves out both unselected
    // items and the negative error value.
    for (int i = 0; i < count; ++i)
        if (SendMessage(control, LB_GETSEL, static_cast<WPARAM>(i), 0) > 0)
            result.push_back(i);
    return result;
}

// The indeterminate state of a three-state button counts as not checked.
bool TestDriver::checked(HWND dialog, int id) const
{
    return SendMessage(item(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

bool TestDriver::enabled(HWND dialog, int id) const
{
    return IsWindowEnabled(item(dialog, id)) != FALSE;
}

bool TestDriver::visible(HWND dialog, int id) const
{
    return IsWindowVisible(item(dialog, id)) != FALSE;
}

void TestDriver::hold(unsigned modifiers, bool down)
{
    if (modifiers & shift_key)
        input::key(VK_SHIFT, down);
    if (modifiers & control_key)
        input::key(VK_CONTROL, down);
    if (modifiers & alt_key)
        input::key(VK_MENU, down);
}

void TestDriver::focus(HWND dialog, int id)
{
    // Goes through usable(), so focusing a hidden or disabled control throws.
    input::gesture(usable(dialog, id), GESTURE_FOCUS, 0, 0);
}

void TestDriver::type(HWND dialog, int id, std::string_view text)
{
    focus(dialog, id);
    type(text);
}

// Sends characters without key presses; key() is the one for keys such as Tab or the arrows.
void TestDriver::type(std::string_view text)
{
    for (char c : text)
        input::character(c);
}

void TestDriver::key(UINT virtual_key, unsigned modifiers)
{
    // The modifiers are pressed before the key and released after it, so their state covers both
    // the press and the release.
    hold(modifiers, true);
    input::key(virtual_key, true);
    input::key(virtual_key, false);
    hold(modifiers, false);
}

void TestDriver::click(HWND dialog, int id)
{
    const HWND control = usable(dialog, id);
    input::mouse(control, WM_LBUTTONDOWN, centre(control));
    input::mouse(control, WM_LBUTTONUP, centre(control));
}

void TestDriver::double_click(HWND dialog, int id)
{
    const HWND control = usable(dialog, id);
    // Follows the order Windows reports for a double click: down, up, double click, up.
    click(dialog, id);
    input::mouse(control, WM_LBUTTONDBLCLK, centre(control));
    input::mouse(control, WM_LBUTTONUP, centre(control));
}

// Unlike click(), this checks merely that the window exists, so it can also aim at a disabled or
// hidden one.
void TestDriver::mouse(HWND window, UINT message, POINT client_point, unsigned modifiers)
{
    if (!IsWindow(window))
        throw DriverError("mouse input to a window that does not exist");
    hold(modifiers, true);
    input::mouse(window, message, client_point);
    hold(modifiers, false);
}

void TestDriver::click_cell(HWND dialog, int id, int row, int column)
{
    const HWND grid = usable(dialog, id);
    if (!is_class(grid, GRID_CLASS))
        throw DriverError(describe(dialog, id) + " is no grid");
    const RECT cell = Grid_GetCellRect(grid, row, column);
    RECT client;
    GetClientRect(grid, &client);
    const POINT at {(cell.left + cell.right) / 2, (cell.top + cell.bottom) / 2};
    // The middle of the cell must lie inside the client area, or the click would miss. In a client
    // 100 wide, a cell from 90 to 130 has its middle at 110 and is refused.
    if (cell.width() <= 0 || cell.height() <= 0 || at.x >= client.right || at.y >= client.bottom)
        throw DriverError(describe(dialog, id) + " shows no cell " + std::to_string(row) + ", "
            + std::to_string(column));
    input::mouse(grid, WM_LBUTTONDOWN, at);
    input::mouse(grid, WM_LBUTTONUP, at);
}

void TestDriver::resize(HWND window, SIZE size)
{
    if (!IsWindow(window))
        throw DriverError("resizing a window that does not exist");
    input::gesture(window, GESTURE_SIZE, static_cast<WPARAM>(size.cx), size.cy);
}

void TestDriver::pick(HWND dialog, int id, int index, unsigned modifiers)
{
    const HWND control = usable(dialog, id);
    const bool combo = is_class(control, WC_COMBOBOX);
    const auto count = SendMessage(control, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
    if (index < 0 || index >= count)
        throw DriverError(describe(dialog, id) + " has no item " + std::to_string(index));
    hold(modifiers, true);
    input::gesture(control, GESTURE_PICK, static_cast<WPARAM>(index), 0);
    hold(modifiers, false);
}

// Takes the first entry that equals the text exactly, including case, and then picks it by index.
void TestDriver::pick(HWND dialog, int id, std::string_view item_text)
{
    const std::vector<std::string> entries = items(dialog, id);
    const auto at = std::find(entries.begin(), entries.end(), item_text);
    if (at == entries.end())
        throw DriverError(describe(dialog, id) + " has no item \"" + std::string(item_text) + "\"");
    pick(dialog, id, static_cast<int>(at - entries.begin()));
}

void TestDriver::double_pick(HWND dialog, int id, int index)
{
    pick(dialog, id, index);
    // usable() is asked again, because the first pick may have led the program to disable or hide
    // the control.
    input::gesture(usable(dialog, id), GESTURE_PICK, static_cast<WPARAM>(index), GESTURE_DOUBLE);
}

void TestDriver::scroll(HWND window, UINT code, int position, int bar)
{
    if (!IsWindow(window) || !IsWindowEnabled(window))
        throw DriverError("scrolling a window that does not exist or is disabled");
    // The position shares a WPARAM with the code, so its low 16 bits are what is passed on: 70000
    // would arrive as 4464.
    input::gesture(window, GESTURE_SCROLL, MAKEWPARAM(code, static_cast<unsigned>(position)), bar);
}

// Returns false when the command or a popup on the way to it is greyed, and throws when the menu
// has no such command.
bool TestDriver::choose_menu(HWND window, UINT command)
{
    const HMENU bar = GetMenu(window);
    std::vector<std::pair<HMENU, int>> path;
    if (!bar || !find_path(bar, command, path))
        throw DriverError("the menu has no command " + std::to_string(command));
    // The menu messages are sent before the state of the items they may update is read, so a
    // program that greys items as menus open is judged by its current state. Popups are opened
    // from the outside in, and a greyed one ends the walk.
    SendMessage(window, WM_INITMENU, handle_value(bar), 0);
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const auto [menu, position] = path[i];
        if (greyed(menu, position))
            return false;
        SendMessage(window, WM_INITMENUPOPUP, handle_value(GetSubMenu(menu, position)),
            MAKELPARAM(static_cast<unsigned>(position), FALSE));
    }
    const auto [menu, position] = path.back();
    if (greyed(menu, position))
        return false;
    // Posted, not sent, so the program handles the command when messages are next taken from the
    // queue.
    PostMessage(window, WM_COMMAND, MAKEWPARAM(command, 0), 0);
    return true;
}

bool TestDriver::close(HWND window)
{
    if (!IsWindow(window))
        throw DriverError("closing a window that does not exist");
    const HMENU system = GetSystemMenu(window, FALSE);
    // A greyed Close entry counts as a refusal, as it would for a user. Otherwise the request is
    // posted and the window may still decline it.
    if (GetMenuState(system, SC_CLOSE, MF_BYCOMMAND) & (MF_GRAYED | MF_DISABLED))
        return false;
    PostMessage(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    return true;
}

// Runs until the queue is empty and, unlike a modal loop, does not wait for input or run the
// script's steps itself. The limit turns an endless stream of messages into an error.
void TestDriver::pump()
{
    MSG msg;
    for (int handled = 0; PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE); ++handled) {
        if (handled > 100000)
            throw DriverError("messages keep coming (a paint that never validates?)");
        if (msg.message == WM_QUIT) {
            // Posted again for the program's own loop, and pumping stops here.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        const HWND dialog = msg.hwnd ? owning_dialog(msg.hwnd) : nullptr;
        if (!dialog || !IsDialogMessage(dialog, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
}

void TestDriver::screenshot(HWND window, const std::string& png_path)
{
    if (!IsWindow(window))
        throw DriverError("a picture of a window that does not exist");
    Host& view = CurrentHost();
    // The driver draws nothing, so a picture needs another host to be current.
    if (&view == this || !view.save_window_picture(window, png_path))
        throw DriverError("no view shows the window, or " + png_path + " cannot be written");
}

void TestDriver::answer_message_box(int button)
{
    // Answers are stored as functions of the request, since what Esc or the default button yields
    // depends on a box type that is unknown until the box appears.
    box_answers_.push_back([button](const MessageBoxRequest&) { return button; });
}

void TestDriver::escape_message_box()
{
    box_answers_.push_back([](const MessageBoxRequest& request) {
        const int answer = MessageBoxEscapeAnswer(request.type);
        if (!answer)
            throw DriverError("Esc does not close the box \"" + request.text + "\"");
        return answer;
    });
}

void TestDriver::accept_message_box()
{
    box_answers_.push_back(
        [](const MessageBoxRequest& request) { return MessageBoxDefaultButton(request.type); });
}

// An empty optional stands for cancelling the dialog; file_dialog then returns false and leaves
// the request unchanged.
void TestDriver::answer_file_dialog(std::optional<std::string> path)
{
    file_answers_.push_back(std::move(path));
}

void TestDriver::answer_folder(std::optional<std::string> folder)
{
    folder_answers_.push_back(std::move(folder));
}

void TestDriver::answer_print_dialog(std::function<bool(PRINTDLG&)> answer)
{
    print_answers_.push_back(std::move(answer));
}

void TestDriver::answer_font(std::optional<LOGFONT> font, int point_tenths, WORD type)
{
    font_answers_.push_back([font, point_tenths, type](CHOOSEFONT& request) {
        if (!font)
            return false;
        request.lf = *font;
        request.iPointSize = point_tenths;
        request.nFontType = type;
        return true;
    });
}

void TestDriver::answer_popup_menu(UINT command)
{
    popup_answers_.push_back(command);
}

int TestDriver::message_box(const MessageBoxRequest& request)
{
    if (box_answers_.empty())
        throw DriverError("unexpected message box \"" + request.caption + "\": " + request.text);
    auto answer = std::move(box_answers_.front());
    box_answers_.pop_front();
    const int button = answer(request);
    const std::vector<int> buttons = MessageBoxButtons(request.type);
    // An answer the box does not offer is an error in the script. The box is recorded after this
    // check, together with the button chosen.
    if (std::find(buttons.begin(), buttons.end(), button) == buttons.end())
        throw DriverError(
            "the box \"" + request.text + "\" has no button " + std::to_string(button));
    message_boxes_.push_back({request, button});
    return button;
}

UINT TestDriver::track_popup_menu(const PopupMenuRequest& request)
{
    // Recorded before the answer is looked up, so an unexpected menu is in the record as well.
    popup_menus_.push_back(request);
    if (popup_answers_.empty())
        throw DriverError("unexpected pop-up menu");
    const UINT command = popup_answers_.front();
    popup_answers_.pop_front();
    return command;
}

bool TestDriver::file_dialog(OPENFILENAME& request, bool)
{
    // Recorded before lpstrFile is overwritten, so the record shows what the program asked for.
    file_dialogs_.push_back(request);
    if (file_answers_.empty())
        throw DriverError("unexpected file dialog \"" + request.lpstrTitle + "\"");
    const auto answer = std::move(file_answers_.front());
    file_answers_.pop_front();
    if (!answer)
        return false;
    request.lpstrFile = *answer;
    return true;
}

std::optional<std::string> TestDriver::browse_for_folder(BROWSEINFO& request)
{
    if (folder_answers_.empty())
        throw DriverError("unexpected folder browser \"" + request.lpszTitle + "\"");
    auto answer = std::move(folder_answers_.front());
    folder_answers_.pop_front();
    return answer;
}

bool TestDriver::print_dialog(PRINTDLG& request)
{
    if (print_answers_.empty())
        throw DriverError("unexpected print dialog");
    auto answer = std::move(print_answers_.front());
    print_answers_.pop_front();
    return answer(request);
}

bool TestDriver::choose_font(CHOOSEFONT& request)
{
    if (font_answers_.empty())
        throw DriverError("unexpected font dialog");
    auto answer = std::move(font_answers_.front());
    font_answers_.pop_front();
    return answer(request);
}

INT_PTR TestDriver::shell_execute(const ShellRequest& request)
{
    shell_requests_.push_back(request);
    // Unlike the dialogs, a shell request needs no prepared answer. The default lies above 32, the
    // bound over which ShellExecute's results mean success.
    if (shell_answers_.empty())
        return 42;
    const INT_PTR answer = shell_answers_.front();
    shell_answers_.pop_front();
    return answer;
}

void TestDriver::answer_shell(INT_PTR result)
{
    shell_answers_.push_back(result);
}

bool TestDriver::help(const HelpRequest& request)
{
    help_requests_.push_back(request);
    return true;
}

} // namespace win
