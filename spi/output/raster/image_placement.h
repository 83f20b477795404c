// Images on pages: TIFF and JPEG pages and the TIFF, PNG, JPEG and X bitmap images of forms,
// put on the current page through one placement. The image is clipped ("clip=x,y,w,h" in
// inches of the image), sized by the page layout's scale mode (none: full size × the
// scales, shrink and resize: fitted into the box, stretch: the box), moved by "right" and
// "bottom" so that (x, y) names its lower right corner, cut at the left margin, and then
// written by output: an Interpress cache file handed to the Xerox stream (form images under
// $OMRA/rozireru at natural size, rebuilt unless a plain file of this user not older than
// the image is there), a PCL5 colour raster graphic, or grey rows that become
// PCL5 monochrome raster rows or dots of the page raster.
//
// Positions and box sizes are 1/7200 inch; the scales are read in scale mode none and
// written on return.
//
//   double ys = 1, xs = 1;
//   place_tiff("/tmp/page.tif", v, h, height, width, ys, xs, std::nullopt);
#pragma once

#include "spi/output/raster/image_source.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// 1 when the image was drawn or written, 0 when it failed or went to the Xerox stream.
int place_tiff(std::string_view path, int y, int x, int box_height, int box_width, double& y_scale,
    double& x_scale, std::optional<std::string_view> options);
int place_png(std::string_view path, int y, int x, int box_height, int box_width, double& y_scale,
    double& x_scale, std::optional<std::string_view> options);
// The resolution is not used: a JPEG file gives its own.
int place_jpeg(std::string_view path, double resolution, int y, int x, int box_height, int box_width,
    double& y_scale, double& x_scale, std::optional<std::string_view> options);
// The resolution is the bitmap's, in dots per inch.
int place_xbm(std::string_view path, double resolution, int y, int x, int box_height, int box_width,
    double& y_scale, double& x_scale, std::optional<std::string_view> options);
// The placement over a source; image_info() is expected cleared.
int place_image(const ImageSource& source, std::string_view path, double resolution, int y, int x, int box_height,
    int box_width, double& y_scale, double& x_scale, std::optional<std::string_view> options);

// True when the path names a form image below $OMRA/rozireru (one separator between) that
// climbs out of that folder again through a ".." part. Such a path is never taken, locked or
// cached as a form image, and the form commands refuse to place it.
bool form_image_leaves_its_folder(std::string_view path);

// The clipped part of a raw row: the bytes from the offset on, shifted left by the bit shift
// (the next byte's high bits coming in), count bytes into out.
void shift_clip_row(std::span<const std::uint8_t> row, int byte_offset, int bit_shift, int count,
    std::vector<std::uint8_t>& out);
