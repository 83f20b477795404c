// The two template readers of the page-list OCR over arbitrary templates: the test whether a
// template names a recognition zone, and the SA rules of a template page (its number from the
// first byte). Every area found is at least 0.1 inch wide and high, and no more areas come
// back than the template has lines.
#include "spi/ocr/page_list_ocr.h"

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::istringstream zones(text);
    template_has_recognition_zone(zones);
    std::istringstream rules(text);
    const auto page = static_cast<std::int16_t>(static_cast<std::int8_t>(data[0]));
    const std::vector<ScanAreaRule> areas = scan_area_rules(rules, page);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    if (areas.size() > lines)
        __builtin_trap();
    for (const ScanAreaRule& area : areas)
        if (!(area.width >= 0.1) || !(area.height >= 0.1))
            __builtin_trap();
    return 0;
}
