// Conversion of column and form values between their raw form (bytes of a record, by the
// simple type codes of column_types.h) and their text: through a display picture (s_getraw,
// s_setraw), as plain text (KelGetSimple, KelSetSimple); the storage facts of each type; and
// decimal rounding.
//
//   int value = -1234;
//   std::string shown;
//   s_getraw(shown, "##,###", std::as_bytes(std::span(&value, 1)), 4, COLUMN_INT);  // "-1,234"
//
// Pictures: '!', 'A', 'L', 'X' take one character of a text; '#' (blank when there is no
// digit), 'Z' and '^' (zero) and '$' (kept) take a digit; '.' separates decimals; '-', "DB",
// "CR" and a pair '<' '>' show the sign of a negative value; dates and times use the letters of
// KelDateToStr and KelTimeToStr; every other character is shown as it is. A character followed
// by a count stands for that many of it ("X10"), a backslash makes the next character plain
// text, the first 'L' ends the picture, and at most 80 characters of it count. Pictures that
// begin with "_Pick" name a multi-value database's forms ("_PickDate_", "_PickMD<n>").
#pragma once

#include "api/core/wire/column_types.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

// Writes the value's display text by the picture into out. Returns 1; 0 when the width is 0
// (out untouched), the type is unknown or raw is too small for it (out holds the expanded
// picture), or for a date of 0 (out holds the picture with its date letters blanked). width is
// the size of a character field, for other types any non-zero number.
int s_getraw(std::string& out, std::string_view picture, std::span<const std::byte> raw,
             int width, int type);

// Reads a display text back into the raw value. Returns 1; 0 when the width is 0, the type is
// unknown, raw is too small for the type, the text is no date (0 is stored) or no time (the
// value is left as it was).
int s_setraw(std::string_view text, std::string_view picture, std::span<std::byte> raw,
             int width, int type);

// The value as plain text: characters as they are (at most width), integers in decimal,
// floating point with six decimals; empty for an unknown type.
std::string KelGetSimple(std::span<const std::byte> raw, int type, int width);

// Stores the text's value: a character field of width 1 takes the first character, a wider one
// at most width - 1 characters and a NUL, without blanks directly before the NUL; numbers are
// read as the C library reads them. An unknown type stores nothing.
void KelSetSimple(std::string_view text, std::span<std::byte> raw, int type, int width);

// Alignment of the type in a record (also for the descriptor part codes 100-103).
int get_align(int type);
// offset raised to the type's alignment.
int align_it(int offset, int type);
// The index key-segment mode of a column of the type; -1 for none.
int getmode(int type);

// 1 when every byte is zero.
int is_empty(std::span<const std::byte> buffer);

// value rounded half away from zero to that many decimals (none for decimals <= 0), from its
// binary value: 2.25 gives 2.3, a fraction just below the half rounds down.
double KelRound(double value, int decimals);
