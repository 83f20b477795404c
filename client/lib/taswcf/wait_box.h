// The wait box: a modeless "Working" box with a line of text, a progress bar driven by the
// text itself ("Page 3 of 10", "40%") and a Cancel button that the long-running caller
// polls by calling TasWait again. At most one exists; its owner is disabled while it lives.
//
//   if (!TasWait(window, "PROCESSING")) return cancelled;
//   while (...) { if (!TasWait(window, nullptr, "%s", "")) return cancelled; }
//   TasWaitClose();
#pragma once

#include "base/format_args.h"
#include "client/lib/tasutil/message_texts.h"
#include "platform/win/types.h"

#include <optional>
#include <string_view>

int TasWaitArgs(win::HWND window, MessageKey key, FormatArgs args);

// Shows or updates the box (an empty line keeps the text) and, once it exists, handles the
// thread's waiting messages. 1 to go on, 0 when the user cancelled (the box is then gone).
template <class... Args> int TasWait(win::HWND window, MessageKey key, const Args&... args)
{
    return with_format_args([&](FormatArgs a) { return TasWaitArgs(window, key, a); }, args...);
}
// 1 while a wait box exists.
int TasIsWait();
// Enables the owner again and destroys the box.
void TasWaitClose();

// What the progress bar shows for a line: a count of a total, or nothing (hidden).
struct WaitProgress {
    int count = 0;
    int total = 0;
    bool operator==(const WaitProgress&) const = default;
};
std::optional<WaitProgress> wait_progress_of(std::string_view line);

// Forgets the box without touching windows (for tests, after the window model was reset).
void wait_box_reset();
