// Pages for the kit's tests: bilevel TIFF pages in every stored variant, grey, palette and
// colour TIFF pages, and JPEG pages with or without density, made with libtiff and libjpeg.
#pragma once

#include "testing/tiff_fixtures.h"

#include <cstdint>
#include <string>
#include <vector>

struct BilevelVariant {
    std::uint16_t compression = COMPRESSION_CCITTFAX4;
    bool min_is_black = false;
    std::uint16_t fill_order = FILLORDER_MSB2LSB;
    bool tiled = false;
    std::uint32_t rows_per_strip = 0; // 0: one strip
    float resolution = 300;
};
void write_bilevel_page(const std::string& path, const Bitmap& page, const BilevelVariant& variant = {});

// 8-bit grey (0 black) as min-is-black or min-is-white, or 4-bit, with LZW.
void write_grey_page(const std::string& path, int width, int length, int bits, bool min_is_white, float resolution = 200);
// Value of the grey pattern at (x, y), as 8 bits.
std::uint8_t grey_at(int x, int y, int bits);

// 8-bit palette page: index (x + y) % 4 into red, green, blue, white.
void write_palette_page(const std::string& path, int width, int length);
std::uint32_t palette_colour(int index);

// Density unit 0 (none), 1 (dots per inch) or 2 (dots per centimetre).
void write_jpeg_page(const std::string& path, int width, int length, bool colour, int density_unit,
    int x_density, int y_density);
