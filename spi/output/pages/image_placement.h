// Images on pages: the placement of TIFF and JPEG page data into a box of the current cell.
// Positions and box sizes are 1/7200 inch; the scales are read in scale mode none and
// written on return. Until image placement is built they draw nothing and report failure.
//
//   double ys = 1, xs = 1;
//   place_tiff("/tmp/page.tif", v, h, height, width, ys, xs, std::nullopt);
#pragma once

#include <optional>
#include <string_view>

// 1 when the image was drawn or written, 0 when it failed.
int place_tiff(std::string_view path, int y, int x, int box_height, int box_width, double& y_scale,
    double& x_scale, std::optional<std::string_view> options);
// The resolution is not used: a JPEG file gives its own.
int place_jpeg(std::string_view path, double resolution, int y, int x, int box_height, int box_width,
    double& y_scale, double& x_scale, std::optional<std::string_view> options);
