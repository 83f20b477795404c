// The test driver of the window layer: the host that tests install to run dialogs and
// windows without a display. It plays the user: it types into controls, presses keys and
// buttons, picks list items, menu commands and scroll-bar moves (all posted as input, so
// the program's own message loops carry them out), answers message boxes, common dialogs
// and pop-up menus from a script, and owns the clock that timers run on.
//
// Code that blocks in a message loop (a modal dialog, a program's main loop) runs the
// driver's steps: each time the loop has nothing left to do it takes the next step.
// A loop that waits when no step is left is a failing test (DriverError).
//
//   win::TestDriver ui;
//   ui.then([&] {
//       HWND login = ui.dialog("LOGIN");
//       ui.type(login, IDC_USER, "anna");
//       ui.key(VK_RETURN);
//   });
//   EXPECT_EQ(win::DialogBoxParam(&sample_resources, "LOGIN", nullptr, LoginProc), IDOK);
#pragma once

#include "platform/win/win.h"

#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace win {

class DriverError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// Keys held down during a gesture.
enum Modifiers : unsigned { no_keys = 0, shift_key = 1, control_key = 2, alt_key = 4 };

struct MessageBoxRecord {
    MessageBoxRequest request;
    int answer = 0;
};

class TestDriver : public Host {
public:
    // Starts from an empty model and becomes this thread's host.
    TestDriver();
    // Steps back as host and empties the model again.
    ~TestDriver() override;
    TestDriver(const TestDriver&) = delete;
    TestDriver& operator=(const TestDriver&) = delete;

    // Script steps, run in order whenever a message loop waits for input.
    void then(std::function<void()> step);
    std::size_t steps_left() const { return steps_.size(); }

    // The clock (milliseconds); timers fall due as it moves.
    DWORD now() const { return clock_; }
    void advance(DWORD milliseconds) { clock_ += milliseconds; }

    // Finding windows. Each throws DriverError when there is none.
    HWND dialog(const ResourceId& name) const; // the newest open dialog from that template
    HWND window(std::string_view class_name, std::string_view title = {}) const;
    HWND item(HWND dialog, int id) const;

    // Reading what the user would see.
    std::string text(HWND dialog, int id) const;
    std::vector<std::string> items(HWND dialog, int id) const; // of a list or combo box
    int selection(HWND dialog, int id) const; // LB_GETCURSEL / CB_GETCURSEL
    std::vector<int> selected(HWND dialog, int id) const; // of a multiple-selection list
    bool checked(HWND dialog, int id) const;
    bool enabled(HWND dialog, int id) const;
    bool visible(HWND dialog, int id) const;

    // Acting as the user: posted input, carried out by whatever loop takes it next. A
    // control that is hidden or disabled cannot be used (DriverError).
    void focus(HWND dialog, int id); // as the Tab key does
    // Focuses the control, selects its text and types over it.
    void type(HWND dialog, int id, std::string_view text);
    void type(std::string_view text); // characters to whatever has the focus
    void key(UINT virtual_key, unsigned modifiers = no_keys);
    void click(HWND dialog, int id); // the left button on the control's centre
    void double_click(HWND dialog, int id);
    void mouse(HWND window, UINT message, POINT client_point, unsigned modifiers = no_keys);
    // A click on the centre of a grid control's cell (DriverError when the grid has no such
    // cell or the cell lies outside the grid's client area).
    void click_cell(HWND dialog, int id, int row, int column);
    void pick(HWND dialog, int id, int index, unsigned modifiers = no_keys);
    void pick(HWND dialog, int id, std::string_view item_text);
    void double_pick(HWND dialog, int id, int index);
    // A scroll-bar control or track bar (bar SB_CTL), or a window's own bar.
    void scroll(HWND window, UINT code, int position = 0, int bar = SB_CTL);
    // A command from the window's menu bar, opened as the user opens it (WM_INITMENU,
    // WM_INITMENUPOPUP on the way). False, with no command, when it or a pop-up on the way
    // is greyed; DriverError when the menu has no such item.
    bool choose_menu(HWND window, UINT command);
    // The user drags the window's sizing border until the window has that size (within what
    // the window allows; a window without a sizing frame stays as it is).
    void resize(HWND window, SIZE size);
    // The close button of the title bar; false when the system menu greys Close.
    bool close(HWND window);

    // Handles every waiting message as a program's loop would (offered to the dialog it
    // belongs to first) until nothing is left.
    void pump();

    // Answers, used in order. A box or dialog with no answer left is a DriverError.
    void answer_message_box(int button);
    void escape_message_box(); // Esc: Cancel, or OK on a box with OK alone
    void accept_message_box(); // Enter: the default button
    void answer_file_dialog(std::optional<std::string> path); // nullopt cancels
    void answer_folder(std::optional<std::string> folder);
    void answer_print_dialog(std::function<bool(PRINTDLG&)> answer);
    void answer_font(
        std::optional<LOGFONT> font, int point_tenths = 100, WORD type = REGULAR_FONTTYPE);
    void answer_popup_menu(UINT command); // 0 dismisses the menu
    // What the next shell request answers (> 32 done, else an SE_ERR_* number); with no
    // answer left the request is done (42).
    void answer_shell(INT_PTR result);

    // What the program asked for.
    const std::vector<MessageBoxRecord>& message_boxes() const { return message_boxes_; }
    const std::vector<OPENFILENAME>& file_dialogs() const { return file_dialogs_; }
    const std::vector<ShellRequest>& shell_requests() const { return shell_requests_; }
    const std::vector<HelpRequest>& help_requests() const { return help_requests_; }
    const std::vector<PopupMenuRequest>& popup_menus() const { return popup_menus_; }

    void set_screen_size(SIZE size) { screen_ = size; }

    // Writes a PNG picture of the window as the view installed over this driver shows it
    // (platform/win/qt); DriverError when no view shows it or the file cannot be written.
    void screenshot(HWND window, const std::string& png_path);

    // Host
    DWORD tick_count() override { return clock_; }
    bool wait_for_input(std::optional<DWORD> next_timer) override;
    int message_box(const MessageBoxRequest& request) override;
    UINT track_popup_menu(const PopupMenuRequest& request) override;
    bool file_dialog(OPENFILENAME& request, bool save) override;
    std::optional<std::string> browse_for_folder(BROWSEINFO& request) override;
    bool print_dialog(PRINTDLG& request) override;
    bool choose_font(CHOOSEFONT& request) override;
    INT_PTR shell_execute(const ShellRequest& request) override;
    bool help(const HelpRequest& request) override;
    SIZE screen_size() override { return screen_; }

private:
    HWND usable(HWND dialog, int id) const;
    void hold(unsigned modifiers, bool down);

    Host* previous_ = nullptr;
    DWORD clock_ = 1000;
    SIZE screen_ {1024, 768};
    std::deque<std::function<void()>> steps_;
    std::deque<std::function<int(const MessageBoxRequest&)>> box_answers_;
    std::deque<std::optional<std::string>> file_answers_;
    std::deque<std::optional<std::string>> folder_answers_;
    std::deque<std::function<bool(PRINTDLG&)>> print_answers_;
    std::deque<std::function<bool(CHOOSEFONT&)>> font_answers_;
    std::deque<UINT> popup_answers_;
    std::deque<INT_PTR> shell_answers_;
    std::vector<MessageBoxRecord> message_boxes_;
    std::vector<OPENFILENAME> file_dialogs_;
    std::vector<ShellRequest> shell_requests_;
    std::vector<HelpRequest> help_requests_;
    std::vector<PopupMenuRequest> popup_menus_;
};

} // namespace win
