// The COLD back end's drawing state, its render callback (page selection, the printed-page
// flow, the draw passes and the commands that are neither text nor vectors), the data-line
// printer, links and MICR lines.
// The request headers come before any Qt header, whose keyword macros would read their
// field names as keywords.
#include "api/core/requests/api_send.h"
#include "api/core/requests/server_handle.h"

#include "client/viewer/cold/cold_state.h"

#include "api/core/services/dates.h"
#include "api/forms/model/kel_form.h"
#include "api/forms/render/form_data_file.h"
#include "api/forms/render/form_render.h"
#include "api/forms/render/text_metrics.h"
#include "api/forms/stream/line0_record.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "base/micr_line.h"
#include "base/profile.h"
#include "client/lib/tasutil/login_state.h"
#include "client/viewer/annotation/annotation.h"
#include "client/viewer/display/display_prefs.h"
#include "platform/win/common_dialogs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {

// One instance serves the whole back end, and other code reaches it through cold_state().
// TasColdDrawInit fills in the device, page size, area and zoom; cold_state_reset puts back what
// form commands change and leaves those fields alone.
ColdDrawState state_;
// Read from the INI file by TasColdSetFontAttributes. cold_state_reset takes fixed_face from here,
// so a new face reaches state_.face_name at the next reset, not in the middle of a render.
ColdFontSettings settings_;
// An empty end_page or start_page hook falls back to the plain GDI call in printer_flow; an empty
// page set-up hook is skipped.
ColdPrintHooks hooks_;
// The viewer's annotations of the active page, painted over the whole page area of the
// printed sheet, then let go so that later sheets of the run carry none.
void paint_page_annotations(win::HDC dc, win::RECT area)
{
    ann_paint_cb(nullptr, dc, 0, 0, area, 0, -1, 1);
    new_annotation();
}

// Can be replaced through set_cold_annotation_painter. A null painter is allowed: formfeed tests
// for it and still uses up the annotations flag.
ColdAnnotationPainter annotation_painter_ = paint_page_annotations;

// Device pixels are kept well inside what the drawing layer's fixed-point rasteriser takes.
constexpr double pixel_limit = 4'000'000.0;

bool is(std::string_view name, std::string_view wanted)
{
    return name == wanted;
}

// Index 0 is the command's name, so the first argument is index 1. argument_count is not consulted
// here; code that depends on how many arguments were given has to test it, as cold_complete_anchor
// and the polygon command do.
std::string_view cold_draw_word(const CFD& command, int index)
{
    return command.arguments[static_cast<std::size_t>(index)];
}

// The bit has two uses. In printer_flow it lets a pending sheet begin, and in cold_pagesetup_cb it
// ends the set-up pass, so page set-up commands that come after such a command are not seen.
bool marks_page(const CFD& command)
{
    return (command.flags & 0x40000u) != 0;
}

// With duplex set, side_counter 1 or 3 gives true and 2 gives false; with duplex 0 the answer is
// false whatever the counter. Both the box passes and the back-side stop depend on this one test.
bool on_odd_duplex_side(const KelForm& form)
{
    return form.render.drawing.duplex != 0 && form.render.counters.side_counter % 2 != 0;
}

// The form engine keeps no record of a side begun as a back side: every side of this
// engine's renders begins at a front-side page start or a formfeed that turned it.
bool began_as_back_side(const KelForm&)
{
    return false;
}

} // namespace

ColdDrawState& cold_state()
{
    return state_;
}

ColdFontSettings& cold_font_settings()
{
    return settings_;
}

// Runs at the end of TasColdDrawInit and at both ends of a form render, so settings left by one
// form do not leak into the next. The pass, matches, page choice and device fields survive it.
void cold_state_reset()
{
    ColdDrawState& s = state_;
    s.vertical_unit = 1.0;
    s.horizontal_unit = 1.0;
    s.y = s.x = 0;
    s.adjust_y = s.adjust_x = 0;
    s.include_y = s.include_x = 0;
    s.lines_per_unit = 6;
    s.chars_per_unit = 10;
    s.point_size = 12;
    s.symbol_set = "Roman-8";
    s.typeface = "courier";
    s.face_name = settings_.fixed_face;
    s.spacing = "fixed";
    s.weight = "medium";
    s.style = 'r';
    s.color = 0;
    s.horizontal_align = 0;
    s.vertical_align = 24;
    s.angle = 0;
    cold_free_patterns();
    s.point_count = 0;
}

// Handed to KelFormRender as the mode by both the set-up pass and the drawing pass, so that the
// form is evaluated the same way in each. A device that is neither a raster display nor a raster
// printer, a metafile for example, gets 'E'.
char cold_mode_letter()
{
    if (state_.device_kind == win::DT_RASDISPLAY)
        return 'V';
    if (state_.device_kind == win::DT_RASPRINTER)
        return 'P';
    return 'E';
}

// Converting a double that does not fit an int is undefined in C++, so NaN becomes 0 and large
// values are clamped before the cast. The cast drops the fraction towards zero: 12.9 gives 12 and
// -12.9 gives -12.
int device_pixels(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= pixel_limit)
        return static_cast<int>(pixel_limit);
    if (value <= -pixel_limit)
        return -static_cast<int>(pixel_limit);
    return static_cast<int>(value);
}

// DEBUG set to an empty text counts as on. Only a first letter N or n turns it off, so "no" is off
// while "0" is on.
bool cold_diagnostics_on()
{
    const auto debug = zun_getenv("DEBUG");
    return debug && (debug->empty() || ((*debug)[0] != 'N' && (*debug)[0] != 'n'));
}

// Ends a render early through the callback's return value. The word carries 230, which
// is_stop_word recognises, so the callers of KelFormRender treat this as a normal end and report
// nothing.
int cold_stop()
{
    return static_cast<int>(KelErr("cold", __LINE__, {}, 230));
}

// Only the coordinate is multiplied by the unit; the offsets are added as they stand. With unit
// 0.5, adjust 0.25 and include 1, a coordinate of 2 becomes 1 - 0.25 + 1 = 1.75.
double page_y(double a)
{
    return a * state_.vertical_unit - state_.adjust_y + state_.include_y;
}

double page_x(double b)
{
    return b * state_.horizontal_unit - state_.adjust_x + state_.include_x;
}

// Expects inches that have already been through page_y or an equivalent sum. At 96 dots per inch
// and a draw scale of 0.5, 2 inches give 96 pixels.
int device_y(double inches)
{
    return device_pixels(inches * device_ydpi() * get_draw_scale());
}

int device_x(double inches)
{
    return device_pixels(inches * device_xdpi() * get_draw_scale());
}

// The copy supplies the terminating null that strtod needs and a string_view does not promise.
// Reading stops at the first character that is not part of a number, so "0.5R" gives 0.5, which
// relative moves rely on, and an empty text gives 0.
double arg_double(std::string_view text)
{
    const std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
}

// Text after the digits is ignored and text without digits gives 0. strtol itself stops at the
// limits of long; the two tests then narrow the value to int, so an oversized number ends at the
// nearest int limit instead of wrapping.
int arg_int(std::string_view text)
{
    const std::string copy(text);
    const long value = std::strtol(copy.c_str(), nullptr, 10);
    if (value > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

void set_cold_print_hooks(const ColdPrintHooks& hooks)
{
    hooks_ = hooks;
}

// Returns the painter that was in force so that a caller can put it back afterwards.
ColdAnnotationPainter set_cold_annotation_painter(ColdAnnotationPainter painter)
{
    const ColdAnnotationPainter previous = annotation_painter_;
    annotation_painter_ = painter;
    return previous;
}

const ColdPrintHooks& cold_print_hooks()
{
    return hooks_;
}

// With the flag set, pages of type 'M' are found by counting formfeeds instead of by the engine's
// page counter, and a formfeed on the page being drawn ends the render even on a printer.
int TasColdRenderViewBack(int flag)
{
    state_.view_back = flag;
    return flag;
}

// Call before the render whose sheets it governs. The annotations flag lasts for one sheet:
// formfeed clears it after painting.
void TasColdRenderSetPrint(int two_sided_mode, int printer_duplex, int annotations)
{
    state_.two_sided_mode = two_sided_mode;
    state_.printer_duplex = printer_duplex;
    state_.annotations = annotations;
}

// ---- Links ----

namespace {

// Opens a document list and a page list on the server, runs the anchor's search into them and
// reports whether either holds an entry. A list that was opened is closed again whether or not the
// search succeeds; failures show a message box and count as nothing found.
bool link_search_finds(const CFD& anchor)
{
    PageState* const active = active_page_state();
    std::int16_t documents = -1;
    std::int16_t pages = -1;
    if (api_send(KelGetServerKel(), SvrListOpen, {int(4), &documents, 1, -1, 0}) != 0) {
        win::MessageBox(nullptr, "Can not open doclist.", "Error", win::MB_OK);
        return false;
    }
    bool found = false;
    if (api_send(KelGetServerKel(), SvrListOpen, {int(6), &pages, 0, 0, 0}) != 0) {
        win::MessageBox(nullptr, "Can not open pagelist.", "Error", win::MB_OK);
    } else {
        std::string texts[6];
        // Arguments 3 to 8 are the six search texts and 9 to 12 the four dates. That is why
        // cold_complete_anchor insists on an argument_count above 12 before it comes here.
        for (int i = 0; i < 6; ++i)
            texts[i] = std::string(cold_draw_word(anchor, 3 + i));
        KelDate dates[4];
        for (int i = 0; i < 4; ++i)
            dates[i] = KelStrToDate(cold_draw_word(anchor, 9 + i));
        const ErrorWord searched = api_send(KelGetServerKel(), SvrDocumentSearch,
            {char(0), &texts[0], &texts[1], &texts[2], &texts[3], &texts[4], &texts[5], dates[0],
                dates[1], dates[2], dates[3], std::int16_t(-1), documents, pages});
        if (searched != 0) {
            win::MessageBox(nullptr, "KelSearch returns error", "Error", win::MB_OK);
        } else {
            // make_link asks for the active page state again after this returns, so the state
            // noted on entry is made active first and the link lands in the list of the page being
            // drawn.
            set_active_page_state(active);
            std::int32_t count = 0;
            api_send(KelGetServerKel(), SvrListCount, {pages, &count});
            // A hit in the page list is enough; the document list is counted only when no page was
            // found.
            if (count <= 0)
                api_send(KelGetServerKel(), SvrListCount, {documents, &count});
            found = count > 0;
        }
        api_send(KelGetServerKel(), SvrListClose, {pages});
    }
    api_send(KelGetServerKel(), SvrListClose, {documents});
    return found;
}

// Underlines the linked text with a one-pixel blue line along the bottom edge of the rectangle,
// then puts a duplicate of the link, now with its rectangle, at the front of the page's list. The
// coordinates are device pixels.
void make_link(AnchorLink& link, int left, int top, int right, int bottom)
{
    const win::HDC dc = state_.dc;
    const win::HPEN blue = win::CreatePen(win::PS_SOLID, 1, win::RGB(0, 0, 255));
    const win::HPEN old = win::SelectObject(dc, blue);
    win::MoveToEx(dc, left, bottom, nullptr);
    win::LineTo(dc, right, bottom);
    // The old pen has to be selected back before the blue one is deleted, because GDI does not
    // delete a pen that is still selected into a device context.
    win::SelectObject(dc, old);
    win::DeleteObject(blue);
    link.left = left;
    link.top = top;
    link.right = right;
    link.bottom = bottom;
    PageState* page = active_page_state();
    if (page && page->anchor_links)
        page->anchor_links->push_front(std::move(*anchor_link_duplicate(link)));
}

// First half of making a link: the command is parked at the front of the page's list without a
// rectangle, and anchor_pending records that one is owed. cold_complete_anchor takes the entry off
// again once the rectangle is known. Printing in mode 'P' collects no links.
void take_anchor(KelForm* form, const CFD& command)
{
    if (cold_draw_word(command, 1) != "search")
        return;
    PageState* page = active_page_state();
    if (!page || !page->anchor_links || form->mode == 'P')
        return;
    state_.anchor_pending = true;
    AnchorLink link;
    link.command = OwnedCommand(command);
    page->anchor_links->push_front(std::move(link));
}

} // namespace

// Second half of making a link. The front entry must still be the one take_anchor parked. It is
// removed before any test is made, so an anchor that fails a test leaves no entry without a
// rectangle behind.
void cold_complete_anchor(int left, int top, int right, int bottom, bool by_character, bool has_ink)
{
    state_.anchor_pending = false;
    PageState* page = active_page_state();
    if (!page || !page->anchor_links || page->anchor_links->empty())
        return;
    AnchorLink taken = std::move(page->anchor_links->front());
    page->anchor_links->pop_front();
    const CFD& anchor = taken.command.command();
    if (cold_draw_word(anchor, 1) != "search" || anchor.argument_count <= 12 || !by_character || !has_ink)
        return;
    // With SHOWHASLINK set, an anchor whose search finds nothing is neither underlined nor listed,
    // at the price of a server search for each anchor that gets this far.
    if ((display_prefs() & SHOWHASLINK) && !link_search_finds(anchor))
        return;
    make_link(taken, left, top, right, bottom);
}

// ---- Data lines ----

bool cold_read_data_line(std::FILE* file, std::string& line)
{
    // Reads up to and including the line feed, or 511 bytes. A longer line therefore arrives in
    // pieces that the caller numbers as separate lines: 1200 bytes come back as 511, 511 and 178.
    // The line end stays in the text, so adding up the sizes gives the position in the file. False
    // means nothing more could be read.
    line.clear();
    int c = 0;
    while (line.size() < 511 && (c = std::getc(file)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return !line.empty();
}

namespace {

// The data file of the page being drawn (the form's user word points at it).
std::string data_path_;


// Applies the settings that the data file's own first record carries. A missing setting, or a zero
// lpi or cpi, leaves the current one in force, so the record overrides the form's settings one at
// a time.
void apply_setup_record()
{
    if (const auto face = line0_typeface())
        cold_cmd_typeface(*face, {}, {});
    if (const auto weight = line0_weight())
        cold_cmd_weight(*weight);
    if (const auto style = line0_style())
        cold_cmd_style(*style);
    if (const double lpi = line0_lpi(); lpi != 0)
        state_.lines_per_unit = lpi;
    if (const double cpi = line0_cpi(); cpi != 0)
        cold_set_chars_per_unit(cpi);
}

// Draws the pieces between carriage returns and line feeds. When the line holds a line feed, x
// goes back to where the line began after each piece, so "AB\rCD\n" prints CD over AB. Without a
// line feed, x stays where cold_draw_text leaves it. The caller moves y.
void draw_data_line(const std::string& line, const std::vector<bool>& marks)
{
    const bool has_line_feed = line.find('\n') != std::string::npos;
    const double line_x = state_.x;
    std::size_t start = 0;
    while (start < line.size()) {
        std::size_t end = line.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = line.size();
        if (end > start) {
            std::vector<bool> piece_marks;
            // The marks run parallel to the bytes of the line, so the slice must use the same
            // start and end as the text piece. An empty vector means that nothing is marked.
            if (!marks.empty())
                piece_marks.assign(marks.begin() + static_cast<long>(start),
                    marks.begin() + static_cast<long>(end));
            cold_draw_text(line.substr(start, end - start), true, piece_marks);
            if (has_line_feed)
                state_.x = line_x;
        }
        start = end + 1;
    }
}

} // namespace

// Draws lines first to last (from 1) of a data file at the current position; false when the
// file cannot be opened. An empty path draws nothing.
bool cold_print_data_lines(std::string_view path, long first, long last)
{
    if (path.empty())
        return true;
    const std::string file_path(path);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(file_path.c_str(), "rb"), &std::fclose);
    if (!file) {
        zun_logerr("Can't open data file [%s] to read.", file_path.c_str());
        return false;
    }
    // The record is applied before the first line is drawn, and also before the matching test
    // below, which depends on the character pitch and spacing it may have changed.
    if (line0_init(file.get()))
        apply_setup_record();
    const bool matching = state_.chars_per_unit != 0 && cold_fixed_spacing() && !state_.matches.empty();
    const std::vector<SearchHit>& matches = state_.matches;
    std::size_t cursor = 0;
    long offset = 0;
    long number = 0;
    std::string line;
    std::vector<bool> marks;
    while (number < last && cold_read_data_line(file.get(), line)) {
        ++number;
        const long line_offset = offset;
        // Counted before the skip test because match positions are measured from the first line
        // read, including lines before the requested range.
        offset += static_cast<long>(line.size());
        if (number < first)
            continue;
        marks.clear();
        if (matching) {
            marks.assign(line.size(), false);
            const long line_end = line_offset + static_cast<long>(line.size());
            // Steps over matches that end at or before this line. The cursor only moves forwards,
            // so the hits must be in ascending order; a hit whose end is 0 closes the list.
            while (cursor < matches.size() && matches[cursor].end != 0
                && matches[cursor].end <= line_offset)
                ++cursor;
            std::size_t k = cursor;
            for (; k < matches.size() && matches[k].end != 0 && matches[k].start < line_end; ++k) {
                // Clips the match to this line and turns it into positions within the line. For a
                // line of 40 bytes at offset 80, a match from 115 to 125 is clipped to 115 to 120
                // and marks positions 35 to 39; the end is exclusive.
                const long from = std::max<long>(matches[k].start, line_offset);
                const long to = std::min<long>(matches[k].end, line_end);
                for (long i = from; i < to; ++i)
                    marks[static_cast<std::size_t>(i - line_offset)] = true;
            }
            cursor = k;
        }
        draw_data_line(line, marks);
        // Blank lines move down as well, since this does not depend on anything having been drawn.
        // At 6 lines per unit the step is one sixth.
        state_.y += 1.0 / state_.lines_per_unit;
    }
    return true;
}

// ---- Commands ----

namespace {

// Gives a known field an example text so that the page shows how a filled-in form looks; an
// unknown field shows its own name. In that case the result points into the caller's text, so it
// must not outlive the command.
std::string_view field_sample(std::string_view name)
{
    if (name == "count")
        return "9";
    if (name == "cover")
        return "default";
    if (name == "date")
        return "01/01/2006";
    if (name == "time")
        return "0801";
    if (name == "subject")
        return "You've won a million dollars (call to collect your prize)";
    if (name == "phone")
        return "(555) 010-4477";
    if (name == "alt_phone")
        return "(555) 010-9120";
    if (name == "from")
        return "Dana Whitlock";
    if (name == "to")
        return "Morgan Ellery";
    if (name == "user")
        return "Casey Harlan";
    return name;
}

// Goes back to the x of the last move, not to the left edge of the page. The count may be a
// fraction: 1.5 lines at 6 lines per unit move y by 0.25.
void down_lines(double lines)
{
    state_.x = state_.line_start_x;
    state_.y += lines / state_.lines_per_unit;
}

// Without a usable width the sample is drawn as one run and the position is left to
// cold_draw_text. With one, the text is wrapped first and every piece is followed by a line step,
// so the position ends on the line below the last piece.
void draw_field(KelForm* form, const CFD& command)
{
    const std::string value(field_sample(cold_draw_word(command, 1)));
    const double width = arg_double(cold_draw_word(command, 2));
    if (!(width != 0) || std::isnan(width)) {
        cold_draw_text(value, false);
        return;
    }
    // The engine measures the words in the text settings of the form it finds; no form is
    // being evaluated while the back end runs, so it is told the one being rendered.
    text_metrics_set_form_source([form] { return form; });
    const std::string wrapped = KelTextWrap(width, cold_draw_word(command, 3), value);
    // The source holds a plain pointer to the form, so it is withdrawn as soon as the wrapping is
    // done and cannot be consulted after the form is closed.
    text_metrics_set_form_source(nullptr);
    std::size_t start = 0;
    while (start < wrapped.size()) {
        std::size_t end = wrapped.find('\n', start);
        if (end == std::string::npos)
            end = wrapped.size();
        cold_draw_text(wrapped.substr(start, end - start), false);
        down_lines(1);
        start = end + 1;
    }
}

// Either coordinate may be relative on its own, marked by an R or r anywhere in its text. "0.5R"
// adds half a unit to the current y, while a plain "2" is placed from the page origin with the
// adjust and include offsets. Offsets are not added to a relative move, because the current
// position already contains them.
void cold_draw_move_to(const CFD& command)
{
    const std::string_view ya = cold_draw_word(command, 1);
    const std::string_view xa = cold_draw_word(command, 2);
    const double y = arg_double(ya) * state_.vertical_unit;
    const double x = arg_double(xa) * state_.horizontal_unit;
    const auto relative = [](std::string_view text) { return text.find_first_of("Rr") != std::string_view::npos; };
    state_.y = relative(ya) ? state_.y + y : y - state_.adjust_y + state_.include_y;
    state_.x = relative(xa) ? state_.x + x : x - state_.adjust_x + state_.include_x;
    // Remembered so that down and wrapped fields return to this column.
    state_.line_start_x = state_.x;
}

void print_command(KelForm* form, const CFD& command)
{
    // A form being drawn at an include offset prints no data lines.
    if (state_.include_y != 0 || state_.include_x != 0)
        return;
    std::string path;
    bool temporary = false;
    // When the engine supplies no data file for the command, page types 'C' and 'M' fall back to
    // the data file of the page itself; other types print nothing.
    if (KelFormDataFile(form, &command, path, temporary) != 0) {
        if (temporary && !path.empty())
            std::remove(path.c_str());
        // Must be cleared before path is given the page's own data file; otherwise the removal at
        // the end of this function would delete that file.
        temporary = false;
        path.clear();
        if (state_.page_type != 'C' && state_.page_type != 'M')
            return;
        // The cast holds because TasColdDrawForm sets the form's user word to a std::string before
        // rendering with this back end. A back end that stores another type there must not come
        // through here.
        if (const auto* data = static_cast<const std::string*>(KelFormGetUserData(form)))
            path = *data;
    }
    const long first = arg_int(cold_draw_word(command, 1));
    const long last = arg_int(cold_draw_word(command, 2));
    if (!cold_print_data_lines(path, first, last))
        cold_diagnostic("Unable to print(). (%s)", path);
    if (temporary)
        std::remove(path.c_str());
}

// Places a MICR line from the right-hand edge of the page, one character at a time, and optionally
// a column ruler over it. The current position is saved and put back, so the command does not
// disturb the text that follows.
void draw_micr(KelForm* form, const CFD& command)
{
    // Argument 9 lists the mode letters for which the line is left out: "V" hides it on the
    // display and still draws it in other modes.
    const std::string_view skip = cold_draw_word(command, 9);
    if (!skip.empty() && skip.find(form->mode) != std::string_view::npos)
        return;
    MicrLine micr;
    const std::string layout(cold_draw_word(command, 8));
    // The layout is decoded first and the arguments are laid over it, so an empty argument keeps
    // the field as it was and a non-empty one replaces it.
    MICR_DecodeFormat_E13B(layout.c_str(), &micr);
    micr.horizontal = arg_double(cold_draw_word(command, 2));
    micr.vertical = arg_double(cold_draw_word(command, 1));
    if (!cold_draw_word(command, 3).empty())
        micr.amount = std::string(cold_draw_word(command, 3));
    if (!cold_draw_word(command, 4).empty())
        micr.e_field = std::string(cold_draw_word(command, 4));
    if (!cold_draw_word(command, 5).empty())
        micr.transit = std::string(cold_draw_word(command, 5));
    if (!cold_draw_word(command, 6).empty())
        micr.on_us = std::string(cold_draw_word(command, 6));
    if (!cold_draw_word(command, 7).empty())
        micr.dollar = std::string(cold_draw_word(command, 7));
    const std::string line = MICR_BuildLine_E13B(&micr, "ABCD ").value_or(std::string());

    state_.weight = "medium";
    state_.horizontal_align = 0;
    state_.vertical_align = 24;
    cold_apply_alignment();
    // 8 characters to the inch is the E-13B pitch. It has to be set before the pitch is computed
    // below, which reads it back from the state.
    cold_set_chars_per_unit(8);
    cold_select_font();

    const double pitch = 1.0 / state_.chars_per_unit;
    const double right_margin = micr.layout_inches[1];
    const double bottom_margin = micr.layout_inches[2];
    const double ruler_height = micr.layout_inches[3];
    const double lift = micr.layout_inches[5];
    const double char_adjust = micr.layout_inches[6];
    const double baseline = state_.page_height - (bottom_margin + lift) + micr.vertical;
    // With a page 8.5 wide, a right margin of 0.25 and no other shifts, line_end is 8.25. At a
    // pitch of 0.125 a line of 65 characters then starts at 8.25 - 8.125 = 0.125, and its last
    // character begins at 8.125.
    const double line_end = state_.page_width + char_adjust - right_margin + micr.horizontal;
    const double saved_y = state_.y;
    const double saved_x = state_.x;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ')
            continue;
        state_.y = baseline;
        // The place comes from the character's index, so it does not depend on the width of the
        // glyphs before it. Spaces are not drawn but still occupy their column.
        state_.x = line_end - static_cast<double>(line.size()) * pitch + static_cast<double>(i) * pitch;
        cold_draw_text(std::string(1, line[i]), false);
    }
    if (cold_draw_word(command, 10).find("debug") != std::string_view::npos) {
        const double columns_real = std::trunc((state_.page_width - right_margin + micr.horizontal) / pitch);
        // A count that is NaN, not positive, or 1000 and above becomes 0 before it is converted,
        // which also keeps the drawing loop short. For a width of 8.25 and a pitch of 0.125 the
        // count is 66.
        const long n = columns_real > 0 && columns_real < 1000 ? static_cast<long>(columns_real) : 0;
        const double top = state_.page_height - (bottom_margin + ruler_height) + micr.vertical;
        const double left = state_.page_width - (static_cast<double>(n) * pitch + right_margin) + micr.horizontal;
        // The ruler is drawn in page inches, outside the form's units and offsets.
        const double vu = state_.vertical_unit, hu = state_.horizontal_unit;
        const double ay = state_.adjust_y, ax = state_.adjust_x, iy = state_.include_y, ix = state_.include_x;
        state_.vertical_unit = state_.horizontal_unit = 1;
        state_.adjust_y = state_.adjust_x = state_.include_y = state_.include_x = 0;
        const double width = static_cast<double>(n) * pitch;
        cold_box(top, left, 0.01, width, "s100");
        cold_box(top + ruler_height, left, 0.01, width, "s100");
        for (long i = 0; i < n; ++i) {
            const double column_x = left + static_cast<double>(i) * pitch;
            cold_box(top, column_x, ruler_height, 0.01, "s100");
            state_.x = column_x + char_adjust;
            state_.y = top - 0.02;
            // Columns are numbered from the right, with 1 at the right-hand end. With n = 66 the
            // first column drawn shows 6; at i = 6 the number is 60, which shows 0 here and gets
            // the tens digit 6 above it.
            cold_draw_text(std::string(1, static_cast<char>('0' + (n - i) % 10)), false);
            if ((n - i) % 10 == 0) {
                state_.x = column_x + char_adjust;
                state_.y = top - 0.16;
                cold_draw_text(std::string(1, static_cast<char>('0' + ((n - i) / 10) % 10)), false);
            }
        }
        cold_box(top, left + width, ruler_height, 0.01, "s100");
        state_.vertical_unit = vu;
        state_.horizontal_unit = hu;
        state_.adjust_y = ay;
        state_.adjust_x = ax;
        state_.include_y = iy;
        state_.include_x = ix;
    }
    state_.y = saved_y;
    state_.x = saved_x;
}

// A number as "%0.2f" writes it.
std::string two_decimals(double value)
{
    // The largest double has 309 digits before the point, so with a sign, the point, two decimals
    // and the terminator 314 bytes are enough.
    char text[400];
    std::snprintf(text, sizeof text, "%0.2f", value);
    return text;
}

// Pass 1 draws boxes and lets through the commands that change their place, scale or colour, or
// end the page; it draws nothing on an odd duplex side. Pass 2 draws the rest, and boxes only on
// those odd sides. Over both passes a box is therefore drawn once. Other pass numbers let
// everything through.
bool pass_lets_through(const KelForm& form, std::string_view name)
{
    if (state_.pass == 1) {
        if (on_odd_duplex_side(form))
            return false;
        return name == "box" || name == "adjust" || name == "formfeed" || name == "includeoffset"
            || name == "scale" || name == "color";
    }
    if (state_.pass == 2 && name == "box")
        return on_odd_duplex_side(form);
    return true;
}

// On the display, or when viewing a back side, the end of the page ends the render. On a printer
// it only notes that the sheet has ended; the new sheet is started later by printer_flow, when
// something is there to go on it.
int formfeed(KelForm*)
{
    if (state_.view_back || state_.device_kind != win::DT_RASPRINTER)
        return cold_stop();
    if (state_.annotations) {
        if (annotation_painter_)
            annotation_painter_(state_.dc, win::RECT {0, 0, state_.area_width, state_.area_height});
        state_.annotations = 0;
    }
    state_.page_ended = true;
    return 0;
}

// Changes sheets in two steps. The first command after a formfeed turns page_ended into
// new_page_pending, and the next command that marks the page ends the old sheet and starts the new
// one. Commands after the last formfeed that mark nothing therefore do not push out a blank sheet.
int printer_flow(KelForm* form, const CFD& command, std::string_view name)
{
    if (state_.page_ended) {
        // Leaves page_ended set, so one formfeed straight after another does not make a new sheet
        // pending; the next command of another kind does.
        if (state_.zoom != 100 && name == "formfeed")
            return 0;
        state_.new_page_pending = true;
        state_.page_ended = false;
    }
    // Stops the run before the back side marks a sheet: in mode 0 regardless of the printer, and
    // in mode 3 when the printer is not duplexing. Other modes carry on.
    if (on_odd_duplex_side(*form) && marks_page(command) && !began_as_back_side(*form)
        && (state_.two_sided_mode == 0 || (state_.two_sided_mode == 3 && !state_.printer_duplex)))
        return cold_stop();
    if (state_.new_page_pending && marks_page(command)) {
        state_.new_page_pending = false;
        const win::HDC dc = state_.dc;
        int result = hooks_.end_page ? hooks_.end_page(dc, 0) : win::EndPage(dc);
        // A new page is started only if ending the old one succeeded. Both calls report failure
        // with zero or a negative value, and drawing on without an open page is avoided by
        // stopping the render.
        if (result > 0)
            result = hooks_.start_page ? hooks_.start_page(dc) : win::StartPage(dc);
        if (result <= 0) {
            TasPromptErr(win::GetActiveWindow(), nullptr,
                "Printer error %d occurred while printing back side.", result);
            return cold_stop();
        }
    }
    return 0;
}

// Only formfeed can return something other than 0 and so end the render. A name that is not listed
// is ignored and the render goes on.
int dispatch(KelForm* form, const CFD& command, std::string_view name)
{
    if (is(name, "text")) {
        cold_draw_text(std::string(cold_draw_word(command, 1)), false);
    } else if (is(name, "move")) {
        cold_draw_move_to(command);
    } else if (is(name, "down")) {
        down_lines(arg_double(cold_draw_word(command, 1)));
    } else if (is(name, "box")) {
        cold_box(arg_double(cold_draw_word(command, 1)), arg_double(cold_draw_word(command, 2)),
            arg_double(cold_draw_word(command, 3)), arg_double(cold_draw_word(command, 4)), cold_draw_word(command, 5));
    } else if (is(name, "formfeed")) {
        return formfeed(form);
    } else if (is(name, "adjust")) {
        state_.adjust_y = arg_double(cold_draw_word(command, 1));
        state_.adjust_x = arg_double(cold_draw_word(command, 2));
    } else if (is(name, "includeoffset")) {
        state_.include_y = arg_double(cold_draw_word(command, 1));
        state_.include_x = arg_double(cold_draw_word(command, 2));
    } else if (is(name, "scale")) {
        state_.vertical_unit = arg_double(cold_draw_word(command, 1));
        state_.horizontal_unit = arg_double(cold_draw_word(command, 2));
    } else if (is(name, "lpi")) {
        // Turned into lines per page inch with the scale in force at this moment: lpi 6 under a
        // vertical scale of 0.5 becomes 12. A later scale command does not change the value
        // already stored.
        state_.lines_per_unit = arg_double(cold_draw_word(command, 1)) / state_.vertical_unit;
    } else if (is(name, "cpi")) {
        cold_cmd_cpi(cold_draw_word(command, 1));
    } else if (is(name, "size")) {
        cold_cmd_size(cold_draw_word(command, 1));
    } else if (is(name, "angle")) {
        state_.angle = arg_int(cold_draw_word(command, 1));
    } else if (is(name, "style")) {
        cold_cmd_style(cold_draw_word(command, 1));
    } else if (is(name, "weight")) {
        cold_cmd_weight(cold_draw_word(command, 1));
    } else if (is(name, "symbolset")) {
        state_.symbol_set = std::string(cold_draw_word(command, 1).substr(0, 7));
    } else if (is(name, "typeface")) {
        cold_cmd_typeface(cold_draw_word(command, 1), cold_draw_word(command, 2), cold_draw_word(command, 3));
    } else if (is(name, "horizontal")) {
        cold_cmd_horizontal(cold_draw_word(command, 1));
    } else if (is(name, "vertical")) {
        cold_cmd_vertical(cold_draw_word(command, 1));
    } else if (is(name, "color")) {
        cold_cmd_color(command);
    } else if (is(name, "point")) {
        cold_cmd_point(command);
    } else if (is(name, "bezier")) {
        cold_cmd_bezier(command);
    } else if (is(name, "line")) {
        cold_cmd_line(cold_draw_word(command, 1), cold_draw_word(command, 2));
    } else if (is(name, "polygon")) {
        // A "sub" without further arguments is handled apart from drawing. With more arguments the
        // command goes to cold_cmd_polygon, whatever its first word.
        if (cold_draw_word(command, 1) == "sub" && command.argument_count <= 2)
            cold_cmd_sub();
        else if (!cold_cmd_polygon(command))
            cold_diagnostic("Polygon with no points. polygon(\"%s\", %s, \"%s\", %s, \"%s\")",
                cold_draw_word(command, 1), two_decimals(arg_double(cold_draw_word(command, 2))), cold_draw_word(command, 3),
                two_decimals(arg_double(cold_draw_word(command, 4))), cold_draw_word(command, 5));
    } else if (is(name, "pattern")) {
        if (!cold_cmd_pattern(cold_draw_word(command, 1), cold_draw_word(command, 2), cold_draw_word(command, 3)))
            cold_diagnostic("Unable to set pattern. (%d: %s)", arg_int(cold_draw_word(command, 1)), cold_draw_word(command, 3));
    } else if (is(name, "field")) {
        draw_field(form, command);
    } else if (is(name, "print")) {
        print_command(form, command);
    } else if (is(name, "anchor")) {
        take_anchor(form, command);
    } else if (is(name, "micr")) {
        draw_micr(form, command);
    } else if (is(name, "bitmap") || is(name, "jpeg") || is(name, "tiff") || is(name, "png")
        || is(name, "penstroke")) {
        cold_picture_command(form, command, name);
    }
    return 0;
}

} // namespace

// Receives the commands of the form in turn and sends them through three filters: the wanted page,
// the printer's sheet changes and the drawing pass. What is left is drawn by dispatch. A non-zero
// return ends the render.
int cold_render_cb(KelForm* form, const CFD* command)
{
    if (!form || !command) {
        // A sheet left pending by a render that stopped (a back side not printed) belongs
        // to that render: the next one starts on its own first sheet.
        state_.page_ended = false;
        state_.new_page_pending = false;
        state_.anchor_pending = false;
        return 0;
    }
    const std::string_view name = command->arguments[0];
    if (state_.page_type == 'M') {
        const std::int32_t page = form->render.counters.page_in_document;
        // Here the engine's own page count is used. Commands before the wanted page are skipped
        // and the first one after it stops the render; a wanted page of 0 lets the whole document
        // through.
        if (!state_.view_back && state_.wanted_page != 0) {
            if (page < state_.wanted_page)
                return 0;
            if (page > state_.wanted_page)
                return cold_stop();
        }
        if (state_.view_back) {
            // The count starts at 1 in TasColdDrawForm. For wanted page 3, two formfeeds are
            // counted while everything is skipped; the commands after them are drawn, and the next
            // formfeed ends the render in formfeed(). One that arrives while a page start is still
            // pending is not counted.
            if (state_.form_page_counter < state_.wanted_page) {
                if (name == "formfeed" && !form->render.page_start_pending)
                    ++state_.form_page_counter;
                return 0;
            }
            if (state_.form_page_counter > state_.wanted_page)
                return cold_stop();
        }
    }
    // Comes before the pass filter, so commands that the current pass does not draw still move the
    // sheet flags on.
    if (!state_.view_back && state_.device_kind == win::DT_RASPRINTER) {
        if (const int stop = printer_flow(form, *command, name))
            return stop;
    }
    if (!pass_lets_through(*form, name))
        return 0;
    return dispatch(form, *command, name);
}

// ---- Form opening, page set-up and runs ----

namespace {

// Kept open between calls so that setting up a page and then drawing it reads the form once.
// TasColdCheckForm replaces it when another group or name is asked for.
KelForm* open_form_ = nullptr;
std::string open_group_;
std::string open_name_;

void report(ErrorWord error, int line)
{
    TasErr(win::GetActiveWindow(), "cold", line, nullptr, error);
}

// Compares the upper half of the word and ignores the lower half.
bool is_stop_word(ErrorWord error)
{
    return (error >> 16) == 230;
}

void apply_papersize(std::string_view name)
{
    // Letter is the starting point, so an empty, unknown or unreadable name ends as 8.5 by 11.
    // Sizes are in inches; the metric ones are converted from millimetres.
    double width = 8.5;
    double height = 11;
    if (name == "legal") {
        height = 14;
    } else if (name == "executive") {
        width = 7.25;
        height = 10.5;
    } else if (name == "a4") {
        width = 210 / 25.4;
        height = 297 / 25.4;
    } else if (name == "b5") {
        width = 176 / 25.4;
        height = 250 / 25.4;
    } else if (!name.empty() && name != "letter") {
        const std::string copy(name);
        float w = 0;
        float h = 0;
        // A size that is not positive and finite, or beyond 200 inches, would size every page
        // bitmap: it counts as unreadable.
        if (std::sscanf(copy.c_str(), "%*[^(](%fx%f)", &w, &h) == 2 && std::isfinite(w)
            && std::isfinite(h) && w > 0 && h > 0 && w <= 200 && h <= 200) {
            width = w;
            height = h;
        }
    }
    state_.page_width = width;
    state_.page_height = height;
}

void apply_orientation(std::string_view orientation)
{
    if (orientation == "landscape")
        std::swap(state_.page_width, state_.page_height);
}

} // namespace

// Looks at the commands ahead of the wanted page's first mark for its size and orientation, and
// draws nothing. The same skipping and stopping by page as in cold_render_cb applies.
int cold_pagesetup_cb(KelForm* form, const CFD* command)
{
    if (!form || !command)
        return 0;
    const std::string_view name = command->arguments[0];
    if (state_.page_type == 'M') {
        if (!state_.view_back) {
            const std::int32_t page = form->render.counters.page_in_document;
            if (page < state_.wanted_page)
                return 0;
            if (page > state_.wanted_page)
                return cold_stop();
        } else {
            if (state_.form_page_counter < state_.wanted_page) {
                if (name == "formfeed")
                    ++state_.form_page_counter;
                return 0;
            }
            if (state_.form_page_counter > state_.wanted_page)
                return cold_stop();
        }
    }
    // The page size is needed before drawing begins, so the pass is over at the first command that
    // marks the page.
    if (marks_page(*command))
        return cold_stop();
    const bool printer = state_.device_kind == win::DT_RASPRINTER;
    if (name == "orientation") {
        apply_orientation(command->arguments[1]);
        // The size held in state_ is changed for every device, while the hooks are called for a
        // printer only.
        if (printer && hooks_.set_orientation)
            hooks_.set_orientation(command->arguments[1]);
    } else if (name == "papersize") {
        apply_papersize(command->arguments[1]);
        if (printer && hooks_.set_papersize)
            hooks_.set_papersize(command->arguments[1]);
    } else if (name == "duplex") {
        if (printer && hooks_.set_duplex)
            hooks_.set_duplex(command->arguments[1]);
    }
    return 0;
}

KelForm* cold_open_form()
{
    return open_form_;
}

// Returns 0 and leaves the settings untouched when INIFILE is not set. Keys read with an empty
// fallback keep their current value when absent, whereas the three face names go back to the named
// fallback.
int TasColdSetFontAttributes()
{
    const auto file = zun_getenv("INIFILE");
    if (!file)
        return 0;
    const auto read = [&](const char* key, const char* fallback) {
        std::string out;
        KelGetPrivateProfileString("COLD Font", key, fallback, out, 32, file->c_str(), 5);
        return out;
    };
    ColdFontSettings& s = settings_;
    if (const std::string v = read("WidthRatio", ""); !v.empty())
        s.width_ratio = arg_double(v);
    if (const std::string v = read("UseLpiForHeight", ""); !v.empty())
        s.use_lpi_for_height = arg_int(v);
    if (const std::string v = read("MediumWeight", ""); !v.empty())
        s.medium_weight = arg_int(v);
    if (const std::string v = read("BoldWeight", ""); !v.empty())
        s.bold_weight = arg_int(v);
    if (const std::string v = read("CharSet", ""); v == "OEM")
        s.char_set = 255;
    else if (v == "DEFAULT")
        s.char_set = 1;
    if (read("Quality", "") == "DRAFT")
        s.quality = 1;
    if (const std::string v = read("Fixed", "Courier New"); !v.empty())
        s.fixed_face = v.substr(0, 31);
    if (const std::string v = read("VariableSerif", "Times New Roman"); !v.empty())
        s.serif_face = v.substr(0, 31);
    if (const std::string v = read("VariableNoSerif", "Arial"); !v.empty())
        s.sans_face = v.substr(0, 31);
    return 1;
}

// Pointers obtained from cold_open_form are no longer valid after this call.
void TasColdCloseForm()
{
    if (open_form_)
        KelFormClose(open_form_);
    open_form_ = nullptr;
    open_group_.clear();
    open_name_.clear();
}

// Makes the wanted form the open one. The old form is closed before the new one is read, so a
// failure leaves no form open rather than the previous one. An empty name succeeds with a form
// into which nothing has been read.
int TasColdCheckForm(std::string_view group, std::string_view name)
{
    if (open_form_ && open_group_ == group && open_name_ == name)
        return 1;
    TasColdCloseForm();
    KelForm* form = nullptr;
    if (const ErrorWord error = KelFormOpen(&form)) {
        report(error, __LINE__);
        return 0;
    }
    if (!name.empty()) {
        if (const ErrorWord error = KelFormRead(form, group, name)) {
            report(error, __LINE__);
            KelFormClose(form);
            return 0;
        }
    }
    // Recorded only after the read has succeeded, so a half-read form cannot be taken for the open
    // one later.
    open_form_ = form;
    open_group_ = std::string(group.substr(0, 263));
    open_name_ = std::string(name.substr(0, 259));
    return 1;
}

namespace {

using ColdDrawFilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// An empty path and a file that cannot be opened both give a null pointer, which the callers pass
// on to KelFormSeek as it is.
ColdDrawFilePtr open_data(std::string_view path)
{
    if (path.empty())
        return ColdDrawFilePtr(nullptr, &std::fclose);
    const std::string copy(path);
    return ColdDrawFilePtr(std::fopen(copy.c_str(), "rb"), &std::fclose);
}

// Runs the form once with cold_pagesetup_cb to learn the page size, which TasColdDrawInit needs
// before it can work out the scale. Being stopped by the callback is the usual end and counts as
// success.
bool page_setup_pass(std::string_view group, std::string_view name, std::string_view data)
{
    if (!TasColdCheckForm(group, name))
        return false;
    ColdDrawFilePtr file = open_data(data);
    // Two different negative marks show afterwards which commands ran. Landscape without a paper
    // size swaps them to -2 and -1, giving letter turned to 11 by 8.5; if both are untouched the
    // page becomes upright letter. A paper size overwrites them with real inches.
    state_.page_width = -1;
    state_.page_height = -2;
    state_.form_page_counter = 1;
    // The form may be the one kept open from an earlier render, so it is put back to its start
    // with the new data file.
    KelFormSeek(open_form_, file.get(), 0);
    const std::string user = IloginGetUser();
    const ErrorWord error = KelFormRender(open_form_, state_.page_type, cold_mode_letter(), 0,
        user.c_str(), cold_pagesetup_cb);
    file.reset();
    if (state_.page_width == -2 && state_.page_height == -1) {
        apply_papersize("");
        apply_orientation("landscape");
    } else if (state_.page_width == -1 || state_.page_height == -2) {
        apply_papersize("");
        apply_orientation("");
    }
    if (error != 0 && !is_stop_word(error)) {
        report(error, __LINE__);
        return false;
    }
    return true;
}

} // namespace

// Must run before TasColdDrawForm, which takes the device context, page type, wanted page and
// scale from the state. The order inside matters too: the device and page choice steer the set-up
// pass, and the scale needs the page size that pass finds.
int TasColdDrawInit(std::string_view group, std::string_view name, std::string_view data_path,
    win::HWND window, win::HDC dc, ScaleMode zoom, int width, int height, char page_type,
    std::int16_t wanted_page)
{
    state_.page_type = page_type;
    state_.wanted_page = wanted_page;
    state_.dc = dc;
    state_.device_kind = win::GetDeviceCaps(dc, win::TECHNOLOGY);
    state_.page_width = 8.5;
    state_.page_height = 11;
    if (!page_setup_pass(group, name, data_path))
        return 0;
    // An explicit size wins. Otherwise a display with a window uses the window's client area, and
    // the remaining cases use the full resolution of the device.
    if (width > 0 && height > 0) {
        state_.area_width = width;
        state_.area_height = height;
    } else if (window && state_.device_kind == win::DT_RASDISPLAY) {
        win::RECT client {};
        win::GetClientRect(window, &client);
        state_.area_width = client.right - client.left;
        state_.area_height = client.bottom - client.top;
    } else {
        state_.area_width = win::GetDeviceCaps(dc, win::HORZRES);
        state_.area_height = win::GetDeviceCaps(dc, win::VERTRES);
    }
    state_.zoom = zoom;
    set_draw_scale(fit_scale(state_.area_width, state_.area_height, state_.page_width,
        state_.page_height, zoom));
    cold_state_reset();
    return 1;
}

// Width of the whole page in device pixels at the current scale, which may differ from the drawing
// area: 8.5 inches at 96 dots per inch and scale 0.5 give 408.
int TasColdGetWidth()
{
    return device_pixels(get_draw_scale() * state_.page_width * device_xdpi());
}

int TasColdGetHeight()
{
    return device_pixels(get_draw_scale() * state_.page_height * device_ydpi());
}

// Draws one pass over the page prepared by TasColdDrawInit. A two-pass drawing calls it twice with
// different pass numbers; the matches are handed in each time because they are cleared at the end
// of a successful or failed render.
int TasColdDrawForm(std::string_view group, std::string_view name, std::string_view data_path,
    int pass, std::span<const SearchHit> matches, ErrorWord status)
{
    state_.pass = pass;
    state_.matches.assign(matches.begin(), matches.end());
    state_.form_page_counter = 1;
    // Without a form the data file is drawn as plain lines, 99 at most, from the position that
    // TasColdDrawInit reset.
    if (name.empty() && state_.page_type != 'F') {
        TasColdCloseForm();
        cold_print_data_lines(data_path, 1, 99);
        cold_delete_font();
        state_.matches.clear();
        return 1;
    }
    cold_drawing_begin(group);
    if (!TasColdCheckForm(group, name)) {
        cold_remove_font_files();
        return 0;
    }
    ColdDrawFilePtr file = open_data(data_path);
    // The call without a form clears sheet and anchor flags that an earlier, stopped render may
    // have left set.
    cold_render_cb(nullptr, nullptr);
    data_path_ = std::string(data_path);
    // The engine receives the address of data_path_, not of the parameter, because print_command
    // reads it back as a std::string. It must stay unchanged until the user word is cleared after
    // the render.
    KelFormSetUserData(open_form_, &data_path_);
    ErrorWord error = KelFormSeek(open_form_, file.get(), 0);
    if (error == 0) {
        const std::string user = IloginGetUser();
        error = KelFormRender(open_form_, state_.page_type, cold_mode_letter(), status, user.c_str(),
            cold_render_cb);
    }
    // A stop made by the callback means that the wanted page is complete, so it is turned into
    // success before errors are reported.
    if (error != 0 && is_stop_word(error))
        error = 0;
    if (error != 0)
        report(error, __LINE__);
    file.reset();
    KelFormSetUserData(open_form_, nullptr);
    cold_drawing_end();
    return error == 0 ? 1 : 0;
}

void cold_drawing_begin(std::string_view group)
{
    state_.font_files.clear();
    state_.form_group = std::string(group);
    cold_state_reset();
    const win::HDC dc = state_.dc;
    // Combines the pen with what is already on the page by a bitwise AND, so overlapping marks
    // darken each other and white leaves the earlier drawing visible.
    win::SetROP2(dc, win::R2_MASKPEN);
    win::SetBkMode(dc, win::TRANSPARENT);
    win::SetBkColor(dc, win::RGB(255, 255, 255));
    if (state_.device_kind == win::DT_RASDISPLAY) {
        win::SetMapMode(dc, win::MM_TEXT);
        win::SetMapperFlags(dc, win::ASPECT_FILTERING);
    }
    // Uses the colour that cold_state_reset has just set, so the reset has to come before the
    // device context is prepared.
    win::SetTextColor(dc, state_.color);
    cold_apply_alignment();
}

void cold_drawing_end()
{
    cold_delete_font();
    state_.matches.clear();
    cold_state_reset();
    cold_remove_font_files();
}

// The form, font, patterns and font files are released first. Overwriting state_ before that would
// lose what it records about them, such as the list of font files.
void cold_draw_reset_all()
{
    TasColdCloseForm();
    cold_delete_font();
    cold_free_patterns();
    cold_remove_font_files();
    settings_ = ColdFontSettings {};
    state_ = ColdDrawState {};
    hooks_ = ColdPrintHooks {};
    annotation_painter_ = paint_page_annotations;
    data_path_.clear();
}
