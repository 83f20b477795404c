// PNG files of any content: the shared PNG reader with 16-bit samples and alpha stripped,
// palettes kept as indices, pHYs, and grey rows of every colour type and depth.
#include "fuzz/image_source_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzz_image_source(png_image_source(), ".png", data, size, 0);
}
