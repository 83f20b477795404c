// kelpdf's intake of a page file over any bytes: a page that is taken in has a size and the
// data its kind needs (a text page its lines, samples that fill the page exactly).
#include "outside/kelpdf/pdf_page.h"
#include "platform/imaging/raster.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    imaging::kit_limit_page_bytes(std::uint64_t {1} << 24);
    if (size < 1)
        return 0;
    const char letter = (data[0] & 1) ? 'A' : 'T';
    kelpdf::PdfPage page;
    if (!kelpdf::read_pdf_page(std::span<const std::uint8_t>(data + 1, size - 1), letter, page)
             .empty())
        return 0;
    using Kind = kelpdf::PdfPage::Kind;
    if (page.kind == Kind::text) {
        if (page.lines.size() > 66)
            std::abort();
        return 0;
    }
    if (page.width <= 0 || page.height <= 0 || page.data.empty() || !(page.x_dpi > 0)
        || !(page.y_dpi > 0))
        std::abort();
    if (page.kind == Kind::samples
        && page.data.size()
            != static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height)
                * static_cast<std::size_t>(page.components))
        std::abort();
    return 0;
}
