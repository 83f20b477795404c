// The scan areas of a scan template: one ScanAreaItem for each of the template's first 100
// pages, built from the template's "SA" rules (top, left, width, height, rotation, page),
// and the position of the area the next page of a run takes. A run's position steps through
// the template's pages and starts again at its first page; pages of a longer template than
// the table holds are scanned whole, unturned, with the run's display flag.
//
//   ScanAreas areas;
//   clear_scan_areas(areas, 1);
//   set_scan_area_pages(areas, 3);
//   apply_scan_area_rule(areas, {"1", "1", "2", "3", "0", "2"});   // page 2: a 2 x 3 inch clip
//   const ScanAreaItem first = scan_area_at(areas);
#pragma once

#include "client/lib/taswcf/scan_driver.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

inline constexpr int scan_area_items = 100;
// Width and height both below this many inches: the area does not clip.
inline constexpr float scan_area_clip_minimum = 0.1f;

struct ScanAreas {
    std::array<ScanAreaItem, scan_area_items> items {};
    std::int32_t in_use = 1; // the template's page count, 1 without a template
    std::int32_t position = 0; // of the area for the next page; -1 after a rewind
    std::int32_t display = 0; // the run's display flag
};

// Clears every item; item 1 takes the display flag and one item is in use.
void clear_scan_areas(ScanAreas& areas, int display);
// The template's page count is the number of items in use (a count of 0 or below counts as
// 1); the items up to that count, at most the table's, take the run's display flag.
void set_scan_area_pages(ScanAreas& areas, int page_count);
// One "SA" rule's fields after its key: top, left, width, height (inches), rotation and the
// 1-based page; missing fields and values that are no numbers read as 0, pages outside the
// table are passed over.
void apply_scan_area_rule(ScanAreas& areas, const std::vector<std::optional<std::string>>& fields);
// The area at the position: its item, or a plain area with the run's display flag for a
// position outside the table or past the items in use.
ScanAreaItem scan_area_at(const ScanAreas& areas);
// The next page's position: one on, back to the first page after the last in use.
void advance_scan_area(ScanAreas& areas);

// A rules value read as a decimal (leading blanks and a sign allowed, what follows the
// number ignored); 0 for no number and for values beyond a float's range.
float scan_rule_decimal(const std::optional<std::string>& value);
// A rules value read as a whole number (any fraction ignored); 0 for no number, and the
// nearest int for values beyond its range.
int scan_rule_integer(const std::optional<std::string>& value);
