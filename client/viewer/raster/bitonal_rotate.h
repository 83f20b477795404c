// Quarter-turn rotation of a whole bilevel image, and of a whole 8-bit grey image that is
// turned into a bilevel one with an ordered dither on the way. Result rows are handed over
// in order; a negative answer of the writer stops the rotation.
//
// Angles: 0 and +-360 copy, 90 turns clockwise, 270 counter-clockwise, +-180 turns half way;
// -90 and -270 give the rows of 90 and 270 from the last to the first (mirrored top to
// bottom). Any other angle gives white rows. For quarter turns the caller passes the result
// size with width and height exchanged; pixels that fall outside the source come out white.
//
//   rotate_bitonal(90, page, 2200, 1728, 1728, 2200, write_row);
#pragma once

#include "client/viewer/raster/raster_rows.h"

#include <span>

// `source` holds source_height rows of (source_width + 7) / 8 bytes. 1 done, 0 stopped by
// the writer or out of memory.
int rotate_bitonal(int angle, std::span<const std::uint8_t> source, int source_height,
    int source_width, int result_height, int result_width, const StoppingRowWriter& write);

// `source` holds source_height rows of source_width grey bytes. As rotate_bitonal.
int rotate_gray_dither(int angle, std::span<const std::uint8_t> source, int source_height,
    int source_width, int result_height, int result_width, const StoppingRowWriter& write);
