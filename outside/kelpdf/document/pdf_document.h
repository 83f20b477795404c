// A PDF being made on libqpdf: pages of images or text, an outline, and the finished file's
// bytes. This part stands apart from the rest of kelpdf because qpdf's headers are read as
// C++17 (clang 14 cannot read them as C++20): it includes nothing but the standard library.
// libqpdf's failures come out as exceptions.
//
//   kelpdf::PdfDocument pdf;
//   const int first = pdf.add_page(page);
//   pdf.add_outline({{"Document D7", first}});
//   std::string bytes = pdf.write();
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelpdf {

// The lines of a text page.
inline constexpr int text_lines_per_page = 66;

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

struct OutlineEntry {
    std::string title;
    int page = 0; // as add_page numbered it
};

class PdfDocument {
public:
    PdfDocument();
    ~PdfDocument();
    PdfDocument(const PdfDocument&) = delete;
    PdfDocument& operator=(const PdfDocument&) = delete;

    // Adds the page at the end; its number (0 first).
    int add_page(const PdfPage& page);
    // One entry a document, in the order given.
    void add_outline(const std::vector<OutlineEntry>& entries);
    // The whole file (Flate for the streams that have no filter of their own; a deterministic
    // file ID).
    std::string write();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
};

} // namespace kelpdf
