// Bars collected from barcode() and read back: as narrow/wide letters, as modules, and as
// decoded content by rendering them at 300 dots per inch and scanning the image with an
// independent decoder.
#pragma once

#include "api/forms/render/barcode.h"

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>
#include <zbar.h>

// One bar as barcode() hands it over: the corner in whole thousandths of an inch counted from 1,
// the size as decimal text in inches. The methods bring both to dots.
struct DrawnBar {
    int top;
    int left;
    std::string height;
    std::string width;

    // Adding 9 before the integer division rounds up: left 1001 gives 3009 / 10 = 300, left 1002
    // gives 3012 / 10 = 301.
    long long left_dots() const { return ((static_cast<long long>(left) - 1) * 3 + 9) / 10; }
    long long top_dots() const { return ((static_cast<long long>(top) - 1) * 3 + 9) / 10; }
    // Sizes round to the nearest dot, so "0.010" is 3 dots. Text that is no number counts as 0, as
    // atof has it.
    long long width_dots() const { return std::llround(std::atof(width.c_str()) * 300); }
    long long height_dots() const { return std::llround(std::atof(height.c_str()) * 300); }
};

inline std::vector<DrawnBar> draw_barcode(
    const std::vector<std::string>& words, double y = 1.0, double x = 1.0)
{
    std::vector<DrawnBar> bars;
    // The lambda captures nothing and reaches the vector through the context pointer. Height and
    // width are copied into strings of their own, so the bars do not depend on the box after the
    // call.
    _barcode(&bars, y, x, words, [](void* context, int top, int left, const CFD& box) {
        static_cast<std::vector<DrawnBar>*>(context)->push_back(
            {top, left, std::string(box.arguments[3]), std::string(box.arguments[4])});
        return 0;
    });
    return bars;
}

// Bars and the spaces between them as 'n' (narrow) and 'w' (wide), bar first.
inline std::string narrow_wide(const std::vector<DrawnBar>& bars, long long wide_from)
{
    // Expects bars ordered from left to right; n bars give 2n - 1 letters. With wide_from 6, a
    // 3-dot bar at 0 and a 6-dot bar at 9 read "nww", the space being 9 - 0 - 3 = 6.
    std::string text;
    for (std::size_t i = 0; i < bars.size(); ++i) {
        text += bars[i].width_dots() >= wide_from ? 'w' : 'n';
        if (i + 1 < bars.size()) {
            const long long space
                = bars[i + 1].left_dots() - bars[i].left_dots() - bars[i].width_dots();
            text += space >= wide_from ? 'w' : 'n';
        }
    }
    return text;
}

// '1' for every bar module and '0' for every space module from the first bar to the last.
inline std::string modules(const std::vector<DrawnBar>& bars, long long module_dots)
{
    std::string text;
    if (bars.empty())
        return text;
    const long long origin = bars.front().left_dots();
    for (const DrawnBar& bar : bars) {
        // Both divisions drop a remainder. With 3-dot modules, a 3-dot bar at 30 and a 6-dot bar
        // at 39 give offsets 0 and 3, widths 1 and 2, and so "10011".
        const long long at = (bar.left_dots() - origin) / module_dots;
        const long long width = bar.width_dots() / module_dots;
        if (static_cast<long long>(text.size()) < at)
            text.append(static_cast<std::size_t>(at) - text.size(), '0');
        text.append(static_cast<std::size_t>(width), '1');
    }
    return text;
}

struct DecodedSymbol {
    std::string type;
    std::string data;
};

// Paints the bars black on white with a quiet zone and scans the image.
inline std::vector<DecodedSymbol> decode_bars(const std::vector<DrawnBar>& bars)
{
    // The bounding box below starts from the first bar, so there has to be one.
    if (bars.empty())
        return {};
    long long left = bars.front().left_dots();
    long long right = left;
    long long top = bars.front().top_dots();
    long long bottom = top;
    for (const DrawnBar& bar : bars) {
        left = std::min(left, bar.left_dots());
        right = std::max(right, bar.left_dots() + bar.width_dots());
        top = std::min(top, bar.top_dots());
        bottom = std::max(bottom, bar.top_dots() + bar.height_dots());
    }
    // At 300 dots per inch this leaves 0.4 inch of white on each side.
    const long long margin = 120;
    const auto width = static_cast<unsigned>(right - left + 2 * margin);
    const auto height = static_cast<unsigned>(bottom - top + 2 * margin);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height, 0xFF);
    for (const DrawnBar& bar : bars) {
        for (long long row = bar.top_dots(); row < bar.top_dots() + bar.height_dots(); ++row) {
            for (long long column = bar.left_dots(); column < bar.left_dots() + bar.width_dots();
                 ++column)
                pixels[static_cast<std::size_t>(
                    (row - top + margin) * width + (column - left + margin))]
                    = 0;
        }
    }
    using namespace zbar;
    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    // Switches every symbology off first, so that just the ones listed next can be reported.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    for (zbar_symbol_type_t type :
        {ZBAR_EAN13, ZBAR_UPCA, ZBAR_I25, ZBAR_CODE39, ZBAR_CODABAR, ZBAR_CODE128}) {
        zbar_image_scanner_set_config(scanner, type, ZBAR_CFG_ENABLE, 1);
        // A minimum length of 1 lets very short contents through as well.
        zbar_image_scanner_set_config(scanner, type, ZBAR_CFG_MIN_LEN, 1);
    }
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, width, height);
    // Without a cleanup handler the pixels stay owned by the vector, which outlives the image.
    zbar_image_set_data(image, pixels.data(), pixels.size(), nullptr);
    zbar_scan_image(scanner, image);
    // The symbols belong to the image, so their texts are copied out before it is destroyed.
    std::vector<DecodedSymbol> symbols;
    for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image); symbol;
         symbol = zbar_symbol_next(symbol))
        symbols.push_back(
            {zbar_get_symbol_name(zbar_symbol_get_type(symbol)), zbar_symbol_get_data(symbol)});
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return symbols;
}
