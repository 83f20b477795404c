// Typed values between edit controls and records. A field type says what the caller's
// buffer holds and how the control's text reads and shows:
//   0, 1  32-bit integer          6  32-bit integer in tenths ("MD1")
//   2     double (number cleaned)  7  float (number cleaned)
//   3     text of the buffer's size 8 32-bit money in the mask's units
//   4     KelDate ("MM/DD/YYYY")   9  double money
//   5     KelTime ("HH:MM")        10 ZIP code digits (5, 8 or 9 of them)
//
//   std::int32_t amount = 0;
//   if (TasGetEditText(dialog, IDC_AMOUNT, &amount, sizeof amount, 8, "MD2,$")) changed();
//   TasDisplayEditText(dialog, IDC_AMOUNT, &amount, 8, "MD2,$");
#pragma once

#include "api/core/services/dates.h"
#include "platform/win/types.h"

#include <cstddef>
#include <optional>
#include <string>

// 1 when the value read differs from the buffer's (which then takes it); 0 when it is the
// same, unreadable, or the type unknown or too big for the buffer.
int TasGetEditText(win::HWND dialog, int id, void* value, std::size_t size, int type, const char* mask);
// Shows the value; for types 3 and 10 the value is a text ending in a NUL.
void TasDisplayEditText(win::HWND dialog, int id, const void* value, int type, const char* mask);
// The date or time typed (0 when none); the control is rewritten in the standard form.
KelDate TasFixDate(win::HWND dialog, int id);
KelTime TasFixTime(win::HWND dialog, int id);

// The digits of a ZIP code: 5 or 9 digits, or 5 digits, "-" and 3 or 4 more (blanks
// dropped); nullopt for anything else.
std::optional<std::string> zip_digits(std::string_view text);

// The control's text (id 0: the window's own) without carriage returns; nullopt, after the
// NO_MEMORY box, when memory runs out.
std::optional<std::string> TasTextGetString(win::HWND window, int id);
// Shows the text with every line feed as carriage return and line feed.
void TasTextSetString(win::HWND window, int id, std::string_view text);

// When the current directory lies on removable media (a mount whose block device the
// system marks removable), moves it to the temporary folder (KELTMP, else the system's), so
// that the media can be taken out; otherwise nothing.
void TasResetDrive();
// Where TasResetDrive reads the mounts and the block devices' attributes (for tests; empty
// texts restore /proc/self/mountinfo and /sys).
void reset_drive_set_sources(const std::string& mountinfo, const std::string& sys_root);
