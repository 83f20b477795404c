// A text inside a file, as the viewer's find box looks for it: forwards from an offset
// through lines of at most 255 bytes (a match never runs across a line end or a 255-byte
// piece), or backwards from an offset one byte at a time. The flags: 1 forwards, 2
// backwards, 4 ignore case.
//
//   long at = 0;
//   if (TasTextFindString(owner, path, 0, "Total", 5, text_search_forward, &at)) ...
#pragma once

#include "platform/win/types.h"

inline constexpr int text_search_forward = 1;
inline constexpr int text_search_backward = 2;
inline constexpr int text_search_ignore_case = 4;
inline constexpr int text_search_limit = 256;

// 1 and the match's offset from the file's start, else 0. The text's first length
// characters are looked for (0 when the text is shorter, empty or longer than 256, or the
// start is negative); a file that cannot be opened shows OPEN_FAIL with its path.
int TasTextFindString(win::HWND owner, const char* path, long start, const char* text, int length, int flags,
    long* found);
