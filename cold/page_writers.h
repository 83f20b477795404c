// Writers of the page files the loader stores: the bytes a data line carries inline, the
// header that marks native report data with its page variables, and the form-language
// jobinfo lines that carry a page's variables into a page file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

struct KelForm;
struct PageRecord;

namespace loader {

// Copies the inline bytes announced by the command line at line_offset of the data file to
// the page file; nothing for offset 0 or a line without an inline length. The data file's
// position is kept. Returns 0.
int CopyInlineData(std::FILE* data, long line_offset, std::FILE* page_file);

// ESC '%', 173 blanks, ESC '%', then " name=value" for every variable of the page in key
// order, then "\n". Returns 0.
int WriteNativeHeader(std::FILE* page_file, const PageRecord* page);

// The text as a form-language text expression: "text" when it holds no double quote or
// line end, else quoted runs joined by chr() of those characters ("a"+chr(34)+"b"), so that
// the value read back is the text and nothing in it can end the command's line.
std::string form_language_text(std::string_view text);

// The line jobinfo("type", "V") and one jobinfo line per other variable of the page, in key
// order.
void write_jobinfo_lines(std::FILE* page_file, const PageRecord* page);

} // namespace loader
