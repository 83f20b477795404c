// One page of a PDF as kelpdf takes it in from a page file: a bilevel page as Group 4 data
// (the file's own compressed data when it is one Group 4 strip, else coded anew), a JPEG as
// its own bytes, a grey or colour page as its samples (Deflate-compressed in the PDF), a text
// page as its lines. Nothing of a page that goes in whole is decoded and coded again.
//
//   kelpdf::PdfPage page;
//   if (auto why = kelpdf::read_pdf_page(bytes, 'T', page); !why.empty()) fail(why);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelpdf {

struct PdfPage {
    enum class Kind { group4, jpeg, samples, text };
    Kind kind = Kind::samples;
    int width = 0; // pixels (text: none)
    int height = 0;
    double x_dpi = 200;
    double y_dpi = 200;
    std::vector<std::uint8_t> data; // Group 4 data, the JPEG file, or rows of samples
    int components = 1; // 1 grey, 3 RGB, 4 CMYK
    bool inverted
        = false; // decode the samples inverted (a min-is-black Group 4 page, an Adobe CMYK JPEG)
    std::vector<std::string> lines; // a text page
};

// The page of a page file's bytes: letter 'A' reads text, any other letter reads the bytes
// by their contents (TIFF, JPEG or Windows bitmap). Empty when read, else why not.
std::string read_pdf_page(std::span<const std::uint8_t> bytes, char letter, PdfPage& page);

} // namespace kelpdf
