/*
 * Draws a progress bar on one console line by going back to the line start and printing the label,
 * the bar and a tail text again. One state object per process holds the stream, the label, the
 * sizes and the times. StatusBarInit fills it, StatusBarUpdate reads the clock, decides whether a
 * redraw is due and works out the bar, and StatusBarDone draws the full bar and ends the line.
 * Until StatusBarInit has given a stream, the other two draw nothing.
 */
#include "base/status_bar.h"

#include <algorithm>
#include <string>

namespace {

constexpr int largest_width = 255;
// Below this width the bar has no room for the percentage.
constexpr int smallest_width_with_percentage = 11;

struct StatusBarState {
    std::FILE* stream = nullptr;
    std::string label;
    int width = 0;
    unsigned total = 0;
    int interval = 0;
    std::time_t start = 0;
    std::time_t last_drawing = 0;
    bool drawn = false;
    // Null means std::time. StatusBarInit leaves this field alone, so a clock set by
    // status_bar_reset stays in use for the bars started after it.
    std::time_t (*clock)() = nullptr;
};

StatusBarState& status_bar_state()
{
    static StatusBarState bar;
    return bar;
}

std::time_t now()
{
    const auto& bar = status_bar_state();
    return bar.clock ? bar.clock() : std::time(nullptr);
}

std::string time_left(unsigned done, long long elapsed, unsigned total)
{
    // Without progress or measured time there is no rate to project from, and a done of 0 would
    // divide by zero below.
    if (done == 0 || elapsed == 0)
        return "";
    // The whole run is projected from the part done: 25 of 100 after 10 seconds gives 10 * 100 /
    // 25 - 10 = 30.
    const long long remaining
        = elapsed * static_cast<long long>(total) / static_cast<long long>(done) - elapsed;
    char text[64];
    if (remaining == 1) {
        // The singular has one more trailing blank than the plural, so with one digit both are
        // equally long and the redraw covers the old text.
        std::snprintf(text, sizeof text, " %lld second left   ", remaining);
    } else if (remaining < 60) {
        std::snprintf(text, sizeof text, " %lld seconds left  ", remaining);
    } else if (remaining == 60) {
        std::snprintf(text, sizeof text, " %lld minute left   ", remaining / 60);
    } else {
        // Rounds up to whole minutes: 61 seconds give 120 / 60 = 2.
        std::snprintf(text, sizeof text, " %lld minutes left  ", (remaining + 59) / 60);
    }
    return text;
}

// width stars for the done part and blanks for the rest, with the text laid over the
// middle when the bar is wide enough (and cut to the bar).
std::string bar_text(int width, int filled, const std::string& middle)
{
    filled = std::clamp(filled, 0, width);
    std::string bar(static_cast<std::size_t>(filled), '*');
    bar.append(static_cast<std::size_t>(width - filled), ' ');
    if (width >= smallest_width_with_percentage) {
        const std::size_t shown = std::min(middle.size(), bar.size());
        // Centres the text, with an odd blank going to the right: width 20 and "25.0%" start at
        // (20 - 5) / 2 = 7.
        const std::size_t at = (bar.size() - shown) / 2;
        bar.replace(at, shown, middle, 0, shown);
    }
    return bar;
}

void draw(const std::string& bar, const std::string& tail)
{
    auto& status = status_bar_state();
    std::fprintf(status.stream, "\r%s[%s]%s", status.label.c_str(), bar.c_str(), tail.c_str());
    // The line has no newline yet, so a buffered stream could hold it back.
    std::fflush(status.stream);
}

} // namespace

int StatusBarInit(std::FILE* stream, const char* label, int width, unsigned total, int interval)
{
    auto& bar = status_bar_state();
    bar.stream = stream;
    bar.label = label ? label : "";
    // A negative width becomes 0, which bar_text needs because it converts widths to unsigned
    // sizes.
    bar.width = std::clamp(width, 0, largest_width);
    bar.total = total;
    bar.interval = interval;
    bar.start = 0;
    bar.last_drawing = 0;
    bar.drawn = false;
    return 0;
}

void StatusBarUpdate(unsigned done)
{
    auto& bar = status_bar_state();
    if (!bar.stream)
        return;
    const std::time_t time = now();
    // The first drawing is not held back. After that, with an interval of 1, a drawing at second
    // 10 blocks others until second 11.
    if (bar.drawn && time < bar.last_drawing + bar.interval)
        return;
    if (!bar.drawn)
        bar.start = time;
    const long long elapsed = static_cast<long long>(time - bar.start);

    // An empty total counts as complete rather than dividing by zero.
    const int filled = bar.total == 0
        ? bar.width
        : static_cast<int>(std::min<unsigned long long>(
            static_cast<unsigned long long>(bar.width) * done / bar.total,
            static_cast<unsigned long long>(bar.width)));
    const double percent = bar.total == 0 ? 100.0 : done * 100.0 / bar.total;
    char percentage[64];
    std::snprintf(percentage, sizeof percentage, "%3.1f%%", percent);

    draw(bar_text(bar.width, filled, percentage), time_left(done, elapsed, bar.total));
    bar.last_drawing = time;
    bar.drawn = true;
}

void StatusBarDone()
{
    auto& bar = status_bar_state();
    if (bar.stream) {
        draw(bar_text(bar.width, bar.width, "100%"), " Done            \n");
    }
    bar.label.clear();
}

void status_bar_reset(std::time_t (*clock)())
{
    // The assignment also wipes the clock, so the new one must be stored after it.
    status_bar_state() = StatusBarState {};
    status_bar_state().clock = clock;
}
