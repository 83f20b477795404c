// The host: everything the window model needs from outside itself. The model is the truth
// about windows and controls; the host is the user and the desktop around it: the clock,
// waiting for input, the answers of modal boxes and common dialogs, the clipboard, the
// shell and help, fonts, the screen, and the drawing surfaces of painting. A Qt view is
// one host, the test driver another. Every default below works without a display.
//
//   class MyHost : public win::Host { ... };
//   MyHost host;
//   win::SetHost(&host);
#pragma once

#include "platform/win/clipboard.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/shell.h"
#include "platform/win/types.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace win {

struct MessageBoxRequest {
    HWND owner = nullptr;
    std::string text;
    std::string caption;
    UINT type = 0;
};

struct PopupMenuRequest {
    HMENU menu = nullptr;
    HWND owner = nullptr;
    POINT at;
    UINT flags = 0;
};

struct ShellRequest {
    HWND owner = nullptr;
    std::string verb;
    std::string file;
    std::string parameters;
    std::string directory;
    int show = 0;
};

struct HelpRequest {
    bool html = false; // HtmlHelp, else WinHelp
    HWND owner = nullptr;
    std::string file;
    UINT command = 0;
    ULONG_PTR data = 0;
    std::string key; // the key of HELP_KEY / HELP_PARTIALKEY
    std::optional<HH_POPUP> popup;
};

struct FontRequest {
    std::string face;
    int points = 0;
    int weight = 0;
    bool italic = false;
};

// Metrics that turn dialog units into pixels: the average character width (as the platform
// measures it for dialogs) and the character height.
struct FontMetrics {
    int average_width = 0;
    int height = 0;
};

struct ClipboardItem {
    std::string text;
    HANDLE handle = nullptr;
};

// What changed about a window, for a view that mirrors the model.
enum class WindowChange {
    created,
    destroyed,
    shown, // or hidden
    enabled, // or disabled
    moved, // position or size
    text,
    style,
    contents, // a control's items, selection, check, position or text buffer
    focus,
    menu,
    invalidated,
    cursor,
};

class Host {
public:
    virtual ~Host() = default;

    // Clock, in milliseconds; the default is the process's steady clock.
    virtual DWORD tick_count();
    // Called when a message loop has nothing to deliver. Returns once input may have been
    // posted (or the clock moved); false when no input will ever come. next_timer is the
    // tick at which the next timer falls due, if any. The default waits for other processes
    // and the next timer while the thread listens to other processes (other_processes.h),
    // and otherwise answers false.
    virtual bool wait_for_input(std::optional<DWORD> next_timer);

    virtual int message_box(const MessageBoxRequest& request); // default 0: not shown
    virtual void beep(UINT type); // MessageBeep; default silent
    virtual UINT track_popup_menu(const PopupMenuRequest& request); // default 0: none
    virtual bool file_dialog(OPENFILENAME& request, bool save); // default false
    virtual std::optional<std::string> browse_for_folder(BROWSEINFO& request);
    virtual bool print_dialog(PRINTDLG& request);
    virtual bool choose_font(CHOOSEFONT& request);

    virtual INT_PTR shell_execute(const ShellRequest& request); // default SE_ERR_NOASSOC
    virtual bool help(const HelpRequest& request); // default false

    // The clipboard; the default keeps it in memory.
    virtual void clipboard_clear();
    virtual void clipboard_set(UINT format, ClipboardItem item);
    virtual std::optional<ClipboardItem> clipboard_get(UINT format);

    // Fonts: metrics of a face and size (the default estimates them the same way for every
    // face), the font a dialog hands its controls (default none), the metrics of a font
    // handle (default unknown).
    virtual FontMetrics font_metrics(const FontRequest& request);
    virtual HFONT dialog_font(const FontRequest& request);
    virtual std::optional<FontMetrics> font_metrics_of(HFONT font);
    // The width and height of a line of text in the font as a view draws it; the default
    // (and a font the view does not know) counts the font's average character width.
    virtual SIZE text_extent(HFONT font, std::string_view text);

    virtual SIZE screen_size(); // default 1024 x 768

    // Drawing surfaces of painting (default none) and change notices for a view.
    virtual HDC window_dc(HWND window);
    virtual void release_dc(HWND window, HDC dc);
    virtual void window_changed(HWND window, WindowChange change);

    // A picture of the window as a view shows it, written as a PNG file; false when no view
    // shows it (the default) or the file cannot be written.
    virtual bool save_window_picture(HWND window, const std::string& png_path);

private:
    std::map<UINT, ClipboardItem> clipboard_;
};

// Installs the host of this thread (null: the default host). Returns the previous one.
Host* SetHost(Host* host);
Host& CurrentHost();

} // namespace win
