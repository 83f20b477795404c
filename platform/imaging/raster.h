// A decoded page image in memory, in one of four forms: bilevel (one bit a pixel, packed
// most significant bit first, 1 = black, so a 600 dpi letter page takes 4 MB), grey (one byte
// a pixel, 0 = black), palette (one byte index a pixel and a colour map) and colour (one
// 0x00RRGGBB word a pixel). Crop and quarter turns make new rasters of the same form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace imaging {

enum class PixelForm { bilevel, grey, palette, colour };

// The most memory one decoded page may take (the same limit as the TIFF utilities').
inline constexpr std::uint64_t kit_largest_page_bytes = std::uint64_t {1} << 31;

struct Raster {
    PixelForm form = PixelForm::bilevel;
    int width = 0;
    int height = 0;
    std::size_t stride = 0; // bytes a row of `bytes`
    std::vector<std::uint8_t> bytes; // bilevel, grey and palette rows
    std::vector<std::uint32_t> colour; // colour rows, width words each
    std::array<std::uint32_t, 256> colour_map {}; // palette entries, 0x00RRGGBB

    bool empty() const { return width <= 0 || height <= 0; }
    const std::uint8_t* row(int y) const { return bytes.data() + stride * static_cast<std::size_t>(y); }
    std::uint8_t* row(int y) { return bytes.data() + stride * static_cast<std::size_t>(y); }
    const std::uint32_t* colour_row(int y) const
    {
        return colour.data() + static_cast<std::size_t>(width) * static_cast<std::size_t>(y);
    }
    bool black(int x, int y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
    // Any pixel as 0x00RRGGBB.
    std::uint32_t rgb(int x, int y) const;
};

// Lowers the page limit (never above kit_largest_page_bytes; 0 restores it): a switch for
// tests and fuzzing.
void kit_limit_page_bytes(std::uint64_t bytes);

// The bytes a raster of that form and size needs, or nullopt beyond the page limit or for
// no size.
std::optional<std::uint64_t> raster_bytes(PixelForm form, std::uint64_t width, std::uint64_t height);

// A white raster of that form and size; nullopt when raster_bytes refuses it or memory is
// short.
std::optional<Raster> make_raster(PixelForm form, int width, int height);

// The part of the raster inside the rectangle (clipped to the raster); nullopt when nothing
// is left or memory is short.
std::optional<Raster> crop_raster(const Raster& source, int left, int top, int width, int height);

// The raster turned clockwise: orientation 2 by 90 degrees, 3 by 180, 4 by 270; anything
// else gives a copy.
std::optional<Raster> turn_raster(const Raster& source, int orientation);

} // namespace imaging
