// kelconv's conversions over any TIFF, JPEG or bitmap bytes: a page that reads is scaled by a
// factor the input picks and written as a TIFF, a JPEG and a bitmap; the bitmap written must
// read back at the same size. The page limit is lowered so that no input can ask for more
// memory than a run has.
#include "outside/kelconv/page_image.h"
#include "platform/imaging/raster.h"

#include <cstdint>
#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    imaging::kit_limit_page_bytes(std::uint64_t {1} << 24);
    if (size < 1)
        return 0;
    const double factor = (data[0] % 24 + 1) / 16.0; // 1/16 .. 1.5
    kelconv::PageImage page;
    if (!kelconv::read_page_image(std::span<const std::uint8_t>(data + 1, size - 1), page).empty())
        return 0;
    if (page.raster.empty())
        std::abort();
    const auto smaller = kelconv::scaled(page, factor, (data[0] & 0x80) != 0);
    if (!smaller)
        return 0;
    std::string why;
    for (const char letter : {'T', 'J', 'B'})
        kelconv::encode_page_image(*smaller, letter, 75, why);
    const auto bitmap = kelconv::encode_page_image(*smaller, 'B', 0, why);
    kelconv::PageImage again;
    if (!bitmap || !kelconv::read_page_image(*bitmap, again).empty()
        || again.raster.width != smaller->raster.width
        || again.raster.height != smaller->raster.height)
        std::abort();
    return 0;
}
