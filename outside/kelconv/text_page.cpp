/*
 * Splits the text of one page into lines and paints them as glyph bitmaps on a one-bit raster.
 * draw_text_page derives font height, page size and spacing from the resolution, takes its lines
 * from lines_of_text_page and hands each visible character to draw_glyph, which clips it to the
 * raster. Each position is computed afresh from its line and column number, so rounding errors do
 * not add up down the page.
 */
#include "outside/kelconv/text_page.h"

#include "platform/fonts/glyphs.h"

#include <cmath>
#include <vector>

namespace kelconv {

std::vector<std::string> lines_of_text_page(std::string_view text)
{
    std::vector<std::string> lines;
    std::string line;
    const auto finish = [&] {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!(line.size() >= 2 && line[0] == '\x1b' && line[1] == '%'))
            lines.push_back(line);
        line.clear();
    };
    for (char c : text) {
        // Tested before each character, so whatever follows the 66th kept line is dropped;
        // left-out printer control lines do not count.
        if (static_cast<int>(lines.size()) >= text_page_lines || c == '\f')
            break;
        if (c == '\n') {
            finish();
        } else if (c == '\t') {
            // A tab adds at least one blank: 5 at length 3, but a full 8 at length 8.
            line.append(8 - line.size() % 8, ' ');
        } else {
            line += c;
        }
    }
    if (!line.empty() && static_cast<int>(lines.size()) < text_page_lines)
        finish();
    return lines;
}

namespace {

void draw_glyph(imaging::Raster& raster, const fonts::GlyphBitmap& glyph, int left, int baseline)
{
    const int x0 = left + glyph.origin_x;
    const int y0 = baseline - glyph.origin_y;
    for (int row = 0; row < glyph.black_box_y; ++row) {
        const int y = y0 + row;
        if (y < 0 || y >= raster.height)
            continue;
        for (int column = 0; column < glyph.black_box_x; ++column) {
            const int x = x0 + column;
            // Dots are packed eight to a byte, the leftmost in the highest bit: x = 10 sets 0x20
            // in byte 1.
            if (x >= 0 && x < raster.width && glyph.dot(column, row))
                raster.row(y)[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
        }
    }
}

} // namespace

std::optional<PageImage> draw_text_page(std::string_view text, int dpi)
{
    const auto font = fonts::create_font(
        {.height = -static_cast<int>(std::lround(12.0 * dpi / 72)), .face = "Courier"});
    if (!font)
        return std::nullopt;
    auto raster = imaging::make_raster(imaging::PixelForm::bilevel, dpi * 17 / 2, dpi * 11);
    if (!raster)
        return std::nullopt;
    // At 200 dpi the pitch is 33.33 dots, so the second and third lines start 33 and 67 dots down.
    const double pitch = 11.0 * dpi / text_page_lines;
    const double advance = dpi / 10.0;
    const int ascent = font->metrics().ascent;
    const std::vector<std::string> lines = lines_of_text_page(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const int baseline = static_cast<int>(std::lround(static_cast<double>(i) * pitch)) + ascent;
        for (std::size_t column = 0; column < lines[i].size(); ++column) {
            const auto character = static_cast<unsigned char>(lines[i][column]);
            if (character <= ' ')
                continue;
            const int left
                = static_cast<int>(std::lround(dpi / 4.0 + static_cast<double>(column) * advance));
            draw_glyph(*raster, font->glyph(character), left, baseline);
        }
    }
    PageImage page;
    page.raster = std::move(*raster);
    page.x_dpi = dpi;
    page.y_dpi = dpi;
    return page;
}

} // namespace kelconv
