// The kit filters and the pipeline work buffer that the page views and the TIFF operations
// share (private to client/viewer/kit): the reader, sink and source loaded for the life of
// the display frame, and the writer kept between calls of a feeder run.
#pragma once

#include "platform/imaging/filters.h"

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

struct KitFilters {
    imaging::FilterRecord reader;
    imaging::FilterRecord sink;
    imaging::FilterRecord source;
    imaging::FilterRecord kept_writer;
    std::array<std::byte, imaging::kit_work_buffer_bytes> work {};
};

KitFilters& kit_filters();

// Decodes the file into a new kit page through the reader and the sink, every failure shown
// in the kit's error box; null on failure.
std::unique_ptr<imaging::KitPage> decode_page_file(std::string_view path);

// A resolution word in dots per inch; the device's resolution (whole dots) for one whose
// denominator is 0, as a page without resolution is shown.
double resolution_or_device(std::uint32_t word, bool horizontal);

// A resolution of 75 to 1200 dots over exactly 1.
bool resolution_valid(std::uint32_t word);

// Truncation towards zero that saturates at the int range (NaN gives 0).
int truncate_saturated(double value);

// The orientation code for a rotation in degrees: 4 for 270, 3 for 180, 2 for 90, else 1.
int orientation_for(int rotation);
