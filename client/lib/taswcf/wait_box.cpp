/*
 * Keeps a single wait box in a static state and drives it from TasWaitArgs. The call that finds no
 * box creates it and disables the owner; later calls change the text and work through the thread's
 * message queue. That is how a press of Cancel reaches WaitProc, which just raises a flag; the
 * same call then sees the flag, closes the box and returns 0. The progress bar takes its place
 * from the line of text.
 */
#include "client/lib/taswcf/wait_box.h"

#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/taswcf_ids.h"
#include "platform/win/win.h"
#include "taswcf.rc.h"

#include <cctype>
#include <cstdint>

using namespace win;

namespace {

// The bar's range travels as 16 bits.
constexpr std::int64_t largest_range = 65535;
// Counts are read up to this many digits; longer runs are no count a bar can show.
constexpr std::size_t longest_number = 9;

struct WaitState {
    HWND box = nullptr;
    HWND owner = nullptr;
    bool cancelled = false;
};

WaitState& wait_state()
{
    static WaitState state;
    return state;
}

// A command from whichever control counts as Cancel. The box is not destroyed here, since the
// message loop of TasWaitArgs still uses its handle.
INT_PTR WaitProc(HWND dialog, UINT message, WPARAM, LPARAM)
{
    switch (message) {
    case WM_INITDIALOG:
        EnableMenuItem(GetSystemMenu(dialog, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
        return TRUE;
    case WM_COMMAND:
        // Cancel or Esc: the next TasWait ends the work.
        wait_state().cancelled = true;
        return TRUE;
    default:
        return FALSE;
    }
}

// The number made by the digits ending just before end; -1 when there are none or too many.
std::int64_t digits_before(std::string_view line, std::size_t end)
{
    // In "Page 3 of 10" the search for " of " gives end 6, start steps back to 5 and the value is
    // 3. A blank before the sign, as in "40 %", leaves no digits and gives -1.
    std::size_t start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1])))
        --start;
    if (start == end || end - start > longest_number)
        return -1;
    std::int64_t value = 0;
    for (std::size_t i = start; i < end; ++i)
        value = value * 10 + (line[i] - '0');
    return value;
}

// The number that follows position start, as strtol reads it; -1 when there is none.
std::int64_t number_after(std::string_view line, std::size_t start)
{
    while (start < line.size() && std::isspace(static_cast<unsigned char>(line[start])))
        ++start;
    bool negative = false;
    if (start < line.size() && (line[start] == '+' || line[start] == '-'))
        negative = line[start++] == '-';
    std::size_t end = start;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])))
        ++end;
    if (end == start)
        return -1;
    std::int64_t value = 0;
    // Stopping past 6,553,500,000 lets in one more digit at most, so a long run of digits cannot
    // overflow 64 bits.
    for (std::size_t i = start; i < end && value <= largest_range * 100000; ++i)
        value = value * 10 + (line[i] - '0');
    return negative ? -value : value;
}

void show_progress(HWND box, std::string_view line)
{
    const HWND bar = GetDlgItem(box, IDC_WAIT_BAR);
    if (!bar)
        return;
    const std::optional<WaitProgress> progress = wait_progress_of(line);
    if (!progress) {
        ShowWindow(bar, SW_HIDE);
        return;
    }
    // The range goes first because a progress bar limits a new position to the range it has at
    // that moment.
    SendMessage(bar, PBM_SETRANGE, 0, MAKELPARAM(0, static_cast<unsigned>(progress->total)));
    SendMessage(bar, PBM_SETPOS, static_cast<WPARAM>(progress->count));
    ShowWindow(bar, SW_SHOW);
}

void set_line(HWND box, const std::string& line)
{
    SetDlgItemText(box, IDC_WAIT_LINE, line);
    show_progress(box, line);
}

} // namespace

std::optional<WaitProgress> wait_progress_of(std::string_view line)
{
    std::int64_t count = -1;
    std::int64_t total = -1;
    // A percent sign wins over " of ": "40% of 10" is read as 40 of 100.
    if (const std::size_t percent = line.find('%'); percent != std::string_view::npos) {
        count = digits_before(line, percent);
        total = 100;
    } else if (const std::size_t of = line.find(" of "); of != std::string_view::npos) {
        count = digits_before(line, of);
        total = number_after(line, of + 4);
    } else {
        return std::nullopt;
    }
    if (count < 1 || total < 1 || count > total)
        return std::nullopt;
    // For example, 50000 of 100000 becomes 32767 of 65535. A count has nine digits at most, so the
    // product fits in 64 bits.
    if (total > largest_range) {
        // Scale both so that the bar still shows the proportion.
        count = count * largest_range / total;
        total = largest_range;
    }
    return WaitProgress {static_cast<int>(count), static_cast<int>(total)};
}

int TasWaitArgs(HWND window, MessageKey key, FormatArgs args)
{
    WaitState& state = wait_state();
    // The box may have been destroyed from elsewhere, for instance together with its owner;
    // forgetting the dead handle lets this call create a new one.
    if (state.box && !IsWindow(state.box))
        state = WaitState {};

    std::string format;
    FormatArgs rest = args;
    // Without a key the first argument is the format: "%s" with "" gives an empty line, which
    // leaves the shown text as it is.
    if (!message_key_empty(key)) {
        format = IuGetMessage(key);
    } else if (!args.empty()) {
        format = std::string(args.front().text());
        rest = args.subspan(1);
    }
    if (format.size() > box_text_limit)
        format.resize(box_text_limit);
    const std::string line = format_within(box_text_limit, format.c_str(), rest);

    if (!state.box) {
        const HWND box = CreateDialogParam(&taswcf_resources, "DIALOG_WAIT", window, WaitProc);
        if (!box)
            return 1; // work goes on without a box
        state = WaitState {box, window, false};
        set_line(box, line);
        if (window)
            EnableWindow(window, FALSE);
        return 1;
    }

    if (!line.empty())
        set_line(state.box, line);
    MSG msg;
    while (!state.cancelled && PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Without the break the loop would fetch the reposted quit again and never end.
        if (msg.message == WM_QUIT) {
            // Left for the program's own loop.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        if (!IsDialogMessage(state.box, &msg)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    if (!state.cancelled)
        return 1;
    TasWaitClose();
    return 0;
}

int TasIsWait()
{
    const WaitState& state = wait_state();
    return state.box && IsWindow(state.box) ? 1 : 0;
}

void TasWaitClose()
{
    WaitState& state = wait_state();
    if (!state.box)
        return;
    // The owner is enabled before the box goes; were it still disabled, Windows would hand the
    // activation to some other window.
    if (state.owner && IsWindow(state.owner))
        EnableWindow(state.owner, TRUE);
    if (IsWindow(state.box))
        DestroyWindow(state.box);
    state = WaitState {};
}

void wait_box_reset()
{
    wait_state() = WaitState {};
}
