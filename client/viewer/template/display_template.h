// The "Display Template" window: the user builds this workstation's temporary scan and OCR
// template by pointing at a shown page. Each rule is a zone drawn on the page (or, for the
// text kinds, a literal text) of one entry kind: scan area SA, content search CS, document
// description DD, page description PD; the image type is a line of its own (IT). The rules
// are saved on the server as the template "~" + the first 9 characters of the computer
// name, which the scanning dialogs offer; the display frame deletes it when it goes.
//
//   HWND window = show_template_window(frame, 1, "TRELM.INI");   // open or focus
//   show_template_window(frame, 0, "TRELM.INI");                 // close as Done does
//   drop_temporary_template();                                   // frame destruction
#pragma once

#include "platform/win/types.h"

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One rule: its entry kind's code (at most 3 characters), the order it was made in, and
// its text. The text is held whole; the rules file's reader cuts what it reads to 60.
struct ZoneRule {
    std::string code;
    std::int32_t sequence = 0;
    std::string text;
};

// What a rules file holds for one template: the image type of its IT line (the last one)
// and its other lines as rules, numbered 1, 2, ... in file order, then sorted.
struct TemplateRulesFile {
    std::optional<std::string> image_type;
    std::vector<ZoneRule> rules;
};

// Field limits of a rules file line.
inline constexpr std::size_t rules_line_limit = 255;
inline constexpr std::size_t rules_name_limit = 14;
inline constexpr std::size_t rules_code_limit = 3;
inline constexpr std::size_t rules_text_limit = 60;
inline constexpr std::size_t rules_image_type_limit = 40;

// Reads the lines of the template's rules ("name:code:text"): a line is cut at 255
// characters (the rest of it is dropped), a line without a name and a code field is
// skipped, and so are the lines of other templates; the fields are cut to their limits.
TemplateRulesFile read_template_rules(std::istream& in, std::string_view template_name);

// Sorts rules by code (byte order), then by sequence number.
void sort_zone_rules(std::vector<ZoneRule>& rules);

// "~" and at most 9 characters of the computer name; nullopt when it cannot be read.
std::optional<std::string> temporary_template_name();

// Opens (flag set) or closes the window; see the header comment. The settings file name
// (at most 31 characters kept) goes to the virtual scanner's set-up.
win::HWND show_template_window(win::HWND owner, int open, const char* settings_file);
// Deletes this workstation's temporary template at the server.
void drop_temporary_template();
win::INT_PTR template_window_proc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
// The window's start-up step and its Save button.
void load_temporary_template(win::HWND window);
void save_temporary_template(win::HWND window);

// The window's rules in their order (for tests and the scanning code that reads them).
const std::vector<ZoneRule>& template_rules();
// Forgets the window and its rules (process start state, for tests).
void template_window_reset();
