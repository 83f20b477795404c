// Page images for the recognition tests and benchmarks: lines of text in the system's fonts
// and Code 128 barcodes drawn with the form engine's bars into a bilevel page at a chosen
// resolution, written as a Group 4 TIFF, or as a Group 3 TIFF for fax resolutions. A page
// whose resolutions differ (204 x 98 fax pages) is drawn at the horizontal resolution in
// both directions and its rows merged down to the vertical one.
//
//   ocr_testing::PageMaker page(8.5, 11, 300, 300);
//   page.text(1.0, 1.5, "INVOICE 4711 PAID");                   // Liberation Sans 12 pt
//   ocr_testing::PixelBox bars = page.code128(1.0, 2.5, "KEL-0042");
//   page.write_group4("page.tif");
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ocr_testing {

// A box of page pixels, corners included.
struct PixelBox {
    int x1 = 0;
    int y1 = 0;
    int x2 = -1;
    int y2 = -1;
    bool empty() const { return x2 < x1 || y2 < y1; }
};

class PageMaker {
public:
    PageMaker(double width_inches, double height_inches, int x_resolution, int y_resolution);

    // Draws the text with its baseline at y inches from the top and its reference point x
    // inches from the left; the box of the dots drawn.
    PixelBox text(double x, double y, std::string_view text, double points = 12,
        std::string_view face = "Liberation Sans");
    // How far the text advances the reference point, in inches.
    double text_width(std::string_view text, double points = 12, std::string_view face = "Liberation Sans") const;
    // Draws a Code 128 symbol whose bars start x inches from the left and end y inches from
    // the top, height inches tall; the box of its bars (empty when the value cannot be
    // encoded).
    PixelBox code128(double x, double y, std::string_view value, double height = 0.4);

    int width() const { return width_; }
    int height() const;
    bool black(int x, int y) const;

    // False when the file cannot be written.
    bool write_group4(const std::string& path) const;
    bool write_group3(const std::string& path) const;

private:
    void fill(int x1, int y1, int x2, int y2);
    PixelBox to_page(PixelBox drawn) const;
    // The rows as written: min-is-white, 1 = black, packed.
    std::vector<std::uint8_t> page_rows() const;
    bool write(const std::string& path, int compression) const;

    int width_ = 0;
    int drawn_rows_ = 0; // rows at the horizontal resolution
    int x_resolution_ = 0;
    int y_resolution_ = 0;
    std::vector<std::uint8_t> dots_; // one byte a dot at x_resolution x x_resolution
};

} // namespace ocr_testing
