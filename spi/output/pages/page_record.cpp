// The page-record printer.
#include "spi/output/pages/page_record.h"

namespace {
bool remove_directories = false;
} // namespace

ScaleSetting parse_scale(std::string_view) { return {}; }
int page_lock_mask(bool, int, std::string_view, std::string_view, bool) { return 0; }

int print_page_record(const SheafRecord* record, std::string_view, std::string_view, std::string_view,
    std::string_view, std::string_view, std::string_view, std::string_view, int, std::string_view, int)
{
    return record ? 0 : 1;
}

bool& page_record_remove_directories() { return remove_directories; }
void page_record_reset() { remove_directories = false; }
