// The caption band: identifying lines (form-language string expressions from the sheaf's
// caption records) printed in a band at the bottom of each page cell, under a grey rule. The
// expressions read the page's own values (its page environment) through the expression
// evaluator's text-variable hook, installed only while the band is drawn.
//
//   set_caption_lines({"\"Key: \" + acct"});          // the sheaf's caption records
//   page_environment() = "acct=12,,5,name=A==B";      // the page record's caption values
//   draw_caption_band();
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The caption lines of the sheaf, in file order; setting them also sets the caption line
// count of the page layout (lines + 1, or 0 without lines).
void set_caption_lines(std::vector<std::string> lines);
const std::vector<std::string>& caption_lines();

// The page environment: name=value pairs separated by commas (",," and "==" inside names
// and values stand for one comma and one equals sign).
std::string& page_environment();

// The value of name in the page environment (at most 1023 characters), or nullopt.
std::optional<std::string> env_value_lookup(std::string_view name);
// The text-variable hook: the value of name (empty when absent), type letter C.
std::optional<std::string> caption_var_hook(std::string_view name, char& type_letter);

// Draws the band of the current cell.
void draw_caption_band();

// Program start state (tests).
void caption_band_reset();
