// The kit's file codecs, which its filters and the page conversion libraries share: TIFF and
// JPEG pages decoded from bytes in memory, and written into bytes in memory, so that a file
// is replaced only by a page that was written whole. Failures answer a kit status and leave
// the library's own words in `message`; neither library writes to standard error or ends
// the process (their messages go to the log).
#pragma once

#include "platform/imaging/kit_page.h"

#include <span>
#include <string>
#include <vector>

namespace imaging {

struct DecodedPage {
    Raster raster;
    TagMap tags;
};

bool looks_like_tiff(std::span<const std::uint8_t> bytes);
bool looks_like_jpeg(std::span<const std::uint8_t> bytes);

KitStatus decode_tiff(std::span<const std::uint8_t> bytes, DecodedPage& page, std::string& message);
KitStatus decode_jpeg(std::span<const std::uint8_t> bytes, DecodedPage& page, std::string& message);

// `tags` says how to write: compression (259), photometric (262), bits per sample (258) and
// the resolutions (282, 283); missing ones take the raster's natural form.
KitStatus encode_tiff(const Raster& raster, const TagMap& tags, std::vector<std::uint8_t>& bytes,
    std::string& message);
// JPEG pages take their quality (1..100, 90 when missing) from tag_jpeg_quality.
KitStatus encode_jpeg(const Raster& raster, const TagMap& tags, std::vector<std::uint8_t>& bytes,
    std::string& message);

// The compression the TIFF writer uses when asked for `wanted` on a raster of this form.
std::uint32_t writable_compression(PixelForm form, std::uint32_t wanted);

} // namespace imaging
