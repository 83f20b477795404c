// COLD pages as images and mapped page counts. TasRoziReruToTiff draws one COLD page at a
// resolution into a monochrome bitmap and writes it as a one-page Group 4 TIFF through the
// imaging kit (the display frame registers it behind KelFormToTiff); TasColdCountMapPages
// tells how many form pages a mapped page's data makes.
//
//   TasRoziReruToTiff(group, "stmt.frm", data, 'C', 0, 200, 100, "/tmp/p.tif", 0);
//   TasRoziReruToTiff("", "", "", 0, 0, 0, 0, std::nullopt, 0);   // unloads the writer
//
// Shares the COLD back end's drawing state and open form: one render at a time.
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/list_objects.h"
#include "client/viewer/raster/device_resolution.h"

#include <cstdint>
#include <optional>
#include <string_view>

// 1 on success and after unloading the writer (no output path); 0 on failure. The active
// page state, the drawing scale and the device resolution are as before on every return.
int TasRoziReruToTiff(std::string_view group, std::string_view name, std::string_view data_path,
    char page_type, std::int16_t wanted_page, double resolution, ScaleMode zoom,
    std::optional<std::string_view> output_path, ErrorWord status);

// The number of form pages of the page; 0 on failure.
int TasColdCountMapPages(const IFile& file);

// The form-to-TIFF slot of TiffFuncs.
int cold_form_to_tiff(std::string_view group, std::string_view name, std::string_view data_path,
    char page_type, std::int16_t wanted_page, double resolution, double zoom,
    std::optional<std::string_view> output_path, ErrorWord& status);

// Whether the kit's file writer is loaded (kept between conversions), for tests.
bool cold_tiff_writer_loaded();
