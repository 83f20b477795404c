// Raster page files: every finished page of a raster job becomes a JPEG file (format jpeg),
// a CCITT Group 3 TIFF plus a raw fax data file (fax formats normal and fine) or a CCITT
// Group 4 TIFF (every other raster format). Files are numbered through the run: page.001,
// page.002 ... in the output location, fax.001 ... in the current directory. Each is written
// under a fresh name beside its own and renamed over it when complete, never through a link
// and never over anything but a plain file of this user; a name that holds anything else is
// left as it is, with a line in the log. A page file that cannot be written ends the program
// with status 1 (a fax data file is only reported).
//
//   output_mode().output_location = "/var/out";
//   raster_page_file_write(ensure_raster_page());   // /var/out/page.001, name on stdout
#pragma once

#include "spi/output/raster/pcl_state.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

struct PageRaster;
struct tiff;

// The page-file settings of the run (the folder is the output mode's output location).
int& page_file_counter(); // the number of the last page file written
bool& page_file_names_suppressed(); // when false, each page file's path goes to standard output
const std::string& page_file_prefix();
// Start of a sheaf job: the prefix "page.".
void raster_page_files_job_start();

// "<location>/<prefix><counter, at least 3 digits>"; the prefix alone without an output
// location.
std::string page_file_path(int counter);
// "fax.<counter>" in the current directory.
std::string fax_file_path(int counter);

// The page end of the raster formats: the next page file from the raster.
void raster_page_file_write(const PageRaster& raster);

// JPEG pages: greyscale, baseline, the given quality.
int jpeg_page_open(const std::string& path, int height, int width, int quality);
// Writes the page raster's rows (row_count rows of width dots).
int open_jpeg(int row_count, int width);
void jpeg_page_close();

// TIFF pages. Keywords "FAX", "FAX_HI", "G3" (Group 3), "G4", "24BIT", "PALETTE8",
// "PALETTE4", "PALETTE2", "PALETTE1". With orientation bit 0 set the page is stored turned
// by 90 degrees (width and height, x and y resolution exchanged). 0, or 1 after a message.
int open_tiff(const std::string& path, std::string_view keyword, int height, int width, int y_resolution,
    int x_resolution, int orientation);
// The page raster, dithered to 1 bit and turned by the orientation (0, 90, 180, 270
// degrees for orientations 0 to 3), row by row into the open page. 0, or 1 on a write error.
int tiff_page_write(int height, int width, int orientation);
// One scanline of the open page in its own layout (bits, RGB bytes or palette indexes).
int tiff_write_row(int row, std::span<const std::uint8_t> bytes);
// Writes out and closes the open page: 0, or 1 when it could not be written.
int tiff_page_close();
// Copies the first strip of a TIFF (the raw fax data) into the fax file: 0, or 1 after a
// message.
int tiff_strip_to_fax(const std::string& tiff_path, const std::string& fax_path);
// The colour map of a palette TIFF, high bytes of each entry: 0, or 1 after a message.
int TF_read_palette(tiff* image, std::array<PclRgb, 256>& palette);

// Program start state (tests).
void raster_page_files_reset();
