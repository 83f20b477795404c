// The five slots through which a host program answers the expression evaluator's questions
// itself: table look-ups, table keys by position, text and number variables, and font
// metrics. An empty slot falls back to the form's own tables and variables. The slots are
// process-wide.
//
//   ParseHooks hooks;
//   hooks.table_lookup = &my_lookup;
//   KelParseSetHooks(&hooks);
#pragma once

#include "api/forms/render/render_state.h"

#include <optional>
#include <string>
#include <string_view>

struct ParseHooks {
    // The value of (table, key), or nullopt.
    std::optional<std::string> (*table_lookup)(std::string_view table, std::string_view key)
        = nullptr;
    // The index-th key of the table (0, 1, 2, ...), nullopt after the last.
    std::optional<std::string> (*table_key)(std::string_view table, int index) = nullptr;
    // The value of a text variable and its type letter, or nullopt.
    std::optional<std::string> (*text_variable)(std::string_view name, char& type_letter) = nullptr;
    // The value of a number variable and its type letter.
    double (*number_variable)(std::string_view name, char& type_letter) = nullptr;
    // Called before the metrics of the current text settings are computed; may change them.
    void (*font_metrics)(TextSettings& settings) = nullptr;
};

// Copies the five slots; null clears them all.
void KelParseSetHooks(const ParseHooks* hooks);

// The slots in force.
const ParseHooks& parse_hooks();

void parse_hooks_reset();
