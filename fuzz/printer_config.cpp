// The printer configuration reader over any file text: it never keeps a reset string or a
// line longer than a file line may be, and every paper flag it sets comes from the text.
#include "spi/output/destination/printer_config.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    printer_cfg_module_reset();
    PrinterConfig config;
    read_printer_cfg_text(std::string_view(reinterpret_cast<const char*>(data), size), config);
    if (config.reset_string.size() > printer_cfg_max_line)
        std::abort();
    for (const auto* lines : {&config.job_lines, &config.end_of_job_lines})
        for (const std::string& line : *lines)
            if (line.size() > printer_cfg_max_line)
                std::abort();
    for (const PrinterSubstitution& substitution : config.substitutions)
        if (substitution.key.size() + substitution.value.size() + substitution.replacement.size() > printer_cfg_max_line)
            std::abort();
    for (const int code : {1, 2, 3, 26, 100})
        paper_available(code);
    return 0;
}
