// An ASCII page drawn as a letter page image: 66 lines of Courier (12 points, ten characters
// an inch) from the top of the page, a quarter inch from its left edge, at the resolution
// given. Lines end at LF (a CR before it is dropped), a form feed ends the page, tabs stop
// every eight columns, and a line that begins with ESC '%' (printer control) is left out.
#pragma once

#include "outside/kelconv/page_image.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelconv {

inline constexpr int text_page_lines = 66;

// The lines of the page's text as they are drawn (at most text_page_lines).
std::vector<std::string> lines_of_text_page(std::string_view text);

// nullopt when no Courier face can be loaded or memory is short.
std::optional<PageImage> draw_text_page(std::string_view text, int dpi);

} // namespace kelconv
