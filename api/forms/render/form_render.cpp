// The render loop: items of the data walk, bands placed in the detail area, page breaks,
// continuation of bands over pages, repeated headers, totals, inserts and plies.
#include "api/forms/render/form_render.h"

#include "api/forms/definition/command_parser.h"
#include "api/forms/expression/expression.h"
#include "api/forms/expression/expression_services.h"
#include "api/forms/definition/form_evaluate.h"
#include "api/forms/definition/form_reader.h"
#include "api/forms/stream/page_type.h"
#include "api/forms/expression/break_on_test.h"
#include "api/forms/stream/page_identify.h"
#include "api/forms/stream/page_navigation.h"
#include "api/forms/render/render_steps.h"
#include "api/forms/definition/stream_commands.h"
#include "base/log.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <optional>

namespace {

// Form-language data is read in lines of at most this many characters.
constexpr std::size_t form_data_line_size = 10240;

bool begins_with(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The test is on the prefix, so that "header" and "header2" both count.
bool is_header(const BreakGroup& band)
{
    return begins_with(band.band_name, "header");
}

bool is_total(const BreakGroup& band)
{
    return begins_with(band.band_name, "total");
}

// The digit behind "header" or "total"; 0 for the bands without one.
int band_level(const BreakGroup& band)
{
    const std::string_view name = band.band_name;
    // 6 and 5 are the lengths of "header" and "total": "header3" has its digit at index 6 and
    // gives level 3, while plain "total" gives 0. One digit is read, which keeps levels within 0
    // to 9.
    const std::size_t at = is_header(band) ? 6 : 5;
    if (name.size() > at && name[at] >= '0' && name[at] <= '9')
        return name[at] - '0';
    return 0;
}

std::string cut_200(std::string_view text)
{
    return std::string(text.substr(0, 200));
}

// What a band's draw step reports.
enum class DrawResult { fitted, overflowed };

// The item state of one render.
struct ItemState {
    // Plies of the current document still to be drawn. No value means that no run over plies is
    // under way; an empty queue means that the last ply of the run is being drawn.
    std::optional<std::deque<Ply*>> plies;
    // The form's next_ply from the start of the run, put back when the queue is used up.
    Ply* remembered_next = nullptr;
    bool first_call = true;
    // Counters a continuation ply carries over from the previous ply.
    std::optional<std::array<std::int32_t, 4>> carried;
};

// The draw step of one band instance.
// A continued band (one that overflowed the page before) skips what lies above the fill
// level that the repeated headers leave; force draws what does not fit.
ErrorWord draw_step(KelForm& form, BreakGroup& band, DrawResult& result, std::int32_t& next_top,
    bool continued, bool force);
// Declared ahead because the calls go in a circle: band_step calls draw_step, which repeats
// headers through band_step.
ErrorWord band_step(KelForm& form, BreakGroup& band, DataGroup* instance);

// Evaluates an expression as a number (thousandths of an inch), with a fallback for an empty
// expression.
ErrorWord evaluate_length(KelForm& form, const std::string& expression, std::int32_t fallback,
    const char* what, std::int32_t& result)
{
    if (expression.empty()) {
        result = fallback;
        return 0;
    }
    KelParseInit(expression, &form);
    const double value = KelParseNum();
    if (KelParseError()) {
        return kel_fail(
            ERR_FORM_SYNTAX, std::string("Invalid ") + what + " [" + cut_200(expression) + "].");
    }
    // inch_units takes text, so the number goes through its decimal form with six places.
    result = inch_units(std::to_string(value));
    return 0;
}

// Runs commands through the object step without band.
ErrorWord draw_commands(KelForm& form, const CommandList& commands, bool count_formfeeds)
{
    for (const CFD& command : commands) {
        if (ErrorWord error = object_step(form, command, nullptr, nullptr, form.render.columns, true))
            return error;
        // A form drawn without data breaks its own pages.
        if (count_formfeeds && (command.flags & command_flag::formfeed)
            && form.render.drawing.condition_word == 0) {
            // A formfeed inside a skipped condition does not get here. As in page_start, an even
            // side counter means that a new sheet begins, and the sheet counters move only then.
            RenderCounters& counters = form.render.counters;
            ++counters.page_in_document;
            if (counters.side_counter % 2 == 0) {
                ++counters.batch_page;
                ++counters.physical_page;
            }
            if (form.render.drawing.duplex == 0)
                ++counters.simplex_page;
        }
    }
    return 0;
}

bool ply_active(const KelForm& form)
{
    return form.current_ply && form.ply_active;
}

// The count must go back to 0 with the total: accumulate_buckets takes a count of 0 as the sign
// that the next value is the first.
void reset_bucket(Bucket& bucket)
{
    bucket.run->text.clear();
    bucket.run->total = 0;
    bucket.run->count = 0;
}

void reset_buckets(BreakGroup& band)
{
    for (Bucket& bucket : band.buckets)
        reset_bucket(bucket);
}

// Adds the current data to each bucket of a total band. Kinds other than append, max, min, sum and
// avg are evaluated and counted without changing the total; avg keeps a plain sum here, with the
// count beside it.
ErrorWord accumulate_buckets(KelForm& form, BreakGroup& band)
{
    for (Bucket& bucket : band.buckets) {
        KelParseInit(bucket.expression, &form);
        BucketRun& run = *bucket.run;
        if (bucket.kind == "append") {
            const std::string text = KelParseStr();
            if (KelParseError() == 0) {
                // The newline goes between entries. The count decides, not the text, so an empty
                // first entry still gets its own line.
                if (run.count > 0)
                    run.text += '\n';
                run.text += text;
            }
        } else {
            const double value = KelParseNum();
            if (KelParseError() == 0) {
                // The first value replaces the total instead of being compared with the reset 0:
                // for -5 and then -8, max stays -5, where a start from 0 would give 0. The same
                // holds for min with positive values.
                if (bucket.kind == "max")
                    run.total = run.count == 0 ? value : std::max(run.total, value);
                else if (bucket.kind == "min")
                    run.total = run.count == 0 ? value : std::min(run.total, value);
                else if (bucket.kind == "sum" || bucket.kind == "avg")
                    run.total += value;
            }
        }
        // Covers both branches above. The count goes up only after a good value, but buckets
        // earlier in the list have already taken theirs.
        if (KelParseError()) {
            return kel_fail(ERR_FORM_SYNTAX,
                "Bucket " + bucket.name + ", invalid expression [" + cut_200(bucket.expression) + "]");
        }
        ++run.count;
    }
    return 0;
}

// Whether any break-on of the band reports a change (all are evaluated).
bool break_test(KelForm& form, BreakGroup& band)
{
    // A band without break-ons is drawn for each instance that is tested.
    if (band.break_ons.empty())
        return true;
    bool changed = false;
    for (BreakOn& break_on : band.break_ons)
        changed = break_on_changed(form, break_on, true) || changed;
    return changed;
}

// The bands of a data group: those stored under its name, else the unnamed ones.
RecordMap<BreakGroup>* bands_of(Ply& ply, std::string_view group_name)
{
    if (RecordMap<BreakGroup>* bands = ply.bands.get(group_name))
        return bands;
    return ply.bands.get("");
}

// The height of a band: its commands measured without drawing.
std::int32_t measure_step(KelForm& form, BreakGroup& band)
{
    // Runs the commands with drawing switched off and a column state of its own, so that the
    // bottoms in form.render.columns are not touched. The top is set to 0 for the run, which makes
    // the bottoms reached equal to the height, and is put back afterwards.
    form.current_break_group = &band;
    reset_text_settings(form);
    const std::int32_t top = band.run->top;
    band.run->top = 0;
    ColumnState columns;
    columns.reset(0);
    for (const CFD& command : band.commands) {
        // An error ends the measuring without being reported; the height reached so far is used.
        if (object_step(form, command, &band, nullptr, columns, false) != 0)
            break;
    }
    band.run->top = top;
    const DrawingState& drawing = form.render.drawing;
    // Only the columns of the current cell count: cell column 2 with a span of 3 looks at columns
    // 2, 3 and 4. Both ends are clamped to the column array, and last cannot fall below first, so
    // an empty span gives height 0.
    const int first = std::clamp(drawing.cell_column, 0, cell_column_count);
    const int last = std::clamp(drawing.cell_column + drawing.cell_span, first, cell_column_count);
    std::int32_t height = 0;
    for (int c = first; c < last; ++c)
        height = std::max(height, columns.current_bottoms[static_cast<std::size_t>(c)]);
    return height;
}

ErrorWord evaluate_flags(KelForm& form, BreakGroup& band)
{
    BreakGroupRun& run = *band.run;
    // Defaults are set before the expression is evaluated, so that nothing remains from the band's
    // previous instance when the flags are empty or invalid.
    run.flags.clear();
    run.columns = 1;
    run.reserve = 0;
    if (band.flags.empty())
        return 0;
    KelParseInit(band.flags, &form);
    run.flags = KelParseStr();
    if (KelParseError()) {
        run.flags.clear();
        return kel_fail(ERR_FORM_SYNTAX,
            "Break Group " + band.data_group_name + ", invalid flags expression ["
                + cut_200(band.flags) + "]");
    }
    // A count below 1 becomes 1, because band_step divides by the number of columns.
    if (has_word(run.flags, "columns="))
        run.columns = std::max(1, static_cast<int>(number_after(run.flags, "columns=", 1)));
    // 9 is the length of "no-split="; the text behind it becomes the extra room that band_step
    // asks for below the band.
    if (has_word(run.flags, "no-split="))
        run.reserve = inch_units(run.flags.substr(run.flags.find("no-split=") + 9));
    return 0;
}

// Sets the band's top and the column counter. Across, instances of a row share row_top and the
// column goes up with each one. With "vertical", instances run down from row_top to block_bottom
// and then start the next column. A block_bottom of 0 means that no vertical block is open.
void place_in_columns(KelForm& form, BreakGroup& band)
{
    DetailArea& detail = form.render.detail;
    std::int32_t& column = form.render.counters.column;
    BreakGroupRun& run = *band.run;
    if (!has_word(run.flags, "vertical")) {
        // A band that runs across after an open block must start below the whole block, not at the
        // fill level of its last column.
        if (detail.block_bottom != 0 && detail.block_bottom > detail.fill_level)
            detail.fill_level = detail.block_bottom;
        ++column;
        // Also ends a row that an earlier band left unfinished: after column 2 of 3, a band with
        // one column gets 3 here, which is above 1, and starts a new row.
        if (column > run.columns) {
            column = 1;
            detail.block_bottom = 0;
        }
        if (column == 1)
            detail.row_top = detail.fill_level;
        run.top = detail.row_top;
        return;
    }
    // The first instance opens the block at the fill level; band_step works out its bottom once
    // that instance has been drawn.
    if (detail.block_bottom == 0) {
        column = 1;
        detail.row_top = detail.fill_level;
        run.top = detail.row_top;
        return;
    }
    run.top = detail.fill_level;
    // With row_top 1000, block_bottom 2500 and bands of 500, the tops are 1000, 1500 and 2000; at
    // fill level 2500 the next column starts again at 1000.
    if (detail.fill_level >= detail.block_bottom) {
        detail.fill_level = detail.row_top;
        run.top = detail.row_top;
        ++column;
        // Past the last column the block is closed: the next one starts at the old bottom, and the
        // 0 makes band_step compute a new bottom.
        if (column > run.columns) {
            detail.fill_level = detail.block_bottom;
            column = 1;
            detail.block_bottom = 0;
            detail.row_top = detail.fill_level;
            run.top = detail.fill_level;
        }
    }
}

// The anchor a detail band's instance asks for through its data group's links.
ErrorWord prepare_band_anchor(KelForm& form, BreakGroup& band, DataGroup& instance)
{
    RenderState& render = form.render;
    // One anchor waits at a time; an earlier one that is still pending is kept.
    if (!render.pending_anchor.empty())
        return 0;
    // taken points at evaluated after the loop, so evaluated and the values behind it are declared
    // outside the loop.
    const CFD* taken = nullptr;
    CommandValues values;
    CFD evaluated;
    for (const Link& link : instance.links) {
        evaluated = link.command.command();
        if (ErrorWord error = KelEvalCFD(&form, evaluated, values))
            return error;
        // The options are argument 12, so a link needs at least 13 words to have them. The first
        // link with an object number, a doc or search mode and no skip is used.
        if (evaluated.argument_count < 13)
            continue;
        const std::string_view options = evaluated.arguments[12];
        if (has_word(options, "object=")
            && (has_word(options, "mode=doc") || has_word(options, "mode=search"))
            && !has_word(options, "skip")) {
            taken = &evaluated;
            break;
        }
    }
    std::array<std::string, 13> words;
    int count = 0;
    std::int32_t countdown = 1;
    if (taken) {
        const std::string_view options = taken->arguments[12];
        countdown = static_cast<std::int32_t>(number_after(options, "object="));
        if (has_word(options, "mode=search")) {
            words[0] = "anchor";
            words[1] = "search";
            // Two new words take the place of the first one, so arguments 1 to 11 move to places 2
            // to 12. The link's own options word is left out.
            for (int i = 1; i <= 11; ++i)
                words[static_cast<std::size_t>(i + 1)] = taken->arguments[static_cast<std::size_t>(i)];
            count = 13;
        } else {
            DataGroup* target = nullptr;
            const PageRecord* page = form.current_page.get();
            // The form type of the current page comes before the form's current one when looking
            // up the target group.
            FormType* form_type = page && page->form_type ? page->form_type : form.current_form_type;
            if (form_type)
                target = form_type->data_groups.get(unquoted_argument(taken->arguments[1]));
            if (target) {
                // Sources and destinations are paired by number. The third link to group "item" is
                // named "item.3", and the third destination made for that group gets the same
                // name.
                ++target->run->source_anchors;
                words = {"anchor", "doc source",
                    target->name + "." + std::to_string(target->run->source_anchors),
                    std::string(options)};
                count = 4;
            }
        }
    }
    // A group becomes a destination only once a link has pointed at it, so the source has to be
    // drawn before the target. The countdown of 1 stands for the object number that a link would
    // give.
    if (count == 0 && instance.run->source_anchors > 0) {
        ++instance.run->destination_anchors;
        words = {"anchor", "doc destination",
            instance.name + "." + std::to_string(instance.run->destination_anchors), ""};
        count = 4;
        countdown = 1;
    }
    if (count == 0)
        return 0;
    CFD anchor;
    anchor.argument_count = count;
    for (int i = 0; i < count; ++i)
        anchor.arguments[static_cast<std::size_t>(i)] = words[static_cast<std::size_t>(i)];
    render.pending_anchor = OwnedCommand(anchor);
    // Lets band_step tell whose anchor is pending, so that it is cleared after this band and no
    // other.
    render.drawing.anchor_band = &band;
    render.drawing.anchor_countdown = countdown;
    return 0;
}

std::int32_t detail_end(const DetailArea& detail)
{
    return detail.start + detail.height;
}

// Draws one instance of a band (or, without instance, the band again for its last one).
ErrorWord band_step(KelForm& form, BreakGroup& band, DataGroup* instance)
{
    BreakGroupRun& run = *band.run;
    // Without an instance the run keeps the last one, which is how repeated headers and late
    // totals still find their data.
    if (instance) {
        run.instance = instance;
        run.instance_group = instance->name;
    }
    // Comes before the flags and the placement, because starting a page resets the column, the
    // block and the fill level that they use.
    if (ErrorWord error = pending_page_start(form))
        return error;
    if (ErrorWord error = evaluate_flags(form, band))
        return error;
    place_in_columns(form, band);
    if (instance && band.band_name == "detail") {
        if (ErrorWord error = prepare_band_anchor(form, band, *instance))
            return error;
    }
    DetailArea& detail = form.render.detail;
    const std::string& flags = run.flags;
    const bool bottom = has_word(flags, "bottom");
    const bool kept = has_word(flags, "no-split=") || has_word(flags, "columns=");
    std::int32_t height = 0;
    // Measuring runs all the band's commands an extra time, so it is done only where the height is
    // needed below.
    if (bottom || kept)
        height = measure_step(form, band);

    // The first band on a page does not break it, since that would leave an empty page and a band
    // too tall for any page would break again and again.
    if (!bottom && detail.bands_on_page > 0) {
        // The new page is not started here: page_end leaves it pending, and draw_step starts it
        // and repeats the headers.
        if (!kept && has_word(flags, "page")) {
            if (ErrorWord error = page_end(form))
                return error;
            form.render.counters.column = 1;
            detail.block_bottom = 0;
            detail.fill_level = detail.row_top = run.top = detail.start;
        } else if (kept && height + run.top + run.reserve > detail_end(detail)) {
            // With the detail area at 250 and 10000 high, its end is 10250. A band at 9900 with
            // height 300 and reserve 100 reaches 10300 and moves to the next page as a whole.
            if (ErrorWord error = page_end(form))
                return error;
            if (ErrorWord error = page_start(form))
                return error;
            run.top = detail.start;
        }
    } else if (bottom && detail.height > 0) {
        // Puts the band's last part on the bottom edge. With start 250, height 10000 and a band of
        // 1500, the top is 8750. If the page is already filled to 9500, the top becomes 18750, one
        // detail height lower, and the overflow loop below carries the band to the next page.
        const std::int32_t rest = height % detail.height;
        if (detail_end(detail) - rest < run.top)
            run.top = detail.start + 2 * detail.height - rest;
        else
            run.top = detail_end(detail) - rest;
    }

    DrawResult result = DrawResult::fitted;
    std::int32_t next_top = 0;
    if (ErrorWord error = draw_step(form, band, result, next_top, false, false))
        return error;
    std::int32_t previous_top = 0;
    // Two tops are needed for a comparison, so the first continuation is never forced; the second
    // one is, if the first did not move the top.
    bool continued = false;
    while (result == DrawResult::overflowed) {
        // Ends the full page only. draw_step finds the new page pending, starts it and shifts the
        // continued band below the repeated headers.
        if (ErrorWord error = page_end(form))
            return error;
        // A band that makes no headway from one page to the next (an object taller than
        // what the page leaves for it) is drawn as it stands instead of breaking pages for
        // ever.
        const bool stuck = continued && next_top == previous_top;
        previous_top = next_top;
        continued = true;
        run.top = next_top;
        if (ErrorWord error = draw_step(form, band, result, next_top, true, stuck))
            return error;
    }

    RenderState& render = form.render;
    // An anchor that the band's objects did not use up must not pass to the next band.
    if (render.drawing.anchor_band == &band) {
        render.pending_anchor.clear();
        render.drawing.anchor_band = nullptr;
    }
    std::int32_t& column = render.counters.column;
    // The first band of a vertical block fixes the block's bottom, with the rows rounded up. For
    // like 6 and 3 columns, (6 + 1 + 2) / 3 gives 3 rows; with row_top 1000 and height 500 the
    // bottom is 2500.
    if (has_word(flags, "vertical") && run.columns > 1 && detail.block_bottom == 0) {
        const int like = DataGroupsLikeThis(
            &form, run.instance ? std::string_view(run.instance->name) : std::string_view(band.data_group_name));
        const std::int32_t rows = (like + 1 + run.columns - 1) / run.columns;
        detail.block_bottom = detail.row_top + rows * height;
        // A block that would pass the detail end is cut to whole rows: with an end at 2200, 1200 /
        // 500 * 500 gives 1000 and the bottom is 2000. The height test guards the division.
        if (detail.block_bottom > detail_end(detail) && height > 0)
            detail.block_bottom
                = detail.row_top + (detail_end(detail) - detail.row_top) / height * height;
    } else if (column >= run.columns) {
        // The row is full; from 0 the next band steps to column 1 and opens a new row.
        column = 0;
    }
    ++detail.bands_on_page;
    return 0;
}

// The header bands drawn again at the top of a page that a band opens.
ErrorWord repeat_headers(KelForm& form, BreakGroup& band)
{
    Ply* ply = form.current_ply;
    if (!ply)
        return 0;
    const std::string& name = band.data_group_name;
    // Walks the enclosing groups from the outside in: for "a.b.c" it looks at "a" and then "a.b".
    // The group itself follows below.
    for (std::size_t dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
        RecordMap<BreakGroup>* bands = ply->bands.get(std::string_view(name).substr(0, dot));
        if (!bands)
            continue;
        for (BreakGroup& header : *bands) {
            // The word is looked for in the flags expression as written, not in its evaluated
            // text, which may belong to an earlier instance.
            if (is_header(header) && has_word(header.flags, "autorepeat")) {
                if (ErrorWord error = band_step(form, header, nullptr))
                    return error;
            }
        }
    }
    if (RecordMap<BreakGroup>* bands = ply->bands.get(name)) {
        for (BreakGroup& other : *bands) {
            // In the band's own group, what stands before it in band order is repeated, whether or
            // not it is a header.
            if (&other == &band || other.band_order >= band.band_order)
                continue;
            if (has_word(other.flags, "autorepeat")) {
                if (ErrorWord error = band_step(form, other, nullptr))
                    return error;
            }
        }
    }
    return 0;
}

ErrorWord draw_step(KelForm& form, BreakGroup& band, DrawResult& result, std::int32_t& next_top,
    bool continued, bool force)
{
    RenderState& render = form.render;
    DetailArea& detail = render.detail;
    BreakGroupRun& run = *band.run;
    // The first band on a page brings the repeated headers with it. The autorepeat flag keeps
    // those headers, which come through here themselves, from repeating headers again.
    if (!render.autorepeat && (render.page_start_pending || detail.bands_on_page == 0)) {
        // Taken before the page start, which may evaluate a different detail start. If start is
        // 250 and the headers fill to 850, a band at 250 moves to 850, and a continued band at
        // -1000 moves to -400.
        const std::int32_t offset = run.top - detail.start;
        if (ErrorWord error = pending_page_start(form))
            return error;
        render.autorepeat = true;
        const ErrorWord error = repeat_headers(form, band);
        // Cleared before the error test, so that a failure does not leave repeating switched off.
        render.autorepeat = false;
        if (error)
            return error;
        run.top = detail.fill_level + offset;
        render.counters.column = 1;
        detail.block_bottom = 0;
        detail.row_top = detail.fill_level;
    }
    // Must follow the repeated headers, since drawing them makes them the current break group and
    // changes the text settings.
    form.current_break_group = &band;
    reset_text_settings(form);
    render.counters.detail_position = run.top;
    ColumnState columns;
    columns.reset(run.top);
    // The repeated headers push a continued band down: what they uncover of it was drawn on
    // the page before.
    const std::int32_t skip_above = continued ? detail.fill_level : detail.start;
    // The first value is the band's top as seen from the next page, one detail height up: 18750
    // with a height of 10000 gives 8750.
    BandOverflow overflow {run.top - detail.height, 0, force, skip_above};
    for (const CFD& command : band.commands) {
        if (ErrorWord error = object_step(form, command, &band, &overflow, columns, true))
            return error;
    }
    render.counters.detail_position = 0;
    next_top = overflow.next_top;
    result = overflow.count == 0 ? DrawResult::fitted : DrawResult::overflowed;
    return 0;
}

// Totals of groups that have no instance on the page any more.
ErrorWord draw_ended_totals(KelForm& form, Ply& ply)
{
    for (auto group = ply.bands.begin(); group != ply.bands.end(); ++group) {
        // The group still has an instance on the page, so its total goes on collecting.
        if (form.page_instances.get(group.key()))
            continue;
        for (BreakGroup& band : *group) {
            if (!is_total(band) || !band.run->total_pending)
                continue;
            if (ErrorWord error = band_step(form, band, nullptr))
                return error;
            // The buckets are reset after the drawing, because the band prints them.
            band.run->total_pending = false;
            reset_buckets(band);
        }
    }
    return 0;
}

// Takes two passes over the bands. The first finds the breaks and draws the totals they close; the
// second draws headers and details and adds the instance to the totals. This way a closing total
// is printed before the new header and does not include the new instance.
ErrorWord draw_instance(KelForm& form, Ply& ply, DataGroup& instance)
{
    if (ErrorWord error = draw_ended_totals(form, ply))
        return error;
    RecordMap<BreakGroup>* bands = bands_of(ply, instance.name);
    if (!bands)
        return 0;
    std::array<bool, 10> marked {};
    for (BreakGroup& band : *bands) {
        if (is_header(band)) {
            if (break_test(form, band)) {
                // A break also breaks the levels inside it: a change in "header1" marks 1 to 9, so
                // "total2" is closed as well. A total sees the marks of the headers before it in
                // the list.
                for (int level = band_level(band); level < 10; ++level)
                    marked[static_cast<std::size_t>(level)] = true;
            }
        } else if (is_total(band) && band.run->total_pending
            && marked[static_cast<std::size_t>(band_level(band))]) {
            if (ErrorWord error = band_step(form, band, &instance))
                return error;
            band.run->total_pending = false;
            reset_buckets(band);
        }
    }
    for (BreakGroup& band : *bands) {
        if (is_header(band)) {
            // Uses the marks of the first pass instead of testing the break-ons a second time for
            // the same instance.
            if (marked[static_cast<std::size_t>(band_level(band))]) {
                if (ErrorWord error = band_step(form, band, &instance))
                    return error;
            }
        } else if (band.band_name == "detail") {
            if (break_test(form, band)) {
                if (ErrorWord error = band_step(form, band, &instance))
                    return error;
            }
        } else if (is_total(band)) {
            // Nothing is drawn yet. The total waits for a break, for its group to leave the page
            // or for the document's end.
            band.run->total_pending = true;
            if (ErrorWord error = accumulate_buckets(form, band))
                return error;
        }
    }
    return 0;
}

// In duplex, an odd side counter means that the next page would fall on the back of the sheet; an
// extra formfeed moves it to a front side.
ErrorWord blank_back_side(KelForm& form)
{
    if (form.render.drawing.duplex == 0 || form.render.counters.side_counter % 2 == 0)
        return 0;
    if (ErrorWord error = generated_formfeed(form))
        return error;
    form.render.page_start_pending = true;
    return 0;
}

// After the last item of a document: totals still pending, the last page, inserts.
ErrorWord end_of_document(KelForm& form)
{
    Ply* ply = form.current_ply;
    if (ply && !ply->bands.empty()) {
        for (RecordMap<BreakGroup>& bands : ply->bands) {
            for (BreakGroup& band : bands) {
                if (!is_total(band) || !band.run->total_pending)
                    continue;
                if (ErrorWord error = band_step(form, band, nullptr))
                    return error;
                band.run->total_pending = false;
            }
        }
        // Plies without bands draw complete pages in draw_item, so an open page is closed only for
        // plies with bands.
        if (!form.render.page_start_pending) {
            if (ErrorWord error = page_end(form))
                return error;
        }
    }
    if (ErrorWord error = blank_back_side(form))
        return error;
    if (!ply || ply->inserts.empty())
        return 0;
    RenderCounters& counters = form.render.counters;
    for (Insert& insert : ply->inserts) {
        // An insert without a condition is not drawn.
        if (insert.condition.empty())
            continue;
        KelParseInit(insert.condition, &form);
        const bool holds = KelParseBool() != 0;
        if (KelParseError()) {
            return kel_fail(ERR_FORM_SYNTAX,
                "Invalid insert condition [" + cut_200(insert.condition) + "].");
        }
        if (!holds)
            continue;
        // A key that does not start with a number gives 0, the same value as outside inserts.
        counters.insert_number = std::atoi(insert.key.c_str());
        ++counters.insert_page;
        if (ErrorWord error = page_start(form))
            return error;
        form.current_break_group = nullptr;
        form.render.columns.reset(0);
        if (ErrorWord error = draw_commands(form, insert.commands, false))
            return error;
        // Used in place of page_end, so that the ply's page-end commands are not drawn on the
        // insert.
        if (ErrorWord error = generated_formfeed(form))
            return error;
        form.render.page_start_pending = true;
    }
    if (ErrorWord error = blank_back_side(form))
        return error;
    counters.insert_number = 0;
    return 0;
}

// Gets the next page or data group of the walk. When a document with several plies ends, it seeks
// back to the document's start with the next ply chosen, so the same data is walked once per ply.
// After the last one, the remembered ply is restored and the walk goes on to the next document.
ErrorWord next_item(KelForm& form, ItemState& items, FormType*& form_type, DataGroup*& instance)
{
    RenderCounters& counters = form.render.counters;
    if (items.first_call) {
        items.first_call = false;
    } else if (items.plies && KelEndOfDoc(&form)) {
        if (items.plies->empty()) {
            items.plies.reset();
            form.next_ply = items.remembered_next;
        } else {
            Ply* ply = items.plies->front();
            items.plies->pop_front();
            form.next_ply = ply;
            if (ply && has_word(ply->options, "continuation")) {
                items.carried = std::array<std::int32_t, 4> {counters.page_in_document,
                    counters.pages_in_document, counters.physical_page, counters.physical_pages};
            }
            // Held over the seek and set again after it, so that the choice stands whatever the
            // seek does to next_ply.
            Ply* const chosen = form.next_ply;
            if (ErrorWord error = KelFormSeek(&form, form.stream, form.document_position))
                return error;
            form.next_ply = chosen;
        }
    }
    // Without a render callback the render stops after one document; form_count_ahead relies on
    // this.
    if (!items.plies && !form.render_callback && KelEndOfDoc(&form))
        return ERR_END << 16;
    form_type = nullptr;
    instance = nullptr;
    if (ErrorWord error = KelDataGroupNext(&form, &form_type, &instance))
        return error;
    // Added after the walk has moved on, on top of what it left in the counters. If that is 0 and
    // the previous ply ended on page 3, the continuation's first page becomes 4.
    if (items.carried) {
        counters.page_in_document += (*items.carried)[0];
        counters.pages_in_document += (*items.carried)[1];
        counters.physical_page += (*items.carried)[2];
        counters.physical_pages += (*items.carried)[3];
        items.carried.reset();
    }
    // The queue is copied once, when the first item of a document has filled it; while the run
    // lasts, items.plies has a value and the queue is not read again.
    if (!items.plies && !form.ply_queue.empty()) {
        items.plies = std::deque<Ply*>(form.ply_queue.begin(), form.ply_queue.end());
        items.remembered_next = form.next_ply;
    }
    return 0;
}

bool ply_draws_anything(const KelForm& form, const Ply& ply)
{
    return !ply.bands.empty() || !ply.inserts.empty() || !ply.page_start_commands.empty()
        || (!ply.page_end_commands.empty() && form.page_type != 'V');
}

ErrorWord one_page(KelForm& form)
{
    if (ErrorWord error = page_start(form))
        return error;
    return page_end(form);
}

ErrorWord draw_item(KelForm& form, FormType* form_type, DataGroup* instance)
{
    Ply* ply = form.current_ply;
    if (!form_type || !ply || !form.ply_active)
        return 0;
    // A trigger ply is skipped once the document has a page.
    if (has_word(ply->options, "trigger") && form.render.counters.page_in_document > 0)
        return 0;
    if (!ply_draws_anything(form, *ply))
        return 0;
    RenderCounters& counters = form.render.counters;
    // Layouts belong to the page, so data group instances are passed over. A count of 3 draws
    // three pages with page_layout 1, 2 and 3, and the value returns to 0 on errors too.
    if (ply->page_layout_count > 0) {
        if (instance)
            return 0;
        for (int layout = 1; layout <= ply->page_layout_count; ++layout) {
            counters.page_layout = layout;
            if (ErrorWord error = one_page(form)) {
                counters.page_layout = 0;
                return error;
            }
        }
        counters.page_layout = 0;
        return 0;
    }
    if (instance)
        return draw_instance(form, *ply, *instance);
    // A ply without bands draws one page for each item that has no instance; a ply with bands
    // waits for its instances.
    if (ply->bands.empty())
        return one_page(form);
    return 0;
}

// Form-language data: each line of the stream is a command drawn as it comes.
ErrorWord render_form_language(KelForm& form, long start)
{
    if (ErrorWord error = KelFormSeek(&form, form.stream, start))
        return error;
    form.next_ply = nullptr;
    if (ErrorWord error = KelSetPly(&form, nullptr))
        return error;
    RenderState& render = form.render;
    while (auto line = read_form_line(form.stream, form_data_line_size)) {
        CFD command;
        // A line that does not parse is skipped without an error.
        if (KelParseCFD(*line, command) != 0)
            continue;
        // The line has been read already, so this is the position just behind it.
        render.page_offset = std::ftell(form.stream);
        const std::string_view name = command.arguments[0];
        // Holds until the end of this turn of the loop, so that it covers both SpecialCFD and the
        // object step for commands that come from the data.
        ScopedExpressionAccess outside_text(ExpressionAccess::none);
        // These two commands draw nothing on a page, so data made up of them alone does not open
        // one.
        if (render.page_start_pending && name != "verify" && name != "signature_data") {
            if (ErrorWord error = page_start(form))
                return error;
        }
        if (ErrorWord error = SpecialCFD(&form, command, false))
            return error;
        // page_end makes a formfeed of its own, so the command is not passed on to the object
        // step.
        if (command.flags & command_flag::formfeed) {
            if (ErrorWord error = page_end(form))
                return error;
            continue;
        }
        // A verification code is no expression: it has done its work in SpecialCFD.
        if (name == "verify")
            continue;
        if (ErrorWord error = object_step(form, command, nullptr, nullptr, render.columns, true))
            return error;
    }
    // Data that stops without a final formfeed leaves a page open, which is closed here; a pending
    // start means that there is none.
    if (!render.page_start_pending)
        return page_end(form);
    return 0;
}

ErrorWord render_end_of_data(KelForm& form, long start)
{
    if (!form.stream) {
        // Without data the unnamed ply of the form type is drawn as a single page. It is marked
        // active because page_start skips the detail area and the page-start commands otherwise.
        if (!form.current_ply && form.current_form_type)
            form.current_ply = form.current_form_type->plies.get("");
        if (form.current_ply)
            form.ply_active = true;
        if (ErrorWord error = page_start(form))
            return error;
        return page_end(form);
    }
    // A batch page of 0 means that the walk drew nothing, so the data is read again from the start
    // as form commands.
    if ((form.page_type == 'F' || form.page_type == 'V') && form.render.counters.batch_page == 0)
        return render_form_language(form, start);
    return 0;
}

// Where the render stands for the record of field uses.
UsePosition render_use_position(const KelForm& form)
{
    const RenderState& render = form.render;
    UsePosition use;
    use.position = {render.counters.batch_page, render.counters.side_counter,
        render.drawing.across, render.drawing.down};
    use.in_condition = form.current_command && form.current_command->arguments[0] == "if";
    use.skipped = render.drawing.condition_word != 0;
    return use;
}

// Puts counting ahead and the page type letter into the expression services' empty slots.
void install_render_services()
{
    install_walk_services();
    FormEngineServices services = expression_engine_services();
    // Slots that are already filled keep their service.
    if (!services.count_ahead)
        services.count_ahead = &form_count_ahead;
    if (!services.page_type)
        services.page_type = &KelFormGetKelType;
    expression_set_engine_services(&services);
    set_use_position_source(&render_use_position);
}

} // namespace

// Starts a page in a fixed order: counters and drawing state, the callback, the title, the form
// type's links, and then the ply's detail area and page-start commands. Later steps can therefore
// use what the earlier ones set, such as the page number in an expression.
ErrorWord page_start(KelForm& form)
{
    RenderState& render = form.render;
    RenderCounters& counters = render.counters;
    DrawingState& drawing = render.drawing;
    form.current_break_group = nullptr;
    drawing.alignment = 0.75;
    drawing.lines_per_inch = 6;
    drawing.separation = 0;
    ++counters.page_in_document;
    if (counters.page_in_document == 1)
        ++counters.batch_document;
    if (counters.side_counter % 2 == 0) {
        ++counters.physical_page;
        ++counters.batch_page;
    }
    reset_text_settings(form);
    drawing.repeat_down = 1;
    drawing.repeat_across = 1;
    drawing.step_down = 0;
    drawing.step_across = 0;
    drawing.condition_word = 0;
    drawing.condition_depth = 0;
    // Cleared before the callback and the commands run, so that a pending_page_start reached from
    // them does not start the page twice.
    render.page_start_pending = false;
    counters.column = 0;
    render.detail.block_bottom = 0;
    render.detail.bands_on_page = 0;
    render.text_cos = 1.0;
    render.text_sin = 0.0;
    render.columns.reset(0);
    if (form.pre_form_callback) {
        // A result other than 0 stops the page and is returned as the error word.
        if (const int result = form.pre_form_callback(&form))
            return static_cast<ErrorWord>(result);
    }
    Ply* ply = form.current_ply;
    if (ply && !ply->title.empty()) {
        KelParseInit(ply->title, &form);
        std::string title = KelParseStr();
        // A title that fails to evaluate is left out without stopping the render. Good ones are
        // joined by spaces: "Invoice" and "Terms" give "Invoice Terms".
        if (KelParseError() == 0 && !title.empty()) {
            if (!render.title_list.empty())
                render.title_list += ' ';
            render.title_list += title;
            render.page_title = std::move(title);
        }
    }
    if (FormType* form_type = form.current_form_type) {
        for (const Link& link : form_type->links) {
            if (ErrorWord error = object_step(
                    form, link.command.command(), nullptr, nullptr, render.columns, true))
                return error;
        }
    }
    DetailArea& detail = render.detail;
    if (ply_active(form)) {
        if (ErrorWord error = evaluate_length(form, ply->detail_start, 250, "Detail Start", detail.start))
            return error;
        if (ErrorWord error
            = evaluate_length(form, ply->detail_height, 10000, "Detail Height", detail.height))
            return error;
        // A height of 0 or less would leave no room for bands, so the default is used.
        if (detail.height < 1)
            detail.height = 10000;
        if (ErrorWord error = draw_commands(form, ply->page_start_commands, !form.stream))
            return error;
    }
    // Set after the page-start commands, so that the bands begin at the detail start wherever
    // those commands have drawn.
    detail.row_top = detail.fill_level = detail.start;
    if (drawing.duplex == 0)
        ++counters.simplex_page;
    return 0;
}

// Draws the page-end commands with a fresh column state, ejects the page and leaves the next start
// pending. The next page is opened only when something is to be drawn on it, so no empty page
// follows the last one.
ErrorWord page_end(KelForm& form)
{
    form.current_break_group = nullptr;
    form.render.columns.reset(0);
    if (Ply* ply = form.current_ply) {
        if (ErrorWord error = draw_commands(form, ply->page_end_commands, !form.stream))
            return error;
    }
    if (ErrorWord error = generated_formfeed(form))
        return error;
    form.render.page_start_pending = true;
    return 0;
}

ErrorWord pending_page_start(KelForm& form)
{
    return form.render.page_start_pending ? page_start(form) : 0;
}

ErrorWord KelFormPreFormCallback(KelForm* form, PreFormCallback callback)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    // A null callback switches it off.
    form->pre_form_callback = callback;
    return 0;
}

ErrorWord KelFormRender(KelForm* form, char page_type, char mode, ErrorWord status,
    const char* user, FormRenderCallback callback)
{
    if (!form)
        return kel_fail(ERR_MISSING_ARGUMENT);
    install_render_services();
    // The position is taken before anything reads the stream; the form-language fallback goes back
    // to it.
    const long start = form->stream ? std::ftell(form->stream) : 0;
    form->page_type = KelFormGetKelType(page_type, form);
    form->mode = mode;
    form->status = status;
    form->user = user ? user : "";
    form->render_callback = callback;

    RenderState& render = form->render;
    render.page_start_pending = true;
    // Fresh counters let the same form be rendered more than once.
    render.counters = RenderCounters {};
    render.drawing.duplex = 0;
    render.drawing.paper_source_hash = 0;
    render.drawing.paper_size_hash = 0;
    form->document_position = start < 0 ? 0 : start;
    ensure_current_ply(*form);
    form->next_ply = nullptr;
    render.page_title.clear();
    render.title_list.clear();

    ItemState items;
    for (;;) {
        FormType* form_type = nullptr;
        DataGroup* instance = nullptr;
        const ErrorWord error = next_item(*form, items, form_type, instance);
        if (error) {
            // The end of the data is the normal way out of the loop; other errors are returned.
            if (KelErrNo(error) != ERR_END)
                return error;
            break;
        }
        if (ErrorWord drawn = draw_item(*form, form_type, instance))
            return drawn;
        // Runs while the walk still stands at the document's end. The next call of next_item tests
        // the same condition to choose the next ply, so totals and inserts are finished before the
        // ply changes.
        if (form->stream && KelEndOfDoc(form)) {
            if (ErrorWord ended = end_of_document(*form))
                return ended;
        }
        // Line buffers of passed pages go after every item, not only at a document's end,
        // so that a document of many pages is drawn in bounded memory.
        KelCleanPageBuffers(form);
    }
    return render_end_of_data(*form, start);
}

// Counts the pages of the current document by rendering it in a clone with no callback. That makes
// the clone stop after one document, and keeps its own count-ahead from starting another clone.
// The totals are then copied back, and a count other than 0 is reused.
int form_count_ahead(KelForm& form)
{
    RenderCounters& counters = form.render.counters;
    if (counters.pages_in_document != 0 || !form.stream || !form.render_callback)
        return counters.pages_in_document;
    std::FILE* stream = form.stream;
    const long remembered = std::ftell(stream);
    KelForm* opened = nullptr;
    // Errors are returned through the same int as the page count.
    if (ErrorWord error = KelFormClone(&opened, &form))
        return static_cast<int>(error);
    KelFormPtr clone(opened);
    ErrorWord error = KelFormSeek(clone.get(), stream, form.document_position);
    if (!error)
        error = KelFormRender(clone.get(), form.page_type, form.mode, form.status,
            form.user.c_str(), nullptr);
    // The clone reads the same stream, so the position is restored before the error is looked at.
    std::fseek(stream, remembered, SEEK_SET);
    if (error)
        return static_cast<int>(error);
    const RenderCounters& counted = clone->render.counters;
    // The clone's last page number is the number of pages in the document.
    counters.pages_in_document = counted.page_in_document;
    counters.physical_pages = counted.physical_page;
    counters.simplex_pages = counted.simplex_page;
    counters.insert_pages = counted.insert_page;
    form.render.title_list = clone->render.title_list;
    return counters.pages_in_document;
}
