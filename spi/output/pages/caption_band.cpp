// The caption band.
#include "spi/output/pages/caption_band.h"

#include "api/forms/definition/parse_hooks.h"
#include "api/forms/expression/expression.h"
#include "spi/output/pcl/page_format.h"
#include "spi/output/pcl/pcl_backend.h"
#include "spi/output/pcl/vectors.h"
#include "spi/output/raster/page_layout.h"

#include <algorithm>
#include <cstdio>

namespace {

// Keeps the caption lines and the text of name=value pairs for a page, and draws the evaluated
// lines in a band at the bottom of the page's grid cell. Lines and pairs have to be set before
// draw_caption_band is called. While it evaluates a line, the expression parser calls
// caption_var_hook for a variable, which searches the pairs with env_value_lookup.
struct CaptionState {
    std::vector<std::string> lines;
    std::string environment;
};
CaptionState caption;

constexpr std::size_t max_value_length = 1023;

// Converts units of 1/7200 inch to the text form the drawing calls take: 3600 gives "0.500000".
std::string inches(double units)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", units / 7200.0);
    return text;
}

// True when position starts a pair: the start of the text, or behind a separating comma (one
// that is not half of an escaped ",,").
bool starts_pair(std::string_view text, std::size_t position)
{
    std::size_t commas = 0;
    while (commas < position && text[position - 1 - commas] == ',')
        ++commas;
    return position == 0 || commas % 2 == 1;
}

// The evaluator's hooks for the time the band's lines are evaluated, removed on every way out.
class CaptionHooks {
public:
    CaptionHooks()
    {
        ParseHooks hooks;
        hooks.text_variable = &caption_var_hook;
        KelParseSetHooks(&hooks);
    }
    ~CaptionHooks() { KelParseSetHooks(nullptr); }
    CaptionHooks(const CaptionHooks&) = delete;
    CaptionHooks& operator=(const CaptionHooks&) = delete;
};

} // namespace

void set_caption_lines(std::vector<std::string> lines)
{
    caption.lines = std::move(lines);
    // One more than the number of lines, so three lines count as four; without lines the count is
    // 0.
    page_layout().caption_line_count = caption.lines.empty() ? 0 : static_cast<int>(caption.lines.size()) + 1;
}

const std::vector<std::string>& caption_lines() { return caption.lines; }
std::string& page_environment() { return caption.environment; }

// An absent name gives nullopt, which a caller can tell from a name with an empty value.
std::optional<std::string> env_value_lookup(std::string_view name)
{
    const std::string_view text = caption.environment;
    const std::string key = std::string(name) + "=";
    std::size_t at = 0;
    for (;;) {
        at = text.find(key, at);
        if (at == std::string_view::npos)
            return std::nullopt;
        const std::size_t value = at + key.size();
        // "name==..." is a longer name holding an equals sign; a key in the middle of a
        // name or value is no key.
        if (value < text.size() && text[value] == '=') {
            at = value + 1;
            continue;
        }
        if (!starts_pair(text, at)) {
            // Goes on one character further: a search for "id" in "docid=5,id=7" passes the match
            // inside "docid" and finds 7.
            at += 1;
            continue;
        }
        std::string found;
        for (std::size_t i = value; i < text.size() && found.size() < max_value_length; ++i) {
            const char c = text[i];
            // A doubled comma or equals sign stands for one character, a single comma ends the
            // value, and a single equals sign is kept. For a, the text "a=x,,y,b=2" gives "x,y".
            if (c == ',' || c == '=') {
                if (i + 1 < text.size() && text[i + 1] == c) {
                    found += c;
                    ++i;
                    continue;
                }
                if (c == ',')
                    break;
            }
            found += c;
        }
        return found;
    }
}

// An unknown variable becomes empty text, so a missing value does not by itself make the line
// fail.
std::optional<std::string> caption_var_hook(std::string_view name, char& type_letter)
{
    type_letter = 'C';
    return env_value_lookup(name).value_or(std::string());
}

void draw_caption_band()
{
    const PageLayout& layout = page_layout();
    const int rows = std::max(layout.rows, 1);
    const int columns = std::max(layout.columns, 1);
    FormTransform& transform = form_transform();
    // Scales, adjustments and include offsets are reset so that those of the form drawn before do
    // not shift or resize the band.
    transform.fit_scale_v = transform.fit_scale_h = 1.0;
    transform.form_scale_v = transform.form_scale_h = 1.0;

    // Text shrinks with the grid: two rows and one column give 0.5, so 5-point type at 14.4 lines
    // per inch.
    const double c = std::min(1.0 / rows, 1.0 / columns);
    set_typeface("univers", "", "");
    set_weight("medium");
    set_style("regular");
    set_line_spacing(72 / (10.0 * c));
    set_point_size(10.0 * c);
    set_text_halign("left");
    set_text_valign("top");
    set_shade("100%");
    transform.adjust_v = transform.adjust_h = 0.0;
    transform.include_v = transform.include_h = 0.0;

    const int height = cell_height();
    const int width = cell_width();
    transform.cell_v = pcl_saturate(static_cast<double>(layout.row_index) * height + layout.top_offset);
    transform.cell_h = pcl_saturate(static_cast<double>(layout.column_index) * width + layout.left_offset);
    const int band_top = height - caption_band_height();

    set_color(128, 128, 128, false);
    draw_box_outline(inches(band_top), inches(0), "0.001000", inches(width));
    set_color(0, 0, 0, false);
    form_move(inches(band_top), inches(0));

    // Lives until the function returns, so the hook is in place for the lines below and removed
    // afterwards.
    const CaptionHooks hooks;
    for (const std::string& line : caption.lines) {
        // Moves down before evaluating, so a line that fails leaves its row blank and the
        // following lines keep their places.
        form_down(1);
        KelParseInit(line, nullptr);
        const std::string text = KelParseStr();
        if (!KelParseError())
            draw_text(text, "");
    }
}

void caption_band_reset() { caption = CaptionState {}; }
