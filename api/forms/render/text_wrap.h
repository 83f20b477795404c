// Cutting a text into lines of at most a given number of characters for plain-text reports
// and annotation texts: lines break at blanks and line feeds, a word longer than a line is
// cut hard. One text is wrapped at a time per process; the cursor is kept between calls.
//
//   std::string line;
//   for (ErrorWord word = KelWrap(line, text, 40); word == 0; word = KelWrap(line, std::nullopt,
//   40))
//       print(line);
#pragma once

#include "api/core/services/errors.h"

#include <optional>
#include <string>
#include <string_view>

// The next line of at most width characters into out: of text (which is copied and becomes
// the text being wrapped), or of the text being wrapped when text is nullopt. 0, or error 230
// when the text is used up, or error 1 for a width below 1 (the cursor does not move).
ErrorWord KelWrap(std::string& out, std::optional<std::string_view> text, int width);

// Forgets the text being wrapped.
void text_wrap_reset();
