// TIFF files of any content: libtiff's reading of strips and tiles, the colour map, and the
// grey map of every photometric and bit depth.
#include "fuzz/image_source_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzz_image_source(tiff_image_source(), ".tif", data, size, 0);
}
