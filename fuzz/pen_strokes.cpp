// The pen-stroke decoder over any bytes: the stroke count, then each stroke's header and
// points until the data ends. Decoding must stop with error 230 at the end of the data and
// never read past it.
#include "api/core/services/pen_strokes.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t at = 0;
    int strokes = 0;
    if (KelStrokeStart(strokes, [&] { return at < size ? int {data[at++]} : -1; }) != 0)
        return 0;
    std::size_t pairs = 0;
    for (int s = 0; s < strokes; ++s) {
        int x = 0;
        int y = 0;
        int points = 0;
        if (KelStrokeHeader(x, y, points) != 0)
            return 0;
        for (int p = 0; p < points; ++p) {
            if (KelStrokePair(x, y) != 0)
                return 0;
            // A pair takes at least four bits of the data.
            if (++pairs > 2 * size)
                __builtin_trap();
        }
    }
    return 0;
}
