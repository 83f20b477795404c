// The window model shown as real windows with Qt Widgets. The model stays the truth: each
// window gets a widget of its kind (push button, check box, edit line, list, combo box,
// slider, progress bar, MDI area with sub-windows, rich text) placed at the model's
// geometry, brought in line with the model's texts, items, checks and positions whenever
// the message loop waits; the user's keys and clicks go back into the model as its input
// (the same messages the test driver sends), never into the widgets themselves. Windows of
// the program's own classes show the picture that their painting draws (GetDC, BeginPaint).
//
// The view is a host (host.h). Given another host for answers (the test driver in tests) it
// hands it the clock, the questions to the user (message boxes, common dialogs, pop-up menus)
// and the waiting when no input came from Qt; without one it asks with Qt's dialogs.
//
//   win::TestDriver ui;
//   win::QtView view(&ui);               // shows everything the test opens
//   ui.then([&] { ui.screenshot(ui.dialog("LOGIN"), "login.png"); ui.key(VK_ESCAPE); });
#pragma once

#include "platform/win/gdi/surfaces.h"
#include "platform/win/host.h"

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QSocketNotifier;

namespace win {

// The process's QApplication, made (for the platform Qt chooses) when there is none. False
// when the process already has a Qt application without widgets.
bool ensure_widget_application();

class QtView : public Host {
public:
    // Becomes this thread's host (the previous one comes back when the view goes).
    explicit QtView(Host* answers = nullptr);
    ~QtView() override;
    QtView(const QtView&) = delete;
    QtView& operator=(const QtView&) = delete;

    // Brings the widgets in line with the model now (done whenever the loop waits).
    void sync();
    // The widget that shows the window (after sync), or null.
    QWidget* widget(HWND window) const;
    // The window as shown, of the model's window size: a top-level window with its frame,
    // caption and menu bar around the client area.
    std::optional<QImage> picture(HWND window);

    // Host
    DWORD tick_count() override;
    bool wait_for_input(std::optional<DWORD> next_timer) override;
    int message_box(const MessageBoxRequest& request) override;
    UINT track_popup_menu(const PopupMenuRequest& request) override;
    bool file_dialog(OPENFILENAME& request, bool save) override;
    std::optional<std::string> browse_for_folder(BROWSEINFO& request) override;
    bool print_dialog(PRINTDLG& request) override;
    bool choose_font(CHOOSEFONT& request) override;
    INT_PTR shell_execute(const ShellRequest& request) override;
    bool help(const HelpRequest& request) override;
    void clipboard_clear() override;
    void clipboard_set(UINT format, ClipboardItem item) override;
    std::optional<ClipboardItem> clipboard_get(UINT format) override;
    FontMetrics font_metrics(const FontRequest& request) override;
    HFONT dialog_font(const FontRequest& request) override;
    std::optional<FontMetrics> font_metrics_of(HFONT font) override;
    SIZE text_extent(HFONT font, std::string_view text) override;
    SIZE screen_size() override;
    HDC window_dc(HWND window) override;
    void release_dc(HWND window, HDC dc) override;
    void window_changed(HWND window, WindowChange change) override;
    bool save_window_picture(HWND window, const std::string& png_path) override;

    // Without a host for answers, documents, folders and help pages are opened by handing
    // their file URL to this opener (the desktop's URL opener unless replaced); it answers
    // whether something took the URL.
    using UrlOpener = std::function<bool(const std::string& url)>;
    void set_url_opener(UrlOpener opener) { open_url_ = std::move(opener); }
    // The help pop-up shown now, or null.
    QLabel* help_popup() const;

    // Input from a widget reached the model (called by the widgets' event filter).
    void input_arrived() { input_arrived_ = true; }

    struct Mirror;

private:
    void sync_window(HWND window, QWidget* parent);
    void forget_gone_windows();
    void watch_other_processes();

    Host* previous_ = nullptr;
    Host* answers_ = nullptr;
    bool input_arrived_ = false;
    std::map<HWND, std::unique_ptr<Mirror>> mirrors_;
    WindowSurfaces surfaces_;
    std::map<std::string, HFONT> dialog_fonts_;
    std::unique_ptr<QSocketNotifier> other_processes_;
    int watched_socket_ = -1;
    UrlOpener open_url_;
    QPointer<QLabel> help_popup_;
};

} // namespace win
