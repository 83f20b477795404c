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
#include <vector>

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

// The value's words: blank-separated tokens, runs of blanks counting as one separator.
std::vector<std::string> scanner_pref_words(std::string_view value);

// What the server scanner set-up shows of a value in the server-scanner layout ("S" or
// "N", the Display on Scan, Discard Back if Blank and Retain Binding flags, "unix", the ten
// option numbers, the discard flag again and the blank limit). A value of the earlier
// layout, without "unix", has its first option's number as word 5 when that word is one
// character long. Words missing at the end leave the settings as the defaults give them.
struct ServerScannerPrefValues {
    bool secured = false;
    bool display_on_scan = false;
    bool discard_back_if_blank = false;
    bool retain_binding = false;
    std::array<int, scanner_option_names.size()> options {}; // 1-based, 0: none chosen
    std::string blank_limit = "1500";
    bool operator==(const ServerScannerPrefValues&) const = default;
};
ServerScannerPrefValues load_server_scanner_pref(std::string_view value);
