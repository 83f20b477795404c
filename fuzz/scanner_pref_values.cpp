// Scanner preference values of either layout as a stored record may hold them: both loaders
// and both readers that apply a local value. Whatever the value, the readers set at most the
// four options in their order, and what a loader reads is built again (when it fits a
// record) into a value that loads the same.
#include "client/scan/taswscan/scanner_pref_values.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

const char* const option_order[] = {"Display on Scan", "DiscardBackIfBlank", "BlankLimit", "DuplexRetainBinding"};

void check_options(std::string_view value, ScanPrefReader reader)
{
    const auto options = local_pref_options(value, reader);
    if (options.size() > 4)
        __builtin_trap();
    std::size_t next = 0;
    for (const auto& [name, setting] : options) {
        while (next < 4 && name != option_order[next])
            ++next;
        if (next == 4)
            __builtin_trap();
        ++next;
        if (name != "BlankLimit" && !setting.empty() && setting != "*")
            __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view value(reinterpret_cast<const char*>(data), size);
    check_options(value, ScanPrefReader::batch);
    check_options(value, ScanPrefReader::template_scan);

    const ServerScannerPrefValues server = load_server_scanner_pref(value);
    std::string built;
    if (build_server_scanner_pref(server, built) == 0) {
        if (built.size() > scanner_pref_value_limit || !(load_server_scanner_pref(built) == server))
            __builtin_trap();
    }
    const LocalScannerPrefValues local = load_local_scanner_pref(value);
    if (!local.label.empty() && build_local_scanner_pref(local, built) == 0) {
        if (built.size() > scanner_pref_value_limit || !(load_local_scanner_pref(built) == local))
            __builtin_trap();
    }
    return 0;
}
