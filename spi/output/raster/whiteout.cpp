// The whiteout list.
#include "spi/output/raster/whiteout.h"

#include <array>

namespace {

struct Whiteout {
    int x, y, width, height;
};
std::array<Whiteout, whiteout_capacity> rectangles {};
int count = 0;

} // namespace

// The old rectangles stay in the array, but whiteout_get refuses indexes from count upwards and
// whiteout_add overwrites them from slot 0.
void whiteout_clear() { count = 0; }

int whiteout_add(int x, int y, int width, int height)
{
    if (count >= whiteout_capacity)
        return 1;
    rectangles[static_cast<std::size_t>(count++)] = {x, y, width, height};
    return 0;
}

int whiteout_get(int i, int& x, int& y, int& width, int& height)
{
    // A caller can step i up from 0 and stop at the first 1.
    if (i < 0 || i >= count)
        return 1;
    const Whiteout& r = rectangles[static_cast<std::size_t>(i)];
    x = r.x;
    y = r.y;
    width = r.width;
    height = r.height;
    return 0;
}
