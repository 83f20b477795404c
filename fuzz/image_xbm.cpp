// X bitmap texts of any content in the placement's layout: the size from the first two lines,
// the values after the first '{', four characters each, failures counting 0.
#include "fuzz/image_source_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return fuzz_image_source(xbm_image_source(), ".xbm", data, size, 150);
}
