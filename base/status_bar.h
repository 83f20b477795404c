// A one-line text progress bar for console programs: a label, a bar of stars with the
// percentage in its middle and an estimate of the time left, redrawn in place at most once
// per interval. One bar per process.
//
//   StatusBarInit(stdout, "Load ", 20, total, 1);
//   for (...) StatusBarUpdate(done);    // "\rLoad [*****  25.0%        ] 30 seconds left  "
//   StatusBarDone();                    // full bar, "100%", " Done            ", newline
#pragma once

#include <cstdio>
#include <ctime>

// Keeps the stream, a copy of the label (null: none), the bar width in characters (at most
// 255), the total and the redraw interval in seconds, and forgets earlier drawings. Returns 0.
int StatusBarInit(std::FILE* stream, const char* label, int width, unsigned total, int interval);

// Redraws the bar for done of total, unless the last drawing is less than the interval ago.
// The first drawing starts the clock for the time-left estimate.
void StatusBarUpdate(unsigned done);

// Draws the full bar with "100%" and " Done            ", ends the line and drops the label.
void StatusBarDone();

// Program start state; clock (null: the real one) gives the time in whole seconds.
void status_bar_reset(std::time_t (*clock)() = nullptr);
