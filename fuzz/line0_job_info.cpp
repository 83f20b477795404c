// Job information pairs of a line0 record from any line: every pair set has a name without
// "=" in it, and reading never looks outside the line.
#include "api/forms/stream/page_reader.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string line(reinterpret_cast<const char*>(data), size);
    RecordMap<std::string> info;
    read_line0_job_info(line, info);
    for (auto it = info.begin(); it != info.end(); ++it) {
        const std::string name = it.key();
        if (name.empty() || name.find('=') != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
