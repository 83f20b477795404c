// The TIFF operations that the viewer offers the whole system through Kelapi's TIFF
// operation table (slots 1 to 3): cut a rectangle out of a page and turn it into a new TIFF
// file, a page's size and resolution, and its colour depth. A null or empty path means the
// page loaded in the active page window.
//
//   TasPixmTiffClipRotate(scan, output, 1, 2, 3, 4, 90, 0);
#pragma once

#include <string_view>

struct TiffFuncs;

// Rectangle in inches (applied when width and height are above 0.1 inch), rotation in
// degrees. Writer mode: 0 load (or reuse) the writer and unload it afterwards; 1 (and any
// other value) keep it loaded for the next call; 2 only unload a kept writer (result 1).
int TasPixmTiffClipRotate(std::string_view source, std::string_view output, double x, double y,
    double width, double height, int rotation, int mode);

// Width and length in pixels (filled before the resolutions are checked) and the resolution
// in dots per inch; 0 when the page cannot be had or a resolution is not 75 to 1200 whole
// dots per inch.
int TasPixmTiffInfo(std::string_view path, int& width, int& length, double& x_resolution, double& y_resolution);

// Bits per sample and samples per pixel, each 1 when the page has none (and when the page
// cannot be had, with result 0).
int TasPixmTiffColorInfo(std::string_view path, int& bits_per_sample, int& samples_per_pixel);

// The TIFF operations of the imaging kit and the raster helpers for Kelapi's table: clip and
// rotate, size and resolution, colour depth, page count, extract and append page. The display
// frame adds its form and annotation operations; a program that recognises pages without the
// display (the OCR worker, tests) registers these alone.
TiffFuncs kit_tiff_operations();
// Starts the kit with its page reader and registers those operations; 0 when the kit cannot
// start (nothing is registered then). release_kit_tiff_operations undoes it.
int register_kit_tiff_operations();
void release_kit_tiff_operations();
