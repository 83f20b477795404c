// Scanner preference texts over any input: every word read stays a word of the text, option
// numbers come only from words that are present, and a preference in the server-scanner
// layout is recognised the same way by both readers.
#include "client/lib/tasutil/scanner_pref.h"

#include <cstdint>
#include <string>

namespace {

void check(bool holds)
{
    if (!holds)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ScannerPref pref = parse_scanner_pref(text);
    check(pref.server_layout == is_server_scanner_pref(text));
    if (pref.blank_limit) {
        check(!pref.blank_limit->empty());
        check(text.find(*pref.blank_limit) != std::string::npos);
        check(pref.discard_back_if_blank.has_value());
    }
    bool ended = false;
    for (const auto& option : pref.options) {
        check(!(ended && option.has_value()));
        ended = ended || !option.has_value();
    }
    if (pref.discard_back_if_blank)
        check(!ended && pref.display_on_scan.has_value());
    return 0;
}
