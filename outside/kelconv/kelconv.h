// kelconv: page conversions for e-mail, extract and export. A page file (TIFF, JPEG or
// Windows bitmap), a COLD page (through its form) or an ASCII page becomes a file of a target
// letter: 'T' a TIFF (bilevel pages Group 4, grey and colour ones Deflate), 'J' a JFIF JPEG
// (bilevel pages become grey), 'B' a Windows bitmap (1 bit for bilevel pages, 24 bits for
// the others). Every output is written under a temporary name and renamed into place; a
// failure answers an error word and leaves nothing new at the target.
//
// The conversion numbers, four int32 that every conversion takes (null: all neutral), mean:
//   [0] viewing size v: each side of the page is scaled by (v + 8) / 16 (neutral 8);
//   [1] clarity c and [2] the base quality n: a JPEG is written with the quality
//       n + (100 - n) * c / 20 (neutral 10 and 50, quality 75);
//   [3] non-zero: the page's annotations are burned into it first (bilevel pages with a
//       page record; neutral 0).
// A number below 0 takes its neutral value.
//
//   const std::int32_t numbers[4] = {8, 10, 50, 0};
//   ErrorWord error = TasConvertTIFF("/tmp/p.tif", 'J', 0, "/tmp/p.jpg", numbers, &page);
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"
#include "platform/win/types.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct ConversionNumbers {
    std::int32_t viewing_size = 8;
    std::int32_t clarity = 10;
    std::int32_t base_quality = 50;
    std::int32_t burn_annotations = 0;

    // Each side's scale and the JPEG quality these numbers give.
    double scale() const;
    int jpeg_quality() const;
};

// The numbers of a caller's four (null: neutral), each below 0 made neutral.
ConversionNumbers conversion_numbers(const std::int32_t* numbers);

// A page file (TIFF, JPEG or bitmap: the contents tell) as a file of the letter. The page
// record names the page for burning its annotations; it may be null.
ErrorWord TasConvertTIFF(const char* source, char letter, int reserved, const char* target,
    const std::int32_t* numbers, const image_t* page);
ErrorWord TasConvertJPEG(const char* source, char letter, int reserved, const char* target,
    const std::int32_t* numbers, const image_t* page);
// A file of the source letter ('T', 'J' or 'B') as a file of the letter.
ErrorWord TasConvertFile(const char* source, char source_letter, const char* target, int reserved,
    char letter, const image_t* page);

// A COLD page (the data file of a form page of the page letter and number) drawn through its
// form at 200 dots per inch, then written as a file of the letter. A page without a form
// shows its data lines; a form without data shows the form alone. The caller's letter ('E'
// e-mail, 'X' extract and export) is taken as given.
ErrorWord TasConvertForm(const char* form_folder, const char* form_file, const char* data,
    char page_letter, std::int16_t page_number, char letter, const char* target, int reserved,
    const std::int32_t* numbers, const image_t* page, char caller);

// A COLD page (drawn through its form, which the main server names by the record's form
// number) or an ASCII page (Courier, 66 lines a letter page) as an image file of the letter.
// The data file is the page's file when given, else it is fetched from the main server.
ErrorWord TasExportDocument(const image_t* page, char letter, const char* target,
    const char* data_file, const std::int32_t* numbers);

// The image format record of extract and export: 296 bytes, read and written at these
// offsets as little-endian int32 fields; the bytes between them are kept as they are.
struct ImageFormatOptions {
    std::array<std::uint8_t, 296> bytes {};
};
inline constexpr std::size_t format_combine = 0;
inline constexpr std::size_t format_combined_name = 4; // 260 bytes, NUL-terminated
inline constexpr std::size_t format_clipboard = 0x108;
inline constexpr std::size_t format_output
    = 0x10C; // 0 JPEG, 2 text, 3 PDF, 4 bitmap, 5 TIFF, 6 one TIFF
inline constexpr std::size_t format_ocr = 0x114;
inline constexpr std::size_t format_numbers = 0x118; // the four conversion numbers

std::int32_t format_field(const ImageFormatOptions& options, std::size_t offset);
void set_format_field(ImageFormatOptions& options, std::size_t offset, std::int32_t value);
std::string format_combined_file(const ImageFormatOptions& options);
// Cut at 259 characters; the field is always terminated.
void set_format_combined_file(ImageFormatOptions& options, std::string_view name);
std::array<std::int32_t, 4> format_conversion_numbers(const ImageFormatOptions& options);

// The "Format" dialog over the record. count: the pages the caller will write (combining is
// offered from 2); mode 4 (extract) offers OCR and the clipboard, mode 2 (export) the
// convert flag (the fourth number). Answers IDOK or IDCANCEL; Cancel leaves the record as
// it was.
int TasImageFormat(win::HWND window, ImageFormatOptions* options, int count, int mode);
