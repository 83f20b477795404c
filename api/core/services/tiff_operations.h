// The TIFF operations that the page viewer library registers when its display is created, so
// that programs without the viewer can still call them: each forward calls the registered
// function with its own arguments and returns its result, or 0 while nothing is registered.
//
//   KelTiffRegister(viewer_operations);
//   int pages = KelTiffPageCount(path);   // 0 until registered
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct TiffFuncs {
    // Cuts the rectangle (x, y, width, height in inches) out of a page and turns it by a
    // multiple of 90 degrees into a new file.
    int (*clip_rotate)(std::string_view input, std::string_view output, double x, double y,
        double width, double height, int angle, int mode)
        = nullptr;
    // Width and length in pixels and the resolution of a page.
    int (*info)(
        std::string_view path, int& width, int& length, double& x_resolution, double& y_resolution)
        = nullptr;
    int (*color_info)(std::string_view path, int& bits_per_sample, int& samples_per_pixel)
        = nullptr;
    // Renders one form page into a one-bit TIFF; no output path unloads the writer.
    int (*form_to_tiff)(std::string_view form_group, std::string_view form_name,
        std::string_view data_path, char page_type, std::int16_t page, double resolution,
        double zoom, std::optional<std::string_view> output, ErrorWord& status)
        = nullptr;
    // Burns a page's annotations into a copy of its TIFF; names the notes file it wrote.
    int (*add_annotation_to_tiff)(
        std::string_view tiff_path, const image_t& page, double zoom, std::string& notes_file)
        = nullptr;
    int (*page_count)(std::string_view path) = nullptr;
    int (*extract_page)(std::string_view multi_page_path, std::string_view new_page_path) = nullptr;
    // No page path finishes the multi-page file.
    int (*append_page)(std::string_view multi_page_path, std::optional<std::string_view> page_path)
        = nullptr;
};

// Copies the table; the forwards call its slots from then on.
void KelTiffRegister(const TiffFuncs& functions);
// True once a table with the page information slot is registered.
bool KelTiffInfoRegistered();

int KelTiffClipRotate(std::string_view input, std::string_view output, double x, double y,
    double width, double height, int angle, int mode);
int KelTiffInfo(
    std::string_view path, int& width, int& length, double& x_resolution, double& y_resolution);
int KelTiffColorInfo(std::string_view path, int& bits_per_sample, int& samples_per_pixel);
int KelFormToTiff(std::string_view form_group, std::string_view form_name,
    std::string_view data_path, char page_type, std::int16_t page, double resolution, double zoom,
    std::optional<std::string_view> output, ErrorWord& status);
int KelAddAnnotationToTiff(
    std::string_view tiff_path, const image_t& page, double zoom, std::string& notes_file);
int KelTiffPageCount(std::string_view path);
int KelTiffExtractPage(std::string_view multi_page_path, std::string_view new_page_path);
int KelTiffAppendPage(std::string_view multi_page_path, std::optional<std::string_view> page_path);

// Forgets the registered table.
void tiff_operations_reset();
