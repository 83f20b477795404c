// Image files written for tests and benchmarks of the image placement: TIFF through libtiff,
// PNG through libpng, JPEG through libjpeg and X bitmap text, each from a function that
// gives a pixel's samples (grey level, palette index or red, green, blue).
//
//   write_tiff_fixture(path, {.width = 40, .height = 20, .bits = 1}, [](int x, int) {
//       return FixtureSamples {x < 10 ? 1 : 0};
//   });
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Samples of one pixel at the file's bit depth (only the first is used for one sample).
using FixtureSamples = std::array<int, 3>;
using FixturePixel = std::function<FixtureSamples(int x, int y)>;

struct TiffFixture {
    int width = 0;
    int height = 0;
    int bits = 1;
    int samples = 1;
    int photometric = 0; // 0 min-is-white, 1 min-is-black, 2 RGB, 3 palette
    int compression = 1; // 1 none, 3 Group 3, 4 Group 4, 32773 PackBits
    double resolution = 0; // 0: no resolution tags
    int tile = 0; // tile width and length; 0: strips
    std::vector<std::array<int, 3>> palette; // 8-bit components
};
bool write_tiff_fixture(const std::string& path, const TiffFixture& shape, const FixturePixel& pixel);

struct PngFixture {
    int width = 0;
    int height = 0;
    int color_type = 0; // 0 grey, 2 RGB, 3 palette, 6 RGBA
    int bit_depth = 8;
    unsigned pixels_per_metre = 0; // 0: no pHYs chunk
    std::vector<std::array<int, 3>> palette;
};
bool write_png_fixture(const std::string& path, const PngFixture& shape, const FixturePixel& pixel);

struct JpegFixture {
    int width = 0;
    int height = 0;
    int components = 1; // 1 grey, 3 RGB
    int density_unit = 0;
    int x_density = 1;
    int y_density = 1;
};
bool write_jpeg_fixture(const std::string& path, const JpegFixture& shape, const FixturePixel& pixel);

// X bitmap text of width × height; pixel()[0] != 0 is a set (black) bit.
bool write_xbm_fixture(const std::string& path, int width, int height, const FixturePixel& pixel);
