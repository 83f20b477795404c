// The object step of the render: one form-language command acts on the drawing state and,
// when it draws, becomes commands of the render command stream.
#include "api/forms/render/render_steps.h"

#include "api/core/services/dates.h"
#include "api/forms/render/barcode.h"
#include "api/forms/definition/command_parser.h"
#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/definition/form_evaluate.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/stream/page_type.h"
#include "api/forms/definition/stream_commands.h"
#include "api/forms/render/text_metrics.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>
#include <vector>

namespace {

// Conditions nest at most as deep as the condition word has bits.
constexpr int condition_depth_limit = 32;
// Texts read from the page for barcodes hold at most this many characters.
constexpr int page_text_limit = 127;
// Names of the text settings hold at most this many characters.
constexpr std::size_t setting_name_limit = 31;

// Converts to whole units by cutting toward zero. A value outside the 32-bit range sticks at the
// nearest limit, because casting it directly would be undefined behaviour.
std::int32_t clamp_units(double value)
{
    // NaN compares false with both limits, so std::clamp would pass it on to the cast. Texts such
    // as "nan" can produce it through number_of.
    if (std::isnan(value))
        return 0;
    constexpr double low = std::numeric_limits<std::int32_t>::min();
    constexpr double high = std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(std::clamp(value, low, high));
}

// The view need not end in a zero byte, so it is copied before atoi reads it. Trailing letters are
// ignored and a text without a leading number gives 0: "12abc" is 12, "abc" is 0.
int integer_of(std::string_view text)
{
    return std::atoi(std::string(text).c_str());
}

// Works like integer_of for fractions: "0.5in" gives 0.5, and empty text gives 0 rather than an
// error.
double number_of(std::string_view text)
{
    return std::atof(std::string(text).c_str());
}

bool is_positioning(const CFD& command)
{
    return (command.flags & command_flag::positioning) != 0;
}

// Identifies paper source and size names; it only serves to notice a change.
std::int32_t name_hash(std::string_view name)
{
    // The sum wraps in unsigned arithmetic, and the shift runs 0, 7, 14, 21, 4, 11 and so on,
    // staying at 24 or below. "ab" becomes 97 + (98 << 7) = 12641; an empty name becomes 0.
    std::uint32_t hash = 0;
    int shift = 0;
    for (const char c : name) {
        hash += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)))
            << shift;
        shift += 7;
        if (shift > 24)
            shift -= 24;
    }
    return static_cast<std::int32_t>(hash);
}

// The next sheet: side counter, physical page and batch page each grow by one.
void turn_to_front_side(KelForm& form)
{
    // Callers in this code come here while the side counter is odd, so one more step makes it
    // even, which on_back_side reads as a front side.
    RenderCounters& counters = form.render.counters;
    ++counters.side_counter;
    ++counters.physical_page;
    ++counters.batch_page;
}

// With duplex on, even counts are front sides and odd counts are back sides. Without duplex every
// page counts as a front.
bool on_back_side(const KelForm& form)
{
    return form.render.drawing.duplex != 0 && form.render.counters.side_counter % 2 != 0;
}

void for_each_usage(KelForm& form, void (*change)(UtilizationRecord&))
{
    if (!form.utilization)
        return;
    for (UtilizationRecord& use : *form.utilization)
        change(use);
}

bool usage_tracking(const KelForm& form)
{
    return form.utilization.has_value();
}

// A command whose words are views into its own texts.
struct BuiltCommand {
    // The command's words point into these strings, so the strings must live as long as the
    // command is used. Copying the struct would leave the copy's words pointing at the texts of
    // the original.
    std::array<std::string, command_max_words> texts;
    CFD command;

    // Must run after the last change to the texts, since assigning to a string may move its
    // characters. Unused words become empty views.
    void point()
    {
        for (int i = 0; i < command_max_words; ++i)
            command.arguments[static_cast<std::size_t>(i)] = texts[static_cast<std::size_t>(i)];
    }
};

// The condition of an "if": pushes one level onto the condition word.
ErrorWord open_condition(KelForm& form, const CFD& command)
{
    DrawingState& drawing = form.render.drawing;
    // Checked before anything is pushed, so a refused condition leaves the word and depth as they
    // were. One more shift would push the outermost level's bit out of the word.
    if (drawing.condition_depth >= condition_depth_limit) {
        return kel_fail(ERR_FORM_SYNTAX,
            "Conditions nested deeper than 32 levels [" + std::string(command.arguments[1].substr(0, 200))
                + "]");
    }
    // The condition becomes the current command while its expression is evaluated; the outer one
    // is put back below, on success and failure alike.
    const CFD* outer = std::exchange(form.current_command, &command);
    // Every usage record gets a new low bit in step with the drawing's condition word.
    // close_condition removes it again, so the two must stay paired.
    for_each_usage(form, [](UtilizationRecord& use) { use.condition_word <<= 1; });
    const std::string condition(command.arguments[1]);
    KelParseInit(condition, &form);
    const bool holds = KelParseBool() != 0;
    const bool failed = KelParseError() != 0;
    form.current_command = outer;
    // A 0 bit means the branch holds, a 1 bit that it is false, and any set bit stops drawing. A
    // false outer condition gives 1; a true one nested in it gives binary 10, which is still
    // non-zero, so the inner branch stays silent too.
    drawing.condition_word = (drawing.condition_word << 1) | ((holds && !failed) ? 0u : 1u);
    ++drawing.condition_depth;
    // The level has already been pushed at this point, as a false one, so depth and condition word
    // agree even when the expression is invalid.
    if (failed) {
        return kel_fail(
            ERR_FORM_SYNTAX, "Invalid if expression [" + condition.substr(0, 200) + "]");
    }
    return 0;
}

void close_condition(KelForm& form)
{
    DrawingState& drawing = form.render.drawing;
    drawing.condition_word >>= 1;
    // An "endif" without an open "if" shifts a zero word, which stays zero, and the depth is kept
    // from going below zero.
    if (drawing.condition_depth > 0)
        --drawing.condition_depth;
    for_each_usage(form, [](UtilizationRecord& use) { use.condition_word >>= 1; });
}

// Inside a false branch: nothing is drawn, but while field uses are recorded the arguments
// still count as used and positioning still moves the position.
void skip_in_false_branch(KelForm& form, const CFD& command)
{
    // Without usage records the arguments need no evaluation at all, so a false branch costs
    // nothing.
    if (!usage_tracking(form))
        return;
    CFD copy = command;
    CommandValues values;
    // The result is ignored on purpose of the branch being false: an argument that cannot be
    // evaluated here does not stop the render.
    KelEvalCFD(&form, copy, values);
    if (is_positioning(copy)) {
        form.render.drawing.down = inch_units(copy.arguments[1]);
        form.render.drawing.across = inch_units(copy.arguments[2]);
    }
}

// Arms the pending anchor from a link when its option words ask for a search anchor.
ErrorWord arm_anchor(KelForm& form, const Link& link, const BreakGroup* band)
{
    RenderState& render = form.render;
    // An anchor still waiting for the same band is dropped before the new link is looked at, so a
    // link without a search option also cancels the earlier one. An anchor waiting for a different
    // band stays until a new one replaces it.
    if (render.drawing.anchor_band == band) {
        render.pending_anchor.clear();
        render.drawing.anchor_countdown = 0;
    }
    CFD copy = link.command.command();
    CommandValues values;
    // A link whose words cannot be evaluated simply arms nothing; the render goes on.
    if (KelEvalCFD(&form, copy, values) != 0)
        return 0;
    // The option words stand in argument 12, so a shorter link cannot ask for a search anchor.
    if (copy.argument_count < 13)
        return 0;
    const std::string_view options = copy.arguments[12];
    if (!has_word(options, "mode=search") || has_word(options, "skip"))
        return 0;
    BuiltCommand anchor;
    anchor.texts[0] = "anchor";
    anchor.texts[1] = "search";
    // The link's words 1 to 11 move up by one to make room for "search": its word 1 becomes word 2
    // of the anchor, and its word 11 becomes word 12. The option words are not carried over.
    for (int i = 1; i <= 11; ++i)
        anchor.texts[static_cast<std::size_t>(i + 1)] = copy.arguments[static_cast<std::size_t>(i)];
    anchor.command.argument_count = 13;
    anchor.point();
    // The built command and its texts end with this function, so the pending anchor has to keep
    // its own copy of the words.
    render.pending_anchor = OwnedCommand(anchor.command);
    render.drawing.anchor_band = band;
    // A count of 1 lets place_step send the anchor just before the next object placed while this
    // band is the current break group.
    render.drawing.anchor_countdown = 1;
    return 0;
}

// Finds the named link in the band's form instance, or in the current form type when there is no
// band, and arms its anchor. A missing name, an unknown link or a band without an instance is
// passed over without an error.
ErrorWord anchor_command(KelForm& form, const CFD& command, BreakGroup* band)
{
    if (command.argument_count < 3 || command.arguments[2].empty())
        return 0;
    const std::string name(command.arguments[2]);
    const Link* link = nullptr;
    if (band && band->run->instance) {
        link = band->run->instance->links.get(name);
    } else if (!band && form.current_form_type) {
        link = form.current_form_type->links.get(name);
    }
    return link ? arm_anchor(form, *link, band) : 0;
}

// The effect of a command on the drawing state.
ErrorWord apply_setting(KelForm& form, const CFD& command, BreakGroup* band)
{
    RenderState& render = form.render;
    DrawingState& drawing = render.drawing;
    TextSettings& text = render.text;
    // The tests below form one chain, so a command has the effect of the first branch that matches
    // and no other. A command matching none of them leaves the state alone and still reaches the
    // back end through object_step.
    const std::uint32_t flags = command.flags;
    const std::string_view name = command.arguments[0];
    const auto argument = [&](int i) { return command.arguments[static_cast<std::size_t>(i)]; };

    if (flags & command_flag::positioning) {
        drawing.down = inch_units(argument(1));
        drawing.across = inch_units(argument(2));
        const int column = render.counters.column;
        // Columns after the first are shifted right by their share of the total width. For column
        // 2 of 3 with "width=6" the shift is (2 - 1) * 6 / 3 * 1000 = 2000 units.
        if (band && band->run->columns > 1 && column >= 2 && has_word(band->run->flags, "width=")) {
            const double width = number_after(band->run->flags, "width=");
            drawing.across += clamp_units((column - 1) * width / band->run->columns * 1000);
        }
        // Nothing is sent yet. The flag makes place_step send a move when an object is really
        // placed there.
        drawing.position_changed = true;
    } else if (flags & command_flag::down) {
        // The distance is counted in lines: 3 lines at 6 lines per inch are half an inch, or 500
        // units down for upright text. A spacing of 0 means no movement here, which also avoids
        // dividing by zero.
        const double lines = drawing.lines_per_inch == 0
            ? 0
            : integer_of(argument(1)) / drawing.lines_per_inch;
        // Line feeds follow the text angle. At 0 degrees the cosine is 1 and the step goes down;
        // at 90 degrees the sine is 1 and it goes across.
        drawing.down += clamp_units(lines * render.text_cos * 1000);
        drawing.across += clamp_units(lines * render.text_sin * 1000);
        drawing.position_changed = true;
    } else if (flags & command_flag::symbolset) {
        text.symbol_set = std::string(argument(1).substr(0, setting_name_limit));
    } else if (flags & command_flag::typeface) {
        text.typeface = std::string(argument(1).substr(0, setting_name_limit));
    } else if (flags & command_flag::cpi) {
        text.characters_per_inch = number_of(argument(1));
    } else if (flags & command_flag::lpi) {
        drawing.lines_per_inch = number_of(argument(1));
    } else if (name == "sep") {
        drawing.separation = inch_units(argument(1));
    } else if (flags & command_flag::cell) {
        const int row = integer_of(argument(1));
        const int column = integer_of(argument(2));
        const int span = integer_of(argument(3));
        // Tested before the cell is stored, so a bad command leaves the old cell in force. The end
        // column is exclusive: column 8 with span 2 reaches 10 and passes, column 9 with span 2
        // does not. A span of 0 is accepted.
        if (column < 0 || span < 0 || column + span > cell_column_count) {
            return kel_fail(ERR_FORM_SYNTAX,
                "Invalid cell (" + std::to_string(row) + ", " + std::to_string(column) + ", "
                    + std::to_string(span) + "): columns 0 to 9 only");
        }
        drawing.cell_row = row;
        drawing.cell_column = column;
        drawing.cell_span = span;
    } else if (flags & command_flag::size) {
        text.point_size = number_of(argument(1));
        // The pitch follows the size, 12 points giving 10 characters per inch. A later pitch
        // command can still override it, and a size of 0 keeps the old pitch because it cannot be
        // divided by.
        if (text.point_size != 0)
            text.characters_per_inch = 120 / text.point_size;
    } else if (flags & command_flag::weight) {
        if (!argument(1).empty())
            text.weight = argument(1).front();
    } else if (flags & command_flag::style) {
        if (!argument(1).empty())
            text.style = argument(1).front();
    } else if (flags & command_flag::duplicate) {
        // Counts below 1, including missing words, become 1; otherwise the grid loops in
        // place_step would draw nothing.
        drawing.repeat_down = std::max(1, integer_of(argument(1)));
        drawing.repeat_across = std::max(1, integer_of(argument(2)));
        drawing.step_down = inch_units(argument(3));
        drawing.step_across = inch_units(argument(4));
    } else if (flags & command_flag::orientation) {
        // Every word except "portrait" means landscape, an empty one included. The duplex command
        // reads this value, so the orientation has to be set before it.
        drawing.landscape = argument(1) != "portrait";
    } else if (flags & command_flag::duplex) {
        const std::string_view word = argument(1);
        // Words not listed below mean simplex. "yes" picks the long edge in portrait and the short
        // edge in landscape.
        int mode = 0;
        if (word == "long")
            mode = 1;
        else if (word == "short")
            mode = 2;
        else if (word == "reverse_long")
            mode = 3;
        else if (word == "reverse_short")
            mode = 4;
        else if (word == "yes")
            mode = drawing.landscape ? 2 : 1;
        drawing.duplex = mode;
        // Going back to simplex in the middle of a sheet starts a new one, so that the side
        // counter does not stay odd.
        if (mode == 0 && render.counters.side_counter % 2 != 0)
            turn_to_front_side(form);
        const std::int32_t binding = inch_units(argument(2));
        drawing.binding_down = 0;
        drawing.binding_across = 0;
        // The binding shift goes across for long-edge modes in portrait and short-edge modes in
        // landscape, otherwise down. For example, mode 1 in landscape compares true with true,
        // which gives false, so the shift goes down.
        const bool across_binding = (mode == 1 || mode == 3) != drawing.landscape;
        if (mode != 0) {
            if (across_binding)
                drawing.binding_across = binding;
            else
                drawing.binding_down = binding;
        }
    } else if (flags & command_flag::papersource) {
        const std::int32_t hash = name_hash(argument(1));
        // Both sides of a sheet share one paper, so a new source on a back side moves on to the
        // next sheet. Naming the same source again changes nothing.
        if (hash != drawing.paper_source_hash && render.counters.side_counter % 2 != 0)
            turn_to_front_side(form);
        drawing.paper_source_hash = hash;
    } else if (flags & command_flag::papersize) {
        const std::int32_t hash = name_hash(argument(1));
        // Same rule as for the paper source: a changed size cannot begin on the back of a sheet.
        if (hash != drawing.paper_size_hash && render.counters.side_counter % 2 != 0)
            turn_to_front_side(form);
        drawing.paper_size_hash = hash;
    } else if (flags & command_flag::vertical) {
        const std::string_view word = argument(1);
        // The value is the share of the line height that lies above the position: 0 hangs the text
        // below it, 1 sets it on top. An unknown word keeps the current alignment.
        if (word == "baseline")
            drawing.alignment = 0.75;
        else if (word == "bottom")
            drawing.alignment = 1.0;
        else if (word == "center")
            drawing.alignment = 0.5;
        else if (word == "top")
            drawing.alignment = 0.0;
    } else if (name == "angle") {
        // Turns degrees into radians once and keeps cosine and sine, which the line steps of
        // "down" and draw_text multiply by.
        const double angle = number_of(argument(1)) * 3.141592654 / 180;
        render.text_cos = std::cos(angle);
        render.text_sin = std::sin(angle);
    } else if (name == "anchor") {
        return anchor_command(form, command, band);
    }
    return 0;
}

// The text of the page at (line, column), at most length characters.
std::string page_text(const KelForm& form, std::string_view line_word, std::string_view column_word,
    std::string_view length_word)
{
    const PageRecord* page = form.current_page.get();
    if (!form.stream || !page)
        return {};
    const int line = integer_of(line_word);
    const int column = integer_of(column_word);
    // The length is capped here, and substr below cuts it again at the end of the line. Line and
    // column count from 0.
    const int length = std::min(integer_of(length_word), page_text_limit);
    if (line < 0 || static_cast<std::size_t>(line) >= page->lines.size() || column < 0
        || length <= 0)
        return {};
    const std::string_view text(page->lines[static_cast<std::size_t>(line)]);
    // A column just past the last character yields empty text; anything further would make substr
    // throw.
    if (static_cast<std::size_t>(column) > text.size())
        return {};
    return std::string(text.substr(static_cast<std::size_t>(column), static_cast<std::size_t>(length)));
}

// The height of a barcode for fitting: the fourth number of its geometry text.
std::int32_t barcode_height(const KelForm& form, const CFD& command)
{
    const auto argument = [&](int i) { return command.arguments[static_cast<std::size_t>(i)]; };
    std::string geometry;
    // Words 5 to 7 give a line, column and length on the page where the geometry stands. Without
    // word 7 the geometry is word 5 itself, and without that word 3.
    if (!argument(7).empty())
        geometry = page_text(form, argument(5), argument(6), argument(7));
    else if (!argument(5).empty())
        geometry = std::string(argument(5).substr(0, page_text_limit));
    else if (!argument(3).empty())
        geometry = std::string(argument(3).substr(0, page_text_limit));
    double numbers[4] = {0, 0, 0, 0.3};
    const int read = std::sscanf(
        geometry.c_str(), "%lf %lf %lf %lf", &numbers[0], &numbers[1], &numbers[2], &numbers[3]);
    // Applies to empty geometry too, where sscanf reports end of input. The height is then 0.3
    // inch, or 300 units, while "1 1 1 0.5" gives 500.
    if (read < 4)
        numbers[3] = 0.3;
    return clamp_units(numbers[3] * 1000);
}

// Declared early because the bar callback below needs it before its definition.
ErrorWord place_step(KelForm& form, std::int32_t down, std::int32_t across, const CFD& command);

// Where the bars of a barcode go while the render draws it.
struct BarcodeDrawing {
    KelForm* form = nullptr;
    ErrorWord error = 0;
};

// Receives each bar box from barcode() and places it like any other object, so repeats and the
// back-side shift apply to bars as well. The first error is kept in the context, later bars are
// then ignored, and barcode_step returns the error.
int draw_bar(void* context, int top, int left, const CFD& box)
{
    auto* drawing = static_cast<BarcodeDrawing*>(context);
    if (!drawing || !drawing->form || drawing->error != 0)
        return 0;
    drawing->error = place_step(*drawing->form, top, left, box);
    return 0;
}

ErrorWord barcode_step(KelForm& form, std::int32_t bottom, std::int32_t across, const CFD& command)
{
    std::vector<std::string> words;
    for (int i = 0; i < command_max_words; ++i)
        words.emplace_back(command.arguments[static_cast<std::size_t>(i)]);
    // At least eight words, so that reading word 7 stays in range for short commands.
    words.resize(static_cast<std::size_t>(std::max(command.argument_count, 8)));
    const auto argument = [&](int i) -> std::string& { return words[static_cast<std::size_t>(i)]; };
    const std::string symbology = argument(1);
    if (symbology == "POSTNET") {
        if (!argument(7).empty()) {
            // The data has to be read first: its column is word 3, which the next line overwrites
            // with the geometry.
            const std::string data = page_text(form, argument(2), argument(3), argument(4));
            argument(3) = page_text(form, argument(5), argument(6), argument(7));
            argument(2) = data;
        } else if (!argument(5).empty()) {
            // Here word 5 holds the geometry itself, so it moves into word 3 once the data has
            // been read with the old words 2 to 4.
            argument(2) = page_text(form, argument(2), argument(3), argument(4));
            argument(3) = argument(5);
        } else if (!argument(4).empty()) {
            argument(2) = page_text(form, argument(2), argument(3), argument(4));
            argument(3).clear();
        }
    } else if (symbology != "Intelligent") {
        // The remaining symbologies, except "Intelligent", take their data from the page the same
        // way, but have no page location for geometry. With word 4 empty the words already hold
        // the data and stay as they are.
        if (!argument(5).empty()) {
            argument(2) = page_text(form, argument(2), argument(3), argument(4));
            argument(3) = argument(5);
        } else if (!argument(4).empty()) {
            argument(2) = page_text(form, argument(2), argument(3), argument(4));
            argument(3).clear();
        }
    }
    // Cut back to the command's own word count, so barcode() does not see the empty words added
    // above.
    words.resize(static_cast<std::size_t>(std::max(command.argument_count, 1)));
    BarcodeDrawing drawing {&form, 0};
    // barcode() takes no drawing function as an argument, so it has to be set before the call. The
    // context passed next is what draw_bar gets back. Positions go over in inches, so units are
    // divided by 1000.
    barcode_set_default_draw(&draw_bar);
    barcode(&drawing, bottom / 1000.0, across / 1000.0, words);
    return drawing.error;
}

// Draws one object at a position: the pending anchor, the back-side shift, the repeat grid,
// the generated move and the character separation.
ErrorWord place_step(KelForm& form, std::int32_t down, std::int32_t across, const CFD& command)
{
    RenderState& render = form.render;
    DrawingState& drawing = render.drawing;
    // The anchor waits until something is placed in the band it was armed for; objects of other
    // bands leave it and its countdown alone.
    if (!render.pending_anchor.empty() && drawing.anchor_band == form.current_break_group) {
        if (--drawing.anchor_countdown <= 0) {
            // The copy owns the words that the generated command points to, so the pending anchor
            // can be cleared before the back end is called.
            const OwnedCommand anchor = render.pending_anchor;
            render.pending_anchor.clear();
            drawing.anchor_band = nullptr;
            CFD generated = anchor.command();
            generated.flags = 0;
            if (ErrorWord error = emit_command(form, generated))
                return error;
        }
    }
    // Front sides are drawn as laid out; back sides move the opposite way. With a binding of 250
    // units, an object at 1000 across lands at 750.
    if (on_back_side(form)) {
        down -= drawing.binding_down;
        across -= drawing.binding_across;
    }
    const std::string_view name = command.arguments[0];
    for (int i = 0; i < drawing.repeat_down; ++i) {
        for (int j = 0; j < drawing.repeat_across; ++j) {
            // Offsets are taken from the first copy. With 2 rows, 3 columns and steps of 500 and
            // 1000, six copies are drawn, the last one 500 further down and 2000 further across.
            const std::int32_t copy_down = down + i * drawing.step_down;
            const std::int32_t copy_across = across + j * drawing.step_across;
            // A box carries its position in words 1 and 2 instead of following a move, so each
            // copy gets its own numbers there.
            if (name == "box") {
                CFD box = command;
                const std::string down_text = inch_text(copy_down);
                const std::string across_text = inch_text(copy_across);
                box.arguments[1] = down_text;
                box.arguments[2] = across_text;
                box.argument_count = std::max(box.argument_count, 3);
                if (ErrorWord error = emit_command(form, box))
                    return error;
                continue;
            }
            // With a separation each character becomes its own move and text command. "ABC" at
            // 1000 with a separation of 100 stands at 1000, 1100 and 1200. Empty text sends
            // nothing.
            if (name == "text" && drawing.separation != 0) {
                const std::string text(command.arguments[1]);
                std::int32_t position = copy_across;
                for (const char c : text) {
                    if (ErrorWord error = emit_move(form, copy_down, position))
                        return error;
                    CFD one = command;
                    const std::string character(1, c);
                    one.arguments[1] = character;
                    if (ErrorWord error = emit_command(form, one))
                        return error;
                    position += drawing.separation;
                }
                continue;
            }
            if (drawing.position_changed) {
                if (ErrorWord error = emit_move(form, copy_down, copy_across))
                    return error;
            }
            if (ErrorWord error = emit_command(form, command))
                return error;
        }
    }
    // Cleared after the whole grid and not inside the loops, so that a changed position gives
    // every copy its own move.
    drawing.position_changed = false;
    return 0;
}

// "skip" means the object lies above the part this page shows, "overflow" that it reaches past the
// bottom.
enum class Fit { place, skip, overflow };

// Whether an object of a band lies on this page's part of the detail area.
Fit fit_object(const KelForm& form, std::int32_t top, std::int32_t height, bool barcode,
    std::int32_t skip_above)
{
    const DetailArea& detail = form.render.detail;
    // A barcode is positioned by its bottom edge, so that edge is tested against the upper limit;
    // other objects use their top.
    const std::int32_t tested = barcode ? top + height : top;
    if (tested < std::max(detail.start, skip_above))
        return Fit::skip;
    if (tested != 0 && top + height > detail.start + detail.height)
        return Fit::overflow;
    return Fit::place;
}

// One text line or object at its top: placed, skipped or counted as overflow.
ErrorWord fit_and_place(KelForm& form, const CFD& command, BreakGroup* band, BandOverflow* overflow,
    bool draw, std::int32_t top, std::int32_t height, std::int32_t place_down,
    std::int32_t place_across, bool barcode)
{
    // Callers have already worked out the extent, so a pass without drawing still measures the
    // band.
    if (!draw)
        return 0;
    // Objects without a band are not tied to the detail area and are placed wherever they stand.
    if (band) {
        switch (fit_object(form, top, height, barcode, overflow ? overflow->skip_above : 0)) {
        case Fit::skip:
            return 0;
        case Fit::overflow:
            // A forced band is drawn even where it does not fit.
            if (overflow && overflow->force)
                break;
            if (overflow) {
                ++overflow->count;
                // Keeps the band top that would bring the highest overflowing object to the start
                // of the detail area. With start 1000, band top 5000 and object top 8900 it is
                // -2900: the object lies 3900 below the band top, and -2900 + 3900 is 1000.
                overflow->next_top
                    = std::max(overflow->next_top, form.render.detail.start + band->run->top - top);
            }
            return 0;
        case Fit::place:
            break;
        }
    }
    if (barcode)
        return barcode_step(form, place_down, place_across, command);
    return place_step(form, place_down, place_across, command);
}

ErrorWord draw_text(KelForm& form, const CFD& command, BreakGroup* band, BandOverflow* overflow,
    bool draw, std::int32_t row_offset, std::int32_t& extent)
{
    RenderState& render = form.render;
    DrawingState& drawing = render.drawing;
    const TextSettings& text = render.text;
    // A typeface with spacing 'f' gets its size from the pitch: 10 characters per inch make 12
    // points, and a pitch of 0 makes a height of 0. Others use the point size.
    const double points = font_spacing(text.typeface) == 'f'
        ? (text.characters_per_inch != 0 ? 120 / text.characters_per_inch : 0)
        : text.point_size;
    const double line_height = points / 72 * 1000;
    // There are 72 points to the inch, so 12 points are about 166.7 units; at the baseline setting
    // of 0.75 the text's top lies 125 units above the position.
    const auto above = clamp_units(line_height * drawing.alignment);
    // A spacing of 0 counts as 6 lines per inch here, giving a step of 166 units.
    const double lines_per_inch = drawing.lines_per_inch == 0 ? 6 : drawing.lines_per_inch;
    const auto step_down = clamp_units(render.text_cos / lines_per_inch * 1000);
    const auto step_across = clamp_units(render.text_sin / lines_per_inch * 1000);
    // Every line is computed from this starting point, because the drawing position itself moves
    // on inside the loop.
    const std::int32_t down = drawing.down;
    const std::int32_t across = drawing.across;
    const std::string_view whole = command.arguments[1];
    std::size_t start = 0;
    // Text without a line break makes one pass. A trailing break adds an empty last line: "A\nB\n"
    // is handled as "A", "B" and "".
    for (int i = 0;; ++i) {
        const std::size_t end = whole.find('\n', start);
        const std::string_view line
            = whole.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::int32_t line_down
            = clamp_units(static_cast<double>(row_offset) + down + static_cast<double>(i) * step_down);
        const std::int32_t line_across = clamp_units(static_cast<double>(across) + static_cast<double>(i) * step_across);
        const std::int32_t top = clamp_units(static_cast<double>(line_down) - above);
        // Measured for every line, drawn or not, since the cell layout in draw_object depends on
        // it.
        extent = std::max(extent, clamp_units(static_cast<double>(top) + step_down));
        // Lines after the first stand somewhere new, so place_step must send a move before them.
        if (i > 0)
            drawing.position_changed = true;
        CFD one = command;
        one.arguments[1] = line;
        if (ErrorWord error = fit_and_place(
                form, one, band, overflow, draw, top, step_down, line_down, line_across, false))
            return error;
        if (i > 0) {
            // Leaves the position at the last line rather than the first. Three lines with a step
            // of 166 end 332 further down.
            drawing.down = clamp_units(static_cast<double>(drawing.down) + step_down);
            drawing.across = clamp_units(static_cast<double>(drawing.across) + step_across);
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return 0;
}

ErrorWord draw_object(KelForm& form, const CFD& command, BreakGroup* band, BandOverflow* overflow,
    ColumnState& columns, bool draw)
{
    RenderState& render = form.render;
    DrawingState& drawing = render.drawing;
    const std::int32_t base = band ? band->run->top : 0;
    // When a higher cell row begins, the bottoms gathered so far become the floor for the new row.
    // Staying in the same row keeps the old floor, so its objects all start level.
    if (drawing.cell_row > columns.row) {
        columns.previous_bottoms = columns.current_bottoms;
        columns.row = drawing.cell_row;
    }
    const int first = std::clamp(drawing.cell_column, 0, cell_column_count);
    const int last = std::clamp(drawing.cell_column + drawing.cell_span, first, cell_column_count);
    std::int32_t row_offset = base;
    // The row starts below the deepest cell among the columns it spans, and never above the band.
    // With a band top of 1500 and bottoms of 2000 and 2300 it starts at 2300. A span of 0 looks at
    // no column and uses the band top.
    for (int c = first; c < last; ++c)
        row_offset = std::max(row_offset, columns.previous_bottoms[static_cast<std::size_t>(c)]);
    std::int32_t extent = base;

    const std::string_view name = command.arguments[0];
    ErrorWord error = 0;
    if (name == "text") {
        error = draw_text(form, command, band, overflow, draw, row_offset, extent);
    } else if (name == "box") {
        const std::int32_t height = inch_units(command.arguments[3]);
        const std::int32_t top = clamp_units(static_cast<double>(row_offset) + drawing.down);
        extent = std::max(extent, clamp_units(static_cast<double>(top) + height));
        error = fit_and_place(form, command, band, overflow, draw, top, height, top, drawing.across, false);
    } else if (name == "barcode") {
        const std::int32_t height = barcode_height(form, command);
        // The position names the lower edge of the bars, so the height is subtracted for the fit
        // test and added back for the placing.
        const std::int32_t top = clamp_units(static_cast<double>(row_offset) + drawing.down - height);
        extent = std::max(extent, clamp_units(static_cast<double>(top) + height));
        error = fit_and_place(
            form, command, band, overflow, draw, top, height, clamp_units(static_cast<double>(top) + height), drawing.across, true);
    } else {
        // Other objects have no height read from their words. They are fitted as one unit high and
        // do not extend their cell.
        const std::int32_t top = clamp_units(static_cast<double>(row_offset) + drawing.down);
        error = fit_and_place(form, command, band, overflow, draw, top, 1, top, drawing.across, false);
    }
    if (error)
        return error;
    // Bands flagged "label" and passes without drawing do not raise the fill level of the detail
    // area.
    if (band && draw && !has_word(band->run->flags, "label")
        && render.detail.fill_level < extent)
        render.detail.fill_level = extent;
    // The next row starts below the tallest object, so every spanned column keeps its deepest
    // bottom. This also happens when nothing is drawn.
    for (int c = first; c < last; ++c) {
        std::int32_t& bottom = columns.current_bottoms[static_cast<std::size_t>(c)];
        bottom = std::max(bottom, extent);
    }
    return 0;
}

// A command text made by the render, drawn through the object step without band.
ErrorWord generated_object(KelForm& form, std::string_view text)
{
    CFD command;
    if (ErrorWord error = KelParseCFD(text, command))
        return error;
    return object_step(form, command, nullptr, nullptr, form.render.columns, true);
}

std::string quoted(std::string_view text)
{
    std::string result = "\"";
    result.append(text);
    result += '"';
    return result;
}

// A generated move that the following generated objects stand at: the signature's own
// lines may have left the position elsewhere.
ErrorWord move_to(KelForm& form, std::int32_t down, std::int32_t across)
{
    DrawingState& drawing = form.render.drawing;
    drawing.down = down;
    drawing.across = across;
    // The move goes out right here, so the flag is cleared to keep place_step from sending it a
    // second time.
    drawing.position_changed = false;
    return emit_move(form, down, across);
}

// The signature images a verified stream carries for a "signature" object, with the date
// stamp and, when the status asks for it, the placeholder text instead of the images.
ErrorWord signature_extras(KelForm& form, const CFD& command)
{
    RenderState& render = form.render;
    const auto argument = [&](int i) { return command.arguments[static_cast<std::size_t>(i)]; };
    // Taken before the signature's own lines are drawn, since these can move the position that the
    // date and placeholder are measured from.
    const std::int32_t down = render.drawing.down;
    const std::int32_t across = render.drawing.across;
    if (command.argument_count >= 7) {
        if (const auto check = expression_engine_services().check_utilized) {
            char name[64];
            std::snprintf(name, sizeof name, "%d %d %d %d", render.counters.batch_page,
                render.counters.side_counter, down, across);
            const std::string extra = "h=" + std::string(argument(3)) + " w=" + std::string(argument(4))
                + " " + std::string(argument(6)) + " message=" + std::string(argument(5));
            check(&form, name, "SIGNATURE", extra.c_str());
        }
    }
    if (!form.verified || command.inline_length != 0 || !argument(1).empty()
        || form.signature_data.empty())
        return 0;
    // Each signature object that gets this far uses up one record, in order, whether or not an
    // image is found later. It is copied because removing it destroys the original.
    const SignatureData record = form.signature_data.front();
    form.signature_data.pop_front();

    bool placeholder = false;
    const int status = KelErrNo(form.status);
    // A non-zero status asks for the placeholder, except ERR_NO_SIGNATURE. With status 0 it is
    // used when the mode letter is listed in word 2, or no mode is set, and the command has at
    // least five words, as words 3 and 4 give its height and width.
    if (form.status != 0 && status != ERR_NO_SIGNATURE) {
        placeholder = true;
    } else if (form.status == 0) {
        const bool mode_named = form.mode == 0 || has_word(argument(2), std::string_view(&form.mode, 1));
        placeholder = mode_named && command.argument_count >= 5;
    }

    bool image_found = false;
    if (form.stream) {
        // The page data comes from the same stream, so its position and the page offset are
        // remembered here and put back after the signature lines are read.
        const long remembered = std::ftell(form.stream);
        const long remembered_page = render.page_offset;
        std::fseek(form.stream, record.stream_offset, SEEK_SET);
        ErrorWord error = 0;
        while (!error && std::ftell(form.stream) < record.stream_offset + record.byte_count) {
            const auto line = read_form_line(form.stream, 1024);
            if (!line)
                break;
            CFD drawn;
            // A line that does not parse as a command is passed over and reading goes on.
            if (KelParseCFD(*line, drawn) != 0)
                continue;
            // Holds until the end of this pass of the loop, so it covers the evaluation of the
            // line in the calls below.
            ScopedExpressionAccess outside_text(ExpressionAccess::none);
            if ((error = SpecialCFD(&form, drawn, false)))
                break;
            if ((error = pending_page_start(form)))
                break;
            const std::string_view name = drawn.arguments[0];
            const bool image = name == "tiff" || name == "png" || name == "bitmap" || name == "penstroke";
            // Noted even for images that are then left out, because the date stamp and the
            // placeholder follow only when the record holds an image.
            image_found = image_found || image;
            // Only the images give way to the placeholder; the record's other commands still take
            // effect.
            if (image && placeholder)
                continue;
            error = object_step(form, drawn, nullptr, nullptr, render.columns, true);
        }
        if (error)
            return error;
        std::fseek(form.stream, remembered, SEEK_SET);
        render.page_offset = remembered_page;
    }
    if (!image_found)
        return 0;

    const std::string options(argument(6));
    if (command.argument_count >= 7 && has_word(options, "print_date=yes") && record.date.size() >= 10) {
        // Keeps the part before the first space, or the whole text when there is none, so a time
        // of day is dropped.
        const std::string date = record.date.substr(0, record.date.find(' '));
        std::string pattern = "MM/DD/YYYY";
        if (const std::size_t format = options.find("format="); format != std::string::npos) {
            // The pattern runs to the end of the options, so "format=" has to come last. Blanks
            // around it are removed, and a pattern of blanks becomes empty.
            pattern = options.substr(format + 7);
            const std::size_t first = pattern.find_first_not_of(' ');
            const std::size_t last = pattern.find_last_not_of(' ');
            pattern = first == std::string::npos ? std::string() : pattern.substr(first, last - first + 1);
        }
        const std::string stamp = KelDateToStr(KelStrToDate(date), pattern);
        if (!stamp.empty()) {
            // The offsets are inches from the signature's position: "date_x=0.5" puts the stamp
            // 500 units to the right.
            const std::int32_t x = clamp_units(number_after(options, "date_x=") * 1000);
            const std::int32_t y = clamp_units(number_after(options, "date_y=") * 1000);
            if (ErrorWord error = move_to(form, down + y, across + x))
                return error;
            if (ErrorWord error = generated_object(form, "text(" + quoted(stamp) + ")"))
                return error;
        }
    }
    if (placeholder) {
        // Half the height in word 3 and half the width in word 4 give the middle. A signature 1
        // inch high and 3 inches wide gets its text 500 units down and 1500 across.
        const std::int32_t middle_down = down + inch_units(argument(3)) / 2;
        const std::int32_t middle_across = across + inch_units(argument(4)) / 2;
        if (ErrorWord error = move_to(form, middle_down, middle_across))
            return error;
        // The order matters: centering must be set before the text, and left alignment afterwards
        // so that later text is not centered.
        for (const char* text :
            {"horizontal(\"center\")", "text(\"Signature on File\")", "horizontal(\"left\")"}) {
            if (ErrorWord error = generated_object(form, text))
                return error;
        }
    }
    return 0;
}

} // namespace

// Layout works in thousandths of an inch: "1.25" becomes 1250, and empty text becomes 0.
std::int32_t inch_units(std::string_view text)
{
    return clamp_units(number_of(text) * 1000);
}

// The reverse of inch_units. Three decimals show each unit exactly, so 1250 becomes "1.250".
std::string inch_text(std::int32_t units)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", units * 0.001);
    return text;
}

// Reads the number right after the first occurrence of the word. The fallback is for a missing
// word; a word that is present without a number gives 0.
double number_after(std::string_view text, std::string_view word, double fallback)
{
    const std::size_t found = text.find(word);
    if (found == std::string_view::npos)
        return fallback;
    return number_of(text.substr(found + word.size()));
}

ErrorWord emit_command(KelForm& form, const CFD& command)
{
    // Without a back end this succeeds silently, which lets a render lay out and count pages
    // without drawing.
    if (!form.render_callback)
        return 0;
    // The back end receives such an image under the name "png". The change is made on a copy, as
    // the caller's command is constant.
    if (command.flags & command_flag::svg_image) {
        CFD png = command;
        png.arguments[0] = "png";
        return static_cast<ErrorWord>(form.render_callback(&form, &png));
    }
    return static_cast<ErrorWord>(form.render_callback(&form, &command));
}

ErrorWord emit_move(KelForm& form, std::int32_t down, std::int32_t across)
{
    // The command holds views of these texts, so they must live until the back end returns.
    const std::string down_text = inch_text(down);
    const std::string across_text = inch_text(across);
    CFD move;
    move.argument_count = 3;
    move.arguments[0] = "move";
    move.arguments[1] = down_text;
    move.arguments[2] = across_text;
    return emit_command(form, move);
}

// Goes through object_step instead of straight to the back end, so that the side counter moves on
// as it does for a formfeed from the form.
ErrorWord generated_formfeed(KelForm& form)
{
    CFD formfeed;
    formfeed.argument_count = 1;
    formfeed.arguments[0] = "formfeed";
    formfeed.flags = command_flag::formfeed;
    return object_step(form, formfeed, nullptr, nullptr, form.render.columns, true);
}

// Restores baseline alignment, 6 lines per inch and a single cell at row 0, column 0. Position,
// duplex, paper and repeat settings are left as they are.
void reset_text_settings(KelForm& form)
{
    RenderState& render = form.render;
    render.drawing.alignment = 0.75;
    render.drawing.lines_per_inch = 6;
    render.drawing.separation = 0;
    render.text = TextSettings {};
    render.drawing.cell_row = 0;
    render.drawing.cell_column = 0;
    render.drawing.cell_span = 1;
}

ErrorWord object_step(KelForm& form, const CFD& command, BreakGroup* band, BandOverflow* overflow,
    ColumnState& columns, bool draw)
{
    // Evaluation rewrites the words, so it works on a copy and the caller's command stays as it
    // was.
    CFD copy = command;
    const std::string_view name = copy.arguments[0];
    DrawingState& drawing = form.render.drawing;
    // Conditions are handled before the false-branch test below, so an "if" or "endif" inside a
    // false branch still adds or removes its level and the nesting stays balanced.
    if (name == "if")
        return open_condition(form, copy);
    if (name == "else") {
        // Flips the innermost level alone. Binary 1 becomes 0 and drawing resumes, while binary 10
        // becomes 11, so under a false outer condition neither branch draws.
        drawing.condition_word ^= 1u;
        return 0;
    }
    if (name == "endif") {
        close_condition(form);
        return 0;
    }
    if (drawing.condition_word != 0) {
        skip_in_false_branch(form, copy);
        return 0;
    }
    CommandValues values;
    if (ErrorWord error = KelEvalCFD(&form, copy, values))
        return error;
    // Settings take effect even when draw is false, because measuring needs the same position,
    // cell and font as drawing.
    if (ErrorWord error = apply_setting(form, copy, band))
        return error;

    ErrorWord result = 0;
    if (copy.flags & command_flag::drawing_object) {
        if ((result = draw_object(form, copy, band, overflow, columns, draw)))
            return result;
    } else if (!is_positioning(copy) && draw) {
        // Positioning commands are held back here, since place_step sends its own move with the
        // final coordinates. Other settings are passed on so the back end can follow them.
        if ((result = emit_command(form, copy)))
            return result;
    }
    if (draw && name == "signature") {
        // Runs after the signature command itself has been handed on, so its images, date and
        // placeholder come later in the command stream.
        if ((result = signature_extras(form, copy)))
            return result;
    }
    if ((copy.flags & command_flag::formfeed) && draw) {
        // Counted after the formfeed has been sent. With duplex the next page is the other side of
        // the sheet, 0 turning to 1; in simplex the counter returns to 0, so each page is a front.
        if (drawing.duplex != 0)
            ++form.render.counters.side_counter;
        else
            form.render.counters.side_counter = 0;
    }
    return result;
}
