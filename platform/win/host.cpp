/*
 * Answers the window model's requests to the outside with fixed replies, estimates and an
 * in-memory clipboard, so the model can run with no user or desktop behind it. A derived class
 * overrides what it can really supply. The defaults build on each other through virtual calls:
 * text_extent asks font_metrics_of first and falls back to font_metrics. SetHost swaps the pointer
 * kept in the shared state, and CurrentHost is how callers reach the host in use.
 */
#include "platform/win/host.h"

#include "platform/win/constants.h"
#include "platform/win/state.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace win {

DWORD Host::tick_count()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    // The count wraps after about 49.7 days, so ticks are to be compared by their difference, not
    // by size.
    return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// Without a view, input can only come from other processes (once this thread listens for
// them) and from timers.
bool Host::wait_for_input(std::optional<DWORD> next_timer)
{
    if (!detail::state().listener)
        return false;
    int timeout = -1;
    if (next_timer) {
        // The unsigned subtraction read as signed survives the wrap: a timer due at 5 with the
        // clock at 0xFFFFFFFB gives 10 ms. An overdue timer comes out negative and becomes a wait
        // of 0.
        const auto left = static_cast<std::int32_t>(*next_timer - tick_count());
        timeout = std::max(left, 0);
    }
    detail::wait_for_other_processes(timeout);
    return true;
}

void Host::beep(UINT)
{
}

int Host::message_box(const MessageBoxRequest&)
{
    return 0;
}

UINT Host::track_popup_menu(const PopupMenuRequest&)
{
    return 0;
}

bool Host::file_dialog(OPENFILENAME&, bool)
{
    return false;
}

std::optional<std::string> Host::browse_for_folder(BROWSEINFO&)
{
    return std::nullopt;
}

bool Host::print_dialog(PRINTDLG&)
{
    return false;
}

bool Host::choose_font(CHOOSEFONT&)
{
    return false;
}

INT_PTR Host::shell_execute(const ShellRequest&)
{
    return SE_ERR_NOASSOC;
}

bool Host::help(const HelpRequest&)
{
    return false;
}

void Host::clipboard_clear()
{
    clipboard_.clear();
}

void Host::clipboard_set(UINT format, ClipboardItem item)
{
    clipboard_[format] = std::move(item);
}

std::optional<ClipboardItem> Host::clipboard_get(UINT format)
{
    const auto it = clipboard_.find(format);
    if (it == clipboard_.end())
        return std::nullopt;
    return it->second;
}

// Character cell of a face at a size, estimated from the size alone: at 96 dots per inch
// an 8-point face gives the familiar dialog base units of 6 by 13.
FontMetrics Host::font_metrics(const FontRequest& request)
{
    const double pixels = request.points * 96.0 / 72.0;
    return {static_cast<int>(std::lround(pixels * 0.5625)),
        static_cast<int>(std::lround(pixels * 1.21875))};
}

HFONT Host::dialog_font(const FontRequest&)
{
    return nullptr;
}

std::optional<FontMetrics> Host::font_metrics_of(HFONT)
{
    return std::nullopt;
}

SIZE Host::text_extent(HFONT font, std::string_view text)
{
    FontMetrics metrics;
    if (const auto known = font_metrics_of(font))
        metrics = *known;
    else
        metrics = font_metrics(FontRequest {"MS Sans Serif", 8, 0, false});
    return {static_cast<LONG>(text.size()) * metrics.average_width, metrics.height};
}

SIZE Host::screen_size()
{
    return {1024, 768};
}

HDC Host::window_dc(HWND)
{
    return nullptr;
}

void Host::release_dc(HWND, HDC)
{
}

void Host::window_changed(HWND, WindowChange)
{
}

bool Host::save_window_picture(HWND, const std::string&)
{
    return false;
}

Host* SetHost(Host* host)
{
    detail::State& s = detail::state();
    Host* old = s.host;
    // Only the pointer is stored, so the host must outlive its installation; the returned one lets
    // a caller put the previous host back.
    s.host = host;
    return old;
}

Host& CurrentHost()
{
    return detail::host();
}

} // namespace win
