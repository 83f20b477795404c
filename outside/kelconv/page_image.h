// Page images as kelconv converts them: read from TIFF, JPEG or Windows bitmap bytes (told
// apart by their contents), scaled, and written as a TIFF (Group 4 for bilevel pages,
// Deflate for grey and colour ones), a JFIF JPEG (bilevel pages become grey) or a Windows
// bitmap (1 bit for bilevel pages, 24 bits for the others). The codecs are the imaging
// kit's, whose libtiff and libjpeg handlers log and never end the process.
//
//   kelconv::PageImage page;
//   if (auto why = kelconv::read_page_image(bytes, page); !why.empty()) fail(why);
//   auto jpeg = kelconv::encode_page_image(kelconv::scaled(page, 0.5, true), 'J', 75);
#pragma once

#include "platform/imaging/raster.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelconv {

struct PageImage {
    imaging::Raster raster; // bilevel, grey or colour
    double x_dpi = 0; // 0: not known
    double y_dpi = 0;
};

// Reads the first page of TIFF, JPEG or bitmap bytes. Empty when read, else why not.
std::string read_page_image(std::span<const std::uint8_t> bytes, PageImage& page);

// The page with each side scaled by factor (at least one pixel) and its resolution scaled
// alike. A bilevel page stays bilevel (a pixel is black when any pixel it takes in is)
// unless to_grey, when it becomes grey (the share of white in the pixels it takes in).
// nullopt when the result would pass the raster limit or memory is short.
std::optional<PageImage> scaled(const PageImage& page, double factor, bool to_grey);

// The bytes of the page as a file of the letter: 'T' TIFF, 'J' JPEG (quality 1..100), 'B'
// Windows bitmap. nullopt with why for another letter or a failure of the codec.
std::optional<std::vector<std::uint8_t>> encode_page_image(
    const PageImage& page, char letter, int jpeg_quality, std::string& why);

} // namespace kelconv
