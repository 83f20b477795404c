// Kit pages (a decoded page with its tags) and attribute lists (numbered values that say how
// a page is painted or written). Tag numbers below 1000 are TIFF's: 256 width, 257 length,
// 258 bits per sample, 259 compression, 262 photometric, 277 samples per pixel, 282 and 283
// the resolutions as one word each (numerator in the low 16 bits, denominator in the high
// 16; 0/0 when the file gives none).
//
//   auto page = imaging::kit_page_create();
//   ... run a reader into it ...
//   const auto width = imaging::kit_page_tag(*page, imaging::tag_width);
#pragma once

#include "platform/imaging/kit_status.h"
#include "platform/imaging/raster.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace imaging {

inline constexpr int tag_width = 256;
inline constexpr int tag_length = 257;
inline constexpr int tag_bits_per_sample = 258;
inline constexpr int tag_compression = 259;
inline constexpr int tag_photometric = 262;
inline constexpr int tag_orientation = 274;
inline constexpr int tag_samples_per_pixel = 277;
inline constexpr int tag_x_resolution = 282;
inline constexpr int tag_y_resolution = 283;
inline constexpr int tag_x_position = 286;
inline constexpr int tag_y_position = 287;
// Not a TIFF tag: the quality a JPEG page is written with (1..100).
inline constexpr int tag_jpeg_quality = 65537;

// Attribute numbers of painting and writing.
inline constexpr int attribute_contrast = 1281;
inline constexpr int attribute_brightness = 1282;
inline constexpr int attribute_invert = 1507;
inline constexpr int attribute_output_path = 1664;
inline constexpr int attribute_file_format = 2311;
inline constexpr int attribute_x_scale = 4096;
inline constexpr int attribute_y_scale = 4097;
inline constexpr int attribute_grey_scale = 4098;
inline constexpr int attribute_horizontal_emphasis = 4128;
inline constexpr int attribute_vertical_emphasis = 4129;

// Compression numbers the kit speaks (TIFF's).
inline constexpr std::uint32_t compression_none = 1;
inline constexpr std::uint32_t compression_group3 = 3;
inline constexpr std::uint32_t compression_group4 = 4;
inline constexpr std::uint32_t compression_lzw = 5;
inline constexpr std::uint32_t compression_jpeg = 6;
inline constexpr std::uint32_t compression_deflate = 8;
inline constexpr std::uint32_t compression_packbits = 32773;

// File formats of the writer (attribute 2311).
inline constexpr std::int32_t file_format_tiff = 0x30000;
inline constexpr std::int32_t file_format_jfif = 0xB0000;

using TagMap = std::map<int, std::uint32_t>;

// A resolution word and back.
constexpr std::uint32_t resolution_word(std::uint16_t numerator, std::uint16_t denominator)
{
    return static_cast<std::uint32_t>(denominator) << 16 | numerator;
}
constexpr std::uint16_t resolution_numerator(std::uint32_t word) { return word & 0xFFFF; }
constexpr std::uint16_t resolution_denominator(std::uint32_t word) { return word >> 16; }
// A resolution in dots per inch as the nearest word whose terms fit 16 bits (whole values
// over 1); 0/0 for a value that is not positive.
std::uint32_t resolution_word_of(double dots_per_inch);

// A scale as the kit keeps it: displayed pixels to image pixels.
struct KitRatio {
    std::int32_t displayed = 1;
    std::int32_t image = 1;
    bool operator==(const KitRatio&) const = default;
};

class AttributeList {
public:
    void set(int number, std::int32_t value) { values_[number] = value; }
    void set_ratio(int number, KitRatio ratio) { ratios_[number] = ratio; }
    std::optional<std::int32_t> get(int number) const;
    std::int32_t get_or(int number, std::int32_t fallback) const { return get(number).value_or(fallback); }
    std::optional<KitRatio> ratio(int number) const;

private:
    std::map<int, std::int32_t> values_;
    std::map<int, KitRatio> ratios_;
};

std::unique_ptr<AttributeList> kit_attributes_create();

struct PictureCache; // the scaled picture of a page, kept between paints (paint.cpp)
struct PictureCacheFree {
    void operator()(PictureCache* cache) const;
};

struct KitPage {
    Raster raster;
    TagMap tags;
    std::unique_ptr<PictureCache, PictureCacheFree> picture;
};

// An empty page (no raster) to become a sink's target.
std::unique_ptr<KitPage> kit_page_create();
// The tag's value, nullopt when the page has none.
std::optional<std::uint32_t> kit_page_tag(const KitPage& page, int tag);

} // namespace imaging
