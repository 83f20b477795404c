/*
 * Draws test pages into a byte-per-dot raster and writes them as bilevel TIFF files. text and
 * code128 turn inches into dots at the horizontal resolution, both ways, and set them through
 * fill; the raster only ever gains black dots. The vertical resolution comes in at the end, when
 * black and page_rows merge drawn rows into page rows and to_page scales the boxes handed back.
 * write packs the merged rows and passes them to libtiff.
 */
#include "spi/ocr/testing/page_maker.h"

#include "api/forms/render/barcode.h"
#include "platform/fonts/glyphs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <tiffio.h>

namespace ocr_testing {

namespace {

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

int pixels(double inches, int resolution)
{
    return static_cast<int>(std::lround(inches * resolution));
}

} // namespace

// Rows are counted at the horizontal resolution, so 11 inches at 204 x 98 take 2244 drawn rows.
// dots_ is sized from width_ and drawn_rows_ and must stay declared after them.
PageMaker::PageMaker(double width_inches, double height_inches, int x_resolution, int y_resolution)
    : width_(pixels(width_inches, x_resolution))
    , drawn_rows_(pixels(height_inches, x_resolution))
    , x_resolution_(x_resolution)
    , y_resolution_(y_resolution)
    , dots_(static_cast<std::size_t>(width_) * static_cast<std::size_t>(drawn_rows_), 0)
{
}

// The number of rows in the written file, rounded down: 2244 drawn rows at 204 x 98 give 2244 * 98
// / 204 = 1078.
int PageMaker::height() const
{
    return static_cast<int>(static_cast<long long>(drawn_rows_) * y_resolution_ / x_resolution_);
}

// Both corners are included, and whatever lies outside the raster is cut off, so callers may draw
// across the page's edge.
void PageMaker::fill(int x1, int y1, int x2, int y2)
{
    for (int y = std::max(y1, 0); y <= std::min(y2, drawn_rows_ - 1); ++y)
        for (int x = std::max(x1, 0); x <= std::min(x2, width_ - 1); ++x)
            dots_[static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)] = 1;
}

// Only rows are scaled, since columns already have the page's resolution: drawn row 102 at 204 x
// 98 becomes 49. An empty box is passed through so that it stays empty.
PixelBox PageMaker::to_page(PixelBox drawn) const
{
    if (drawn.empty())
        return drawn;
    const auto row = [this](int y) { return static_cast<int>(static_cast<long long>(y) * y_resolution_ / x_resolution_); };
    return {drawn.x1, row(drawn.y1), drawn.x2, row(drawn.y2)};
}

// Answers for the page as it would be written, merging rows as page_rows does; a position off the
// page is white.
bool PageMaker::black(int x, int y) const
{
    if (x < 0 || x >= width_ || y < 0 || y >= height())
        return false;
    const int first = static_cast<int>(static_cast<long long>(y) * x_resolution_ / y_resolution_);
    const int last = std::min(drawn_rows_, static_cast<int>(static_cast<long long>(y + 1) * x_resolution_ / y_resolution_));
    // At 204 x 98 page row 11 covers drawn rows 22 and 23, and page row 12 covers 24 to 26. When
    // the vertical resolution is the higher one, first and last can be equal, and first + 1 still
    // gives one row to look at.
    for (int row = first; row < std::max(last, first + 1); ++row)
        if (dots_[static_cast<std::size_t>(row) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)])
            return true;
    return false;
}

namespace {

// A point is 1/72 inch, so 12 points at 300 dots per inch are 50 pixels; tiny sizes are held at 1.
int em_pixels(double points, int resolution)
{
    return std::max(1, static_cast<int>(std::lround(points * resolution / 72.0)));
}

// A space has no dots and no cell: it advances by the face's space width.
int advance_of(const fonts::GlyphBitmap& glyph, char c, int em)
{
    // At an em of 50 pixels a space without a cell advances by 13.9, rounded to 14; any other
    // character without a cell advances by nothing.
    return glyph.cell_inc_x > 0 ? glyph.cell_inc_x : c == ' ' ? static_cast<int>(std::lround(em * 0.278)) : 0;
}

} // namespace

// Adds the same whole-pixel advances that text gives its pen and only then goes back to inches, so
// the two agree. Without a font the width is 0.
double PageMaker::text_width(std::string_view text, double points, std::string_view face) const
{
    const int em = em_pixels(points, x_resolution_);
    const std::shared_ptr<const fonts::Font> font = fonts::create_font({.height = -em, .face = std::string(face)});
    int width = 0;
    for (char c : text)
        width += font ? advance_of(font->glyph(static_cast<unsigned char>(c)), c, em) : 0;
    return static_cast<double>(width) / x_resolution_;
}

PixelBox PageMaker::text(double x, double y, std::string_view text, double points, std::string_view face)
{
    const int em = em_pixels(points, x_resolution_);
    const std::shared_ptr<const fonts::Font> font = fonts::create_font({.height = -em, .face = std::string(face)});
    // Starts inside out, so the first dot drawn sets all four sides; an x2 still at -1 at the end
    // means nothing was drawn.
    PixelBox box {1 << 30, 1 << 30, -1, -1};
    if (!font)
        return {};
    int pen = pixels(x, x_resolution_);
    const int baseline = pixels(y, x_resolution_);
    for (char c : text) {
        const fonts::GlyphBitmap glyph = font->glyph(static_cast<unsigned char>(c));
        // The glyph's origin is relative to the pen, with origin_y counted upwards from the
        // baseline, hence the subtraction.
        const int left = pen + glyph.origin_x;
        const int top = baseline - glyph.origin_y;
        for (int row = 0; !glyph.empty() && row < glyph.black_box_y; ++row)
            for (int column = 0; column < glyph.black_box_x; ++column)
                if (glyph.dot(column, row)) {
                    fill(left + column, top + row, left + column, top + row);
                    box = {std::min(box.x1, left + column), std::min(box.y1, top + row), std::max(box.x2, left + column),
                        std::max(box.y2, top + row)};
                }
        pen += advance_of(glyph, c, em);
    }
    return to_page(box.x2 < 0 ? PixelBox {} : box);
}

PixelBox PageMaker::code128(double x, double y, std::string_view value, double height)
{
    // The state that the drawing callback reaches through its context pointer. Being local to a
    // member function, it and the lambda may use the private fill and x_resolution_.
    struct Bars {
        PageMaker* page;
        PixelBox box {1 << 30, 1 << 30, -1, -1};
    } bars {this};
    const auto draw = [](void* context, int top, int left, const CFD& command) {
        Bars& drawn = *static_cast<Bars*>(context);
        const int resolution = drawn.page->x_resolution_;
        // Positions arrive in thousandths of an inch: a left of 1000 at 300 dots per inch is
        // column 300.
        const int x1 = static_cast<int>(static_cast<long long>(left) * resolution / 1000);
        const int y1 = static_cast<int>(static_cast<long long>(top) * resolution / 1000);
        // Sizes arrive as text in inches. A width of 0.0134 at 300 is 4 dots, so a bar from column
        // 300 ends at 303, as corners are included; max keeps a very thin bar one dot wide.
        const int x2 = x1 + std::max(1, pixels(std::atof(std::string(command.arguments[4]).c_str()), resolution)) - 1;
        const int y2 = y1 + std::max(1, pixels(std::atof(std::string(command.arguments[3]).c_str()), resolution)) - 1;
        drawn.page->fill(x1, y1, x2, y2);
        drawn.box = {std::min(drawn.box.x1, x1), std::min(drawn.box.y1, y1), std::max(drawn.box.x2, x2),
            std::max(drawn.box.y2, y2)};
        return 0;
    };
    char geometry[64];
    std::snprintf(geometry, sizeof geometry, "0.0134 0 %.3f %.3f", height, height);
    const std::vector<std::string> words {"barcode", "Code 128", std::string(value), geometry};
    _barcode(&bars, y, x, words, draw);
    barcode_reset();
    // A value that cannot be encoded draws no bar, which leaves x2 at -1 and gives the empty box.
    return to_page(bars.box.x2 < 0 ? PixelBox {} : bars.box);
}

std::vector<std::uint8_t> PageMaker::page_rows() const
{
    // Rows are padded to whole bytes: 2550 dots take 319.
    const std::size_t stride = static_cast<std::size_t>((width_ + 7) / 8);
    std::vector<std::uint8_t> rows(stride * static_cast<std::size_t>(height()), 0);
    for (int y = 0; y < height(); ++y) {
        const int first = static_cast<int>(static_cast<long long>(y) * x_resolution_ / y_resolution_);
        const int last = std::min(drawn_rows_,
            std::max(first + 1, static_cast<int>(static_cast<long long>(y + 1) * x_resolution_ / y_resolution_)));
        std::uint8_t* row = rows.data() + static_cast<std::size_t>(y) * stride;
        for (int drawn = first; drawn < last; ++drawn) {
            const std::uint8_t* dots = dots_.data() + static_cast<std::size_t>(drawn) * static_cast<std::size_t>(width_);
            // A dot in any of the merged rows blackens the page row, so thin horizontal strokes
            // survive. The leftmost dot is the highest bit: x = 10 sets 0x20 in byte 1.
            for (int x = 0; x < width_; ++x)
                if (dots[x])
                    row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
    }
    return rows;
}

// The tags must be set before the first scanline. Photometric and fill order have to match
// page_rows, where 1 is black and the highest bit comes first. An early return still closes the
// file through the unique_ptr.
bool PageMaker::write(const std::string& path, int compression) const
{
    const std::unique_ptr<TIFF, TiffCloser> tiff(TIFFOpen(path.c_str(), "w"));
    if (!tiff)
        return false;
    TIFF* t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(width_));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
    // This tag belongs to Group 3 only; fill bits make each end-of-line code finish on a byte
    // boundary.
    if (compression == COMPRESSION_CCITTFAX3)
        TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, GROUP3OPT_FILLBITS);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_FILLORDER, FILLORDER_MSB2LSB);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, static_cast<float>(x_resolution_));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, static_cast<float>(y_resolution_));
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // The whole page is one strip.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(height()));
    std::vector<std::uint8_t> rows = page_rows();
    const std::size_t stride = static_cast<std::size_t>((width_ + 7) / 8);
    for (int y = 0; y < height(); ++y)
        if (TIFFWriteScanline(t, rows.data() + static_cast<std::size_t>(y) * stride, static_cast<std::uint32_t>(y), 0) < 0)
            return false;
    return true;
}

bool PageMaker::write_group4(const std::string& path) const
{
    return write(path, COMPRESSION_CCITTFAX4);
}

bool PageMaker::write_group3(const std::string& path) const
{
    return write(path, COMPRESSION_CCITTFAX3);
}

} // namespace ocr_testing
