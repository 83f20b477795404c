// Image files as rows for the image placement: one record describing the image being placed
// (ImageInfo) and, per file type, the four operations that open it, close it and read a row
// either as stored (raw) or as grey levels (0 black, 255 white, one byte a pixel). TIFF goes
// through libtiff, PNG through the shared PNG reader, JPEG through libjpeg, X bitmaps
// through the shared X bitmap reader. One image is open at a time.
//
//   const ImageSource& source = tiff_image_source();
//   image_info_clear();
//   if (source.open("/tmp/page.tif", 0) == 0) {
//       source.read_gray_row(0, image_info().width, row.data());
//       source.close();
//   }
#pragma once

#include "api/core/services/errors.h"

#include <array>
#include <cstdint>
#include <string_view>

// Photometric interpretations.
enum ImagePhotometric : int {
    image_min_is_white = 0,
    image_min_is_black = 1,
    image_rgb = 2,
    image_palette = 3,
};

struct ImageInfo {
    int width = 0; // pixels
    int height = 0;
    int clip_x = 0; // pixels
    int clip_y = 0;
    int clip_width = 0;
    int clip_height = 0;
    int raw_row_bytes = 0; // (samples × width × bits + 7) / 8
    int clip_row_bytes = 0; // (samples × clip width × bits + 7) / 8
    int clip_byte_offset = 0; // (samples × clip x × bits) / 8
    int clip_bit_shift = 0; // (samples × clip x × bits) % 8
    double x_resolution = 0; // pixels per inch
    double y_resolution = 0;
    int pixels_per_byte = 1; // of the grey map: 8, 4, 2 or 1
    int photometric = image_min_is_white;
    int samples = 1; // per pixel
    int bits = 1; // per sample
    int fill_order = 1;
    // For each byte value, the grey levels of the pixels it holds.
    std::array<std::array<std::uint8_t, 8>, 256> gray_map {};
};

ImageInfo& image_info();
void image_info_clear();

struct ImageSource {
    // Fills the size, resolutions, photometric, samples and bits of image_info(): 0, or an
    // error word (number 3 with the path) when the file cannot be read.
    ErrorWord (*open)(std::string_view path, double resolution);
    void (*close)();
    // The row as stored, byte_count bytes (zeros where it cannot be read).
    void (*read_raw_row)(int row, int byte_count, std::uint8_t* buffer);
    // One grey level a pixel for pixel_count pixels (white where it cannot be read).
    void (*read_gray_row)(int row, int pixel_count, std::uint8_t* buffer);
};

const ImageSource& tiff_image_source();
const ImageSource& png_image_source();
const ImageSource& jpeg_image_source(); // the resolution is not used
const ImageSource& xbm_image_source(); // the resolution applies to both directions

// The most bytes a decoded image may take (its raster for PNG, width × height × samples ×
// bits / 8 for the others); larger images fail to open. Lowered by the fuzz targets.
std::uint64_t& image_byte_limit();
inline constexpr std::uint64_t image_default_byte_limit = std::uint64_t {1} << 31;

// trunc((red × 29.9 + green × 58.7 + blue × 11.4) / 100 + 0.5).
std::uint8_t image_luminance(int red, int green, int blue);
// The grey map of image_info() for photometric 0, 1 and 3 (palette from the PclState).
void image_build_gray_map();
// A row through the grey map: pixel_count pixels from the packed row.
void image_map_gray_row(const std::uint8_t* raw, int raw_bytes, int pixel_count, std::uint8_t* gray);
// RGB samples (3 of samples per pixel, 8 bits) to grey levels.
void image_rgb_gray_row(const std::uint8_t* raw, int raw_bytes, int samples, int pixel_count, std::uint8_t* gray);
// Grey samples of 1, 2, 4 or 8 bits replicated to 8 bits (first sample of each pixel).
void image_replicate_gray_row(
    const std::uint8_t* raw, int raw_bytes, int samples, int bits, int pixel_count, std::uint8_t* gray);
