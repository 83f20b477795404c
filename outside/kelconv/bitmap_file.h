// Windows bitmap files: a 14-byte file header, an info header (40 bytes or one of its longer
// forms), a colour table and the rows, bottom row first (top first for a negative height),
// each padded to whole 32-bit words. Read: 1, 4 and 8 bits with their colour table and
// 24 and 32 bits, uncompressed; everything is checked against the file before a row is read.
// Written: 1 bit for bilevel pages (a 0 bit is black), 24 bits for the others.
#pragma once

#include "platform/imaging/raster.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelconv {

struct BitmapPage {
    imaging::Raster raster;
    double x_dpi = 0; // 0: the file gives none
    double y_dpi = 0;
};

bool looks_like_bitmap(std::span<const std::uint8_t> bytes);

// The page of a bitmap file's bytes; false with the reason when the file is not one this
// reader takes (a header that disagrees with the file, sizes that overflow or pass the
// raster limit, compressed rows).
bool read_bitmap(std::span<const std::uint8_t> bytes, BitmapPage& page, std::string& reason);

std::vector<std::uint8_t> write_bitmap(const imaging::Raster& raster, double x_dpi, double y_dpi);

} // namespace kelconv
