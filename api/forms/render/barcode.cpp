/*
 * Converts a command's position from inches to dots, picks an encoder by symbology name and gives
 * it a pen, which passes each bar on to the chosen drawing function. Both drawing functions live
 * in one process-wide state, and an installed one wins over the default for as long as it is set.
 * Layout stays in whole dots until a bar is drawn, where its position becomes thousandths of an
 * inch, so rounding does not add up from bar to bar.
 */
#include "api/forms/render/barcode.h"

#include "api/forms/render/barcode_encoders.h"
#include "api/forms/render/barcode_tables.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

struct BarcodeState {
    BarDrawCallback installed; // by _barcode, for good
    BarDrawCallback renderer_default;
};

BarcodeState& state()
{
    static BarcodeState barcodes;
    return barcodes;
}

const std::string* word_at(std::span<const std::string> words, std::size_t index)
{
    return index < words.size() ? &words[index] : nullptr;
}

bool starts_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x))
            == std::tolower(static_cast<unsigned char>(y));
    });
}

} // namespace

// Truncates toward zero after adding 0.1 dot, which lifts products that land just under a whole
// number: 0.01 inch gives 3.1 and so 3 dots. NaN becomes 0, and the clamp to 1e12 either way keeps
// the cast defined and leaves room for the multiplication in barcode_thou.
long long barcode_dots(double inches)
{
    constexpr double limit = 1e12;
    const double value = inches * 300 + 0.1;
    if (std::isnan(value))
        return 0;
    if (value > limit)
        return static_cast<long long>(limit);
    if (value < -limit)
        return -static_cast<long long>(limit);
    return static_cast<long long>(value);
}

// The division truncates before 1 is added, so 600 dots give 2001 and 1 dot gives 4.
int barcode_thou(long long dots)
{
    const long long thou = dots * 1000 / 300 + 1;
    if (thou > INT32_MAX)
        return INT32_MAX;
    if (thou < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(thou);
}

std::string format_inches(double value, int width, int precision)
{
    char small[64];
    const int length = std::snprintf(small, sizeof small, "%*.*f", width, precision, value);
    if (length < 0)
        return {};
    if (static_cast<std::size_t>(length) < sizeof small)
        return std::string(small, static_cast<std::size_t>(length));
    // snprintf's length leaves out the terminating null, so the buffer gets one character more,
    // which the resize drops again.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%*.*f", width, precision, value);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

void BarPen::bar(
    long long top, long long left, const std::string& height, const std::string& width) const
{
    if (!draw || !*draw)
        return;
    CFD box;
    box.argument_count = 6;
    box.arguments[0] = "box";
    box.arguments[3] = height;
    box.arguments[4] = width;
    box.arguments[5] = "s100";
    (*draw)(context, barcode_thou(top), barcode_thou(left), box);
}

int barcode(void* context, double y, double x, std::span<const std::string> words)
{
    const std::string* name = word_at(words, 1);
    const std::string* data = word_at(words, 2);
    if (!name || !data)
        return 0;
    BarcodeState& barcodes = state();
    BarPen pen;
    pen.baseline = barcode_dots(y);
    pen.x = barcode_dots(x);
    pen.context = context;
    // An empty installed function counts as none, so passing one to _barcode brings the default
    // back.
    pen.draw = barcodes.installed ? &barcodes.installed : &barcodes.renderer_default;

    // The prefix tests are case-sensitive and come before the table lookup, so matching names
    // never reach draw_table_symbology.
    if (starts_with(*name, "Code 128")) {
        draw_code128(pen, *name, *data, word_at(words, 3));
        return 0;
    }
    if (starts_with(*name, "POSTNET")) {
        draw_postnet(
            pen, *data, word_at(words, 3), equal_ignoring_case(*name, "POSTNET Condensed"));
        return 0;
    }
    if (!starts_with(*name, "Intelligent")) {
        if (const BarcodeSymbology* row = find_barcode_symbology(*name))
            draw_table_symbology(pen, *row, *data, word_at(words, 3));
        return 0;
    }
    const std::array<const std::string*, 6> fields {word_at(words, 2), word_at(words, 3),
        word_at(words, 4), word_at(words, 5), word_at(words, 6), word_at(words, 7)};
    draw_intelligent_mail(pen, fields);
    return 0;
}

int _barcode(
    void* context, double y, double x, std::span<const std::string> words, BarDrawCallback draw)
{
    state().installed = std::move(draw);
    return barcode(context, y, x, words);
}

void barcode_set_default_draw(BarDrawCallback draw)
{
    state().renderer_default = std::move(draw);
}

void barcode_reset()
{
    state() = BarcodeState {};
}
