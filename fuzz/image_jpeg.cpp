// JPEG files of any content: libjpeg's header and scanlines behind a long-jump error exit,
// densities of every unit, and rows read after a decoding error.
#include "fuzz/image_source_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzz_image_source(jpeg_image_source(), ".jpg", data, size, 0);
}
