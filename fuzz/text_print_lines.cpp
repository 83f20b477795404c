// The text printing's measure and line cutting over any file (text files to print come from
// anywhere): the first page's measure stays within its caps, and every printed line is at
// most 255 characters before its tabs are expanded, without NUL bytes or line ends.
#include "client/viewer/print/text_lines.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    std::FILE* file = ::fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
    if (!file)
        return 0;
    const TextMeasure measure = measure_text(file);
    if (measure.lines < 0 || measure.lines > text_page_line_limit || measure.longest < 0 || measure.longest > 1023)
        std::abort();
    std::rewind(file);
    std::string raw;
    while (read_print_line(file, raw)) {
        if (raw.size() > text_line_limit)
            std::abort();
        const TextLine line = shape_text_line(raw);
        if (line.text.size() > text_line_limit * 8 || line.text.find('\0') != std::string::npos
            || line.text.find('\n') != std::string::npos || line.text.find('\t') != std::string::npos)
            std::abort();
    }
    std::fclose(file);
    return 0;
}
