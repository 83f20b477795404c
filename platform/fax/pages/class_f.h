// Class F fax files: one multi-page TIFF of Group 3 pages, 1728 dots wide, at 204 dots per
// inch across and 98 ("normal") or 196 ("fine") down, each page a full-page directory with
// its page number. Made from one-page Group 3 page files by copying their coded data as it
// stands, so the pages are the very pages that were rendered.
#pragma once

#include <span>
#include <string>

namespace fax {

inline constexpr unsigned class_f_width = 1728;

// Writes the file at path from the page files in order: true, or false with the reason in
// error (a page that is not a 1728-dot Group 3 page, a file that cannot be read or written);
// no file is left at path then.
bool write_class_f(std::span<const std::string> pages, const std::string& path, std::string& error);

} // namespace fax
