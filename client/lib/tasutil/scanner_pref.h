// The words of a stored scanner preference: "S 1 2 0 3 ..." gives the secured mark, the
// Display on Scan flag, one choice number for each option of the scanner option table, the
// DiscardBackIfBlank flag and the BlankLimit value. Preferences the server-scanner set-up
// writes carry the word "unix" as word 5 and their option numbers from word 6 on, with
// DiscardBackIfBlank as word 16 and BlankLimit as word 17. Words missing at the end are
// absent here and leave their settings as they are.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::array<const char*, 10> scanner_option_names = {"Paper Size",
    "Paper Source", "Mode", "DPI", "Contrast", "Intensity", "Orientation", "Dithering", "Duplex",
    "Start Mode"};

struct ScannerPref {
    bool server_layout = false; // the "unix" layout
    std::optional<bool> display_on_scan;
    std::array<std::optional<int>, scanner_option_names.size()> options {}; // 1-based choices
    std::optional<bool> discard_back_if_blank;
    std::optional<std::string> blank_limit;
};

ScannerPref parse_scanner_pref(std::string_view value);
// True when the value is written in the server-scanner layout.
bool is_server_scanner_pref(std::string_view value);
