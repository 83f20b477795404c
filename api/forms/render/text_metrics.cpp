/*
 * Measures text in dots from built-in width tables and breaks it into lines by those widths. The
 * widths for the current settings sit in one process-wide record, which font_extents_for refills
 * when the names, style, weight or size in dots differ. KelGetExtents takes the settings from the
 * form that the installed source returns, and KelTextWrap measures with that record at 300 dots
 * per inch. Callers hold a reference to the shared record, so a later call with other settings
 * changes what they see.
 */
#include "api/forms/render/text_metrics.h"

#include "api/forms/render/font_width_table.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/definition/parse_hooks.h"
#include "api/forms/render/roman8.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <vector>

namespace {

constexpr std::size_t name_limit = 31;
constexpr int wrap_resolution = 300;

struct TextMetricsState {
    FontExtents extents;
    EvaluatedFormSource form_source;
};

TextMetricsState& state()
{
    static TextMetricsState metrics;
    return metrics;
}

// Truncation toward zero as a C cast does, held to the range of int (not-a-number is 0), so
// that settings such as 0 characters per inch give large numbers rather than undefined ones.
int to_int(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= static_cast<double>(INT_MAX))
        return INT_MAX;
    if (value <= static_cast<double>(INT_MIN))
        return INT_MIN;
    return static_cast<int>(value);
}

// Gives a view into the string passed in, so that string must outlive it. Stored and compared
// names are both cut here, which lets a name longer than the limit still match the record.
std::string_view name_of(const std::string& name)
{
    return std::string_view(name).substr(0, name_limit);
}

const FontWidthEntry& best_entry(const TextSettings& settings)
{
    const FontWidthEntry* best = &font_width_table[0];
    int best_score = -1;
    for (const FontWidthEntry& entry : font_width_table) {
        // Typeface and weight together (5) beat the symbol set alone (4), while typeface and style
        // (4) only tie with it. Starting from -1, an entry that matches nothing still counts, so
        // there is a result for unknown settings too.
        const int score = (entry.symbol_set == name_of(settings.symbol_set) ? 4 : 0)
            + (entry.typeface == name_of(settings.typeface) ? 3 : 0)
            + (entry.weight == settings.weight ? 2 : 0) + (entry.style == settings.style ? 1 : 0);
        if (score >= best_score) { // the later of equal scores
            best = &entry;
            best_score = score;
        }
    }
    return *best;
}

void fill_extents(
    FontExtents& extents, const TextSettings& settings, int resolution, char spacing, int size)
{
    extents = FontExtents {};
    extents.typeface = name_of(settings.typeface);
    extents.symbol_set = name_of(settings.symbol_set);
    extents.spacing = spacing;
    extents.weight = settings.weight;
    extents.style = settings.style;
    extents.size = size;
    // At 300 dots per inch and 10 characters per inch the size is 50 dots, metric1 is 12 and every
    // width is 30. The table is not consulted.
    if (spacing == 'f') {
        extents.metric1 = size / 4;
        extents.metric2 = to_int(resolution / settings.characters_per_inch);
        extents.widths.fill(extents.metric2);
        return;
    }
    const FontWidthEntry& entry = best_entry(settings);
    // Converts table units to dots: 12 points at 300 dots per inch are 50 dots, divided by the
    // size the entry was designed at.
    const double scale = (resolution * settings.point_size / 72) / entry.design_size;
    extents.metric1 = to_int(entry.metric_a * scale);
    extents.metric2 = to_int(entry.metric_b * scale);
    // Codes are translated only when the chosen entry has another symbol set; an entry in Roman-8
    // itself is already indexed by the right codes.
    const bool roman8 = name_of(settings.symbol_set) == "Roman-8" && entry.symbol_set != "Roman-8";
    for (int code = 0; code < 256; ++code) {
        const int source = roman8 ? KelRoman8toISO8859_1(code) : code;
        extents.widths[static_cast<std::size_t>(code)]
            = to_int(entry.widths[static_cast<std::size_t>(source)] * scale);
    }
}

bool is_white(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

int width_of(const FontExtents& extents, char c)
{
    // The cast keeps codes above 127 from becoming negative indexes where char is signed.
    return extents.widths[static_cast<unsigned char>(c)];
}

} // namespace

char font_spacing(std::string_view typeface)
{
    if (typeface == "line" || typeface == "courier" || typeface == "helvtica")
        return 'f';
    if (typeface == "helvetica" || typeface == "times" || typeface == "univers")
        return 'p';
    if (!typeface.empty() && typeface[0] == 'F')
        return 'f';
    if (!typeface.empty() && typeface[0] == 'P')
        return 'p';
    return 'f';
}

const FontExtents& font_extents_for(const TextSettings& settings, int resolution)
{
    FontExtents& extents = state().extents;
    const char spacing = font_spacing(name_of(settings.typeface));
    // A fixed-pitch size follows from the pitch alone: 10 characters per inch count as 12 points,
    // whatever point_size says.
    const double points = spacing == 'f' ? 120 / settings.characters_per_inch : settings.point_size;
    const int size = to_int(resolution * points / 72);
    // Spacing is not compared because it follows from the typeface.
    const bool cached = extents.typeface == name_of(settings.typeface)
        && extents.symbol_set == name_of(settings.symbol_set) && extents.weight == settings.weight
        && extents.style == settings.style && extents.size == size;
    if (!cached)
        fill_extents(extents, settings, resolution, spacing, size);
    return extents;
}

const FontExtents& KelGetExtents(int resolution)
{
    TextMetricsState& metrics = state();
    KelForm* form = metrics.form_source ? metrics.form_source() : nullptr;
    // Before the first fill this record has only zero widths, so texts measured with it are 0 dots
    // wide.
    if (!form)
        return metrics.extents;
    TextSettings& settings = form->render.text;
    // The hook runs before the lookup so that its changes to the form's settings decide which
    // widths are used.
    if (const auto hook = parse_hooks().font_metrics)
        hook(settings);
    return font_extents_for(settings, resolution);
}

int KelTextWidth(const FontExtents& extents, std::string_view text)
{
    long long total = 0;
    for (char c : text)
        total += width_of(extents, c);
    return static_cast<int>(std::clamp<long long>(total, INT_MIN, INT_MAX));
}

// Fills each line with as many words as fit, counting one blank before every word but the first.
std::string KelTextWrap(double width, std::string_view mode, std::string_view text)
{
    const FontExtents& extents = KelGetExtents(wrap_resolution);
    const long long blank = extents.widths[' '];
    const bool justify = mode == "justify";
    const long long available = to_int(wrap_resolution * width);

    std::string result;
    std::size_t at = 0;
    std::vector<std::string_view> words;
    while (at < text.size()) {
        words.clear();
        long long left = available;
        while (at < text.size()) {
            while (at < text.size() && is_white(text[at]))
                ++at;
            if (at == text.size())
                break;
            const bool first_word = words.empty();
            long long measured = first_word ? 0 : blank;
            const std::size_t start = at;
            bool stopped_by_width = false;
            while (at < text.size() && !is_white(text[at])) {
                const long long next = measured + width_of(extents, text[at]);
                // The first character of a line is taken even if it is too wide; otherwise a
                // narrow width would loop forever without moving on.
                const bool always_taken = first_word && at == start;
                if (left - next < 0 && !always_taken) {
                    stopped_by_width = true;
                    break;
                }
                measured = next;
                ++at;
            }
            if (stopped_by_width && !first_word) {
                at = start; // the word goes to the next line
                break;
            }
            words.push_back(text.substr(start, at - start));
            left -= measured;
            // Only a line's first word gets here cut: its head fills this line and its rest starts
            // the next.
            if (stopped_by_width)
                break;
        }
        // Skipping the white space first lets the test below tell whether another line follows, as
        // the last one is not justified.
        while (at < text.size() && is_white(text[at]))
            ++at;

        long long extra = 0;
        if (justify && words.size() > 1 && at < text.size() && blank > 0)
            extra = std::max(0LL, left / blank);
        if (!result.empty())
            result += '\n';
        long long spread = 0;
        const long long gaps = static_cast<long long>(words.size()) - 1;
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i > 0) {
                result += ' ';
                // Spreads the extra blanks evenly and carries the remainder along: 5 extra over 3
                // gaps add 2, 2 and 1 blanks.
                for (spread += extra; spread > 0; spread -= gaps)
                    result += ' ';
            }
            result += words[i];
        }
    }
    return result;
}

void text_metrics_set_form_source(EvaluatedFormSource source)
{
    state().form_source = std::move(source);
}

void text_metrics_reset()
{
    state() = TextMetricsState {};
}
