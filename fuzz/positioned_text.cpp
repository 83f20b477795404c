// The reader of pdftotext's positioned text (-bbox-layout) over any bytes: every line it
// keeps has text that is not blank and finite positions, and its itext records are one
// line each.
#include "spi/output/destination/page_stream.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto pages = read_positioned_text(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const PositionedPage& page : pages)
        for (const PositionedLine& line : page.lines) {
            if (line.text.empty() || !std::isfinite(line.down) || !std::isfinite(line.across))
                std::abort();
            const std::string record = itext_record(line.down, line.across, line.text);
            if (record.find('\n') != record.size() - 1)
                std::abort();
        }
    return 0;
}
