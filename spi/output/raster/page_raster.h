// The page raster of the raster output formats and the row primitives that move image rows
// into it, or to the printer as PCL raster graphics in PCL5 output. The raster is one grey
// byte per dot (0 black, 255 white), row 0 at the top; it is allocated once per page
// geometry and cleared lazily at the first drawing after a page end.
//
//   PageRaster& page = ensure_raster_page();   // at the current geometry, cleared if due
//   send_raster_row(row, pixels);              // dithered to PCL, or copied into the raster
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

struct PageRaster {
    int width = 0; // dots
    int height = 0;
    std::vector<std::uint8_t> pixels; // width × height grey levels

    std::uint8_t* row(int y) { return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width); }
    const std::uint8_t* row(int y) const
    {
        return pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    }
};

// The raster at the current page geometry: made on first use (a raster made for another size
// is released first), cleared to white when a clear is due.
PageRaster& ensure_raster_page();
// The raster as it stands, or null before the first drawing (no clear is done).
PageRaster* current_raster_page();
// The next ensure_raster_page clears the buffer.
void mark_raster_page_clear();
// Finishes pending vector drawing into the raster when it exists.
void flush_raster_page();
// Releases the buffer.
void free_raster_page();
// Called by flush_raster_page before the raster is read; the vector drawing sets it.
void set_raster_flush_hook(std::function<void(PageRaster&)> hook);

// Error-diffusion dither of grey pixels to a 1-bit row (most significant bit first, 1 black).
// The result lives in a buffer that the next call reuses.
std::span<const std::uint8_t> dither_row(int row, std::span<const std::uint8_t> pixels);

// PCL5 output: dither_row, then send_pcl_raster_row. Raster formats: the grey row at the
// cursor (pcl_put_gray_row; white pixels leave the page as it is).
void send_raster_row(int row, std::span<const std::uint8_t> pixels);
// PCL5 output: trailing white bytes dropped, a blank row counted, others sent as
// ESC*b<n>W with PackBits data after any pending ESC*b<skip>Y. Raster formats: the bit row at
// the cursor (pcl_put_bit_row). An empty span (no row) resets the blank-row count.
void send_pcl_raster_row(int row, std::span<const std::uint8_t> bits);
// The blank rows counted and not yet sent (PCL5 output).
int pcl_raster_blank_rows();

// PackBits (PCL compression method 2) of a row, appended to out.
void packbits_encode(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out);

// Program start state of the raster and row buffers (tests).
void page_raster_reset();
