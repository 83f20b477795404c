// Opening TIFF files for the TIFF operations, and the limits they hold pages to. The
// operations log their own lines; libtiff's warnings and errors reach the log only as detail
// at debug level 1 and above, and never for the operations that are meant to fail silently.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <tiffio.h>

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffFile = std::unique_ptr<TIFF, TiffCloser>;

enum class TiffErrors { logged, silent };

// `mode` is libtiff's: "r" to read, "w" to create in the machine's byte order, "wb" to create
// a big-endian file.
TiffFile open_tiff(std::string_view path, const char* mode, TiffErrors errors = TiffErrors::logged);
// The same over a file the caller opened (read from the start; the TIFF keeps a descriptor of
// its own, so the caller's stays open); name is the file's name in libtiff's messages.
TiffFile open_tiff_descriptor(
    int fd, std::string_view name, const char* mode, TiffErrors errors = TiffErrors::logged);

// The most memory one decoded page, or the raw data of one page, may take.
constexpr std::uint64_t largest_page_bytes = std::uint64_t {1} << 31;

// True when a page of `rows` rows of `row_bytes` bytes, `width` pixels wide, is small enough
// to hold in memory and to address with int sizes.
bool page_fits_memory(std::uint64_t width, std::uint64_t rows, std::uint64_t row_bytes);
