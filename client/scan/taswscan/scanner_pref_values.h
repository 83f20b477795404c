// The values of scanner preferences ("PREF_S" setup records), in both layouts: the server
// scanner set-up writes the server layout, the local scanner set-up the local one (the
// driver's own settings travel beside it as a file). Builders and loaders for the set-up
// dialogs, the readers that apply a local value to the scanner options on the server, and
// the call that puts a chosen preference into effect before a scan.
//
//   std::string value;
//   if (build_local_scanner_pref(values, value) == 0) ... store it (request 5)
//   if (put_scanner_pref_into_effect(window, "DESK-1", ScanPrefReader::batch)) return;   // shown
//
// A local value holds the scanner's label as one word; a label with blanks is read back
// whole, since the layout has exactly 14 words after it.
#pragma once

#include "api/core/services/errors.h"
#include "client/lib/tasutil/scanner_pref.h"
#include "platform/win/types.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The longest value a setup record holds.
inline constexpr std::size_t scanner_pref_value_limit = 69;
// The longest scanner label and blank limit of a local value, and the blank limit of a
// server value.
inline constexpr std::size_t local_pref_label_limit = 40;
inline constexpr std::size_t local_pref_limit_limit = 40;
inline constexpr std::size_t server_pref_limit_limit = 4;

// What the local scanner set-up shows and stores.
struct LocalScannerPrefValues {
    bool secured = false;
    bool display_on_scan = false;
    std::string label; // the local scanner's label
    bool discard_back_if_blank = false;
    std::string blank_limit = "1500";
    bool retain_binding = false;
    int paper_source = -1; // 0-based in the driver's list, -1 none
    bool operator==(const LocalScannerPrefValues&) const = default;
};

// The value in its layout; error 1 naming the field when a field or the whole value is
// longer than its record holds (nothing is cut).
ErrorWord build_server_scanner_pref(const ServerScannerPrefValues& values, std::string& value);
ErrorWord build_local_scanner_pref(const LocalScannerPrefValues& values, std::string& value);
// The values a local value holds; missing words leave the defaults (a blank limit of 1500).
LocalScannerPrefValues load_local_scanner_pref(std::string_view value);

// The two readers that apply a local value to the scanner options: the batch scan's takes
// the only option place there is as the discard flag; the template scan's stops at a
// missing blank limit.
enum class ScanPrefReader { batch, template_scan };
// The scanner options ("Display on Scan", "DiscardBackIfBlank", "BlankLimit",
// "DuplexRetainBinding") the reader sets from the value, in order, with their values.
std::vector<std::pair<std::string, std::string>> local_pref_options(std::string_view value, ScanPrefReader reader);
// Sets them (request 161, class 'S'); the answers are not looked at.
void apply_local_scanner_pref(std::string_view value, ScanPrefReader reader);

// Puts the chosen preference into effect: nothing for no choice or " (Current)"; on the
// server's scanner its stored value (IuSetPref); locally the value and the driver settings
// fetched with it (request 78), or the driver's defaults when the fetch fails. A failure is
// shown ("BAD_PREF" for no such preference) and returned: the scan does not go on.
ErrorWord put_scanner_pref_into_effect(win::HWND owner, const std::string& setting_id, ScanPrefReader reader);
