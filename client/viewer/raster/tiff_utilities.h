// File-to-file TIFF operations over libtiff: cut a rectangle out of a bilevel page, turn a
// bilevel or a 24-bit colour page by quarter turns, read a page's size, resolution and colour
// layout, tell one page from several, and split or build multi-page files one page per call.
// Bilevel pages are written as single-strip CCITT Group 4 pages. Failures are logged with
// zun_logerr and reported by the result.
//
//   int result;
//   do result = TiffExtractPage(scan, next_page_name()); while (result == 0);
#pragma once

#include <optional>
#include <string_view>
#include <tiffio.h>

// Cuts the rectangle (inches from the page's top-left corner; negative or overhanging parts
// come out white) out of a bilevel page. 1 done, 0 failed.
int TiffClip(std::string_view input, std::string_view output, double left, double top, double width,
    double height);

// Turns a bilevel page by 0, +-90, +-180, +-270 or +-360 degrees. 1 done, 0 failed.
int TiffRotate(std::string_view input, std::string_view output, int angle);

// As TiffRotate for a page of 8-bit R, G, B pixels, keeping its compression.
int TiffRotate3(std::string_view input, std::string_view output, int angle);

// Clips, then rotates, by the sizes and angle given (through a temporary file in KELTMP when
// both are needed). Mode 2 does nothing. 1 done, 0 failed.
int TiffClipRotate(std::string_view input, std::string_view output, double left, double top,
    double width, double height, int angle, int mode);

// The first page's size in pixels and resolution. 1, or 0 (nothing logged, outputs untouched)
// when the file cannot be opened.
int TiffInfo(
    std::string_view path, int& width, int& length, double& x_resolution, double& y_resolution);
int TiffColorInfo(std::string_view path, int& bits_per_sample, int& samples_per_pixel);

// 0 the file cannot be opened, 1 one page, 2 more than one.
int TiffPageCount(std::string_view path);

// 2 when the file has a directory after the first, 1 when not, 0 when it cannot be opened
// (after the message box "Failed to open the tif from <file>", which an unattended program
// without a box writes to standard error instead).
int TiffIsMultiPage(std::string_view path);

// Writes the next page of the multi-page file as a one-page file: big-endian, unless the
// page's samples are wider than a byte and the source is little-endian (its raw data then
// keeps the source's byte order). The source stays open between calls. 0 a page was written
// and more follow, -1 the last page was written, 1 the multi-page file cannot be opened, 2
// the new page cannot be created, 3 the page cannot be copied.
int TiffExtractPage(std::string_view multi_page_path, std::string_view new_page_path);
// The same, under the loader's name.
inline int CopyTiffDirectory(std::string_view source, std::string_view target)
{
    return TiffExtractPage(source, target);
}
// Closes the source a split keeps open (a split that stops before the last page).
void TiffCloseSplitSource();

// Appends the first page of the page file to the multi-page file, which the first call for
// it creates (big-endian, replacing any file of that name); no page path closes it.
// 0 done, 1 the multi-page file cannot be created, 2 the page cannot be opened, 3 the page
// cannot be copied.
int TiffAppendPage(std::string_view multi_page_path, std::optional<std::string_view> page_path);

// Sets on `output` the tags of the current directory of `input` that describe a page image
// (sizes, layout, compression, photometric, resolution, colour map, JPEG tables, texts), in a
// fixed order; others are dropped.
void tiff_copy_page_tags(TIFF* input, TIFF* output);
// Copies the current directory of `input`, with its compressed data undecoded, into `output`
// (the tags of tiff_copy_page_tags). Non-zero when done.
int tiff_copy_directory(TIFF* input, TIFF* output);
// The same, under the loader's name: 1 done, 0 failed.
inline int CopyTiffTags(TIFF* input, TIFF* output)
{
    return tiff_copy_directory(input, output) ? 1 : 0;
}

// Closes the files that the split and the join keep open between calls.
void tiff_utilities_reset();
