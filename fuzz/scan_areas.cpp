// The scan areas built from a template's rules file: the first two bytes are the template's
// page count (as the server's 16-bit answer), the rest the rules file, whose "SA" lines are
// split at every colon as the rules reader splits them. Whatever the values, every area
// stays inside the table, holds finite measures and clips exactly when a side reaches 0.1
// inch, and a run's position never leaves the pages in use.
#include "client/scan/taswscan/scan_areas.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::optional<std::string>> sa_fields(std::string_view line)
{
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (true) {
        const std::size_t colon = line.find(':', at);
        parts.push_back(line.substr(at, colon == std::string_view::npos ? colon : colon - at));
        if (colon == std::string_view::npos)
            break;
        at = colon + 1;
    }
    std::vector<std::optional<std::string>> fields(6);
    if (parts.size() < 2 || parts[1] != "SA")
        return {};
    for (std::size_t i = 0; i < fields.size() && i + 2 < parts.size(); ++i)
        fields[i] = std::string(parts[i + 2]);
    return fields;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::int16_t pages = 0;
    std::memcpy(&pages, data, sizeof pages);
    const std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    ScanAreas areas;
    clear_scan_areas(areas, 1);
    set_scan_area_pages(areas, pages);
    if (areas.in_use < 1)
        __builtin_trap();
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        const auto fields = sa_fields(text.substr(at, std::min<std::size_t>(end - at, 127)));
        if (!fields.empty())
            apply_scan_area_rule(areas, fields);
        at = end + 1;
    }
    for (const ScanAreaItem& item : areas.items) {
        if (!std::isfinite(item.left) || !std::isfinite(item.top) || !std::isfinite(item.width)
            || !std::isfinite(item.height))
            __builtin_trap();
        const bool small = item.width < scan_area_clip_minimum && item.height < scan_area_clip_minimum;
        if (item.clip != (small ? 0 : 1))
            __builtin_trap();
    }
    areas.position = -1;
    for (int step = 0; step < 300; ++step) {
        advance_scan_area(areas);
        if (areas.position < 0 || areas.position >= areas.in_use)
            __builtin_trap();
        const ScanAreaItem area = scan_area_at(areas);
        if (areas.position >= scan_area_items && (area.clip || area.rotation || area.display != 1))
            __builtin_trap();
    }
    return 0;
}
