/*
 * Turns the text fields of scan template rules into numbers and keeps the table of page areas with
 * its run position. A table is cleared first, then told its page count, then filled rule by rule;
 * scan_area_at and advance_scan_area then step through it. Clearing leaves the position alone, so
 * the caller sets it when a run starts.
 */
#include "client/scan/taswscan/scan_areas.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

// The text after leading blanks and a plus sign, which from_chars does not take.
std::string_view number_text(const std::optional<std::string>& value)
{
    if (!value)
        return {};
    std::string_view text = *value;
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    return text;
}

} // namespace

float scan_rule_decimal(const std::optional<std::string>& value)
{
    const std::string_view text = number_text(value);
    double number = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars also accepts "inf" and "nan", hence the finite test. 1e39 fits a double but not a
    // float and reads as 0.
    if (fault != std::errc() || !std::isfinite(number) || std::fabs(number) > std::numeric_limits<float>::max())
        return 0;
    return static_cast<float>(number);
}

int scan_rule_integer(const std::optional<std::string>& value)
{
    const std::string_view text = number_text(value);
    long long number = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), number);
    // On overflow from_chars leaves number unchanged, so the sign has to come from the text.
    if (fault == std::errc::result_out_of_range)
        return text.starts_with('-') ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    if (fault != std::errc())
        return 0;
    if (number > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (number < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(number);
}

void clear_scan_areas(ScanAreas& areas, int display)
{
    areas.items.fill(ScanAreaItem {});
    areas.display = display;
    areas.items[0].display = display;
    areas.in_use = 1;
}

void set_scan_area_pages(ScanAreas& areas, int page_count)
{
    areas.in_use = page_count > 0 ? page_count : 1;
    // A 150-page template keeps in_use at 150, while 100 items take the flag.
    const int shown = std::min(areas.in_use, scan_area_items);
    for (int i = 0; i < shown; ++i)
        areas.items[static_cast<std::size_t>(i)].display = areas.display;
}

void apply_scan_area_rule(ScanAreas& areas, const std::vector<std::optional<std::string>>& fields)
{
    auto field = [&](std::size_t n) { return n < fields.size() ? fields[n] : std::nullopt; };
    const int page = scan_rule_integer(field(5));
    // Checked before page - 1 becomes an index; page 1 fills items[0] and page 100 the last item.
    if (page < 1 || page > scan_area_items)
        return;
    ScanAreaItem& item = areas.items[static_cast<std::size_t>(page - 1)];
    item.top = scan_rule_decimal(field(0));
    item.left = scan_rule_decimal(field(1));
    item.width = scan_rule_decimal(field(2));
    item.height = scan_rule_decimal(field(3));
    // One side of 0.1 or more is enough to clip: 0.05 by 3 clips, 0.05 by 0.05 does not.
    item.clip = item.width < scan_area_clip_minimum && item.height < scan_area_clip_minimum ? 0 : 1;
    item.rotation = scan_rule_integer(field(4));
}

ScanAreaItem scan_area_at(const ScanAreas& areas)
{
    // Position 120 of a 150-page template is in use but past the table, so it gets the plain area.
    if (areas.position >= 0 && areas.position < scan_area_items && areas.position < areas.in_use)
        return areas.items[static_cast<std::size_t>(areas.position)];
    ScanAreaItem plain;
    plain.display = areas.display;
    return plain;
}

// With three pages in use the positions run 0, 1, 2, 0; with one page the position stays 0.
void advance_scan_area(ScanAreas& areas)
{
    // A rewound position (-1) comes to the first page.
    if (areas.position < 0 || areas.position + 1 >= areas.in_use)
        areas.position = 0;
    else
        ++areas.position;
}
