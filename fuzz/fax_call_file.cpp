// The spool's call file over any bytes: a file that reads gives a page count of at least
// one and a time of at least zero, and what is written of it reads back the same (a TSID
// without its CR characters, which cannot travel in the line-based file).
#include "platform/fax/line.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto call = fax::parse_call_file(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!call)
        return 0;
    if (call->pages < 1 || call->time < 0)
        std::abort();
    fax::CallFile expected = *call;
    if (expected.tsid)
        std::erase(*expected.tsid, '\r');
    const auto again = fax::parse_call_file(fax::format_call_file(*call));
    if (!again || *again != expected)
        std::abort();
    return 0;
}
