// Editing annotations with the mouse and the keyboard in the graphics view: the hand tool
// selects, drags and deletes items, the other tools lay new ones (lines, checkmarks, texts
// and stamps, sticky notes, opaque and see-through boxes), and a double click opens the
// item's dialog. Rubber bands and the selection frame are drawn by inversion on the view's
// capture context, so drawing them a second time removes them.
#include "client/viewer/annotation/annotation.h"

#include "api/core/requests/api_send.h"
#include "client/lib/taswcf/prompts.h"
#include "client/viewer/annotation/annotation_dialogs.h"
#include "client/viewer/annotation/annotation_records.h"
#include "client/viewer/annotation/annotation_toolbar.h"
#include "client/viewer/display/display_prefs.h"
#include "client/viewer/display/page_state.h"
#include "platform/win/constants.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <algorithm>
#include <optional>

namespace {

// Turns mouse and key events on the view into changes to annotation records on the server and to
// the page's item list. Events bring window points and the scroll position, while items and hit
// tests use page pixels, so the scroll is added on the way in and taken off again for
// invalidation. Press, move and release share one EditState and must come in that order on the
// same device context: the press sets up the drawing mode, the move erases and redraws, the
// release erases and stores. Records leave for the server in thousandths of an inch, so pixel
// values needed later are kept aside before conversion.
constexpr int annotation_edit_table_read = 10054;
// Deletion goes through this table number, while texts are read through the other one.
constexpr int annotation_edit_table_write = 10053;
constexpr const char* edit_source = "ann";
constexpr int line_delete = 720;

constexpr int tool_hand = annotation_tool_hand;
constexpr int tool_line = annotation_tool_line;
constexpr int tool_checkmark = annotation_tool_checkmark;
constexpr int tool_text = annotation_tool_text;
constexpr int tool_sticky_note = annotation_tool_sticky_note;
constexpr int tool_opaque_box = annotation_tool_opaque_box;
constexpr int tool_see_through_box = annotation_tool_see_through_box;

// One gesture's state, kept from press to release. The selection outlives the frame: a repaint
// drops only the frame, so the Delete key still works afterwards while a release finds nothing to
// drop.
struct EditState {
    std::optional<AnnotationItem> selected; // the item the hand tool picked
    std::optional<win::RECT> frame; // the item's rectangle less the mouse point while dragging
    // Window point where the button went down; rubber bands start here.
    win::POINT anchor {};
    // Window point of the band or frame now on the screen. It must match what was drawn, because
    // erasing means drawing again at exactly this point.
    win::POINT last {};
};

EditState& edit_state()
{
    static EditState state;
    return state;
}

bool contains(const win::RECT& r, int x, int y)
{
    // Left and top edges count, right and bottom do not, so a rectangle without width or height is
    // never hit.
    return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// The first item under the page point that counts in this mode.
std::optional<AnnotationItem> hit(int x, int y, bool annotation_mode)
{
    const PageState* state = active_page_state();
    if (!state)
        return std::nullopt;
    // Outside annotation mode items can be hit only when the preference shows them permanently.
    const bool always_shown = (display_prefs() & SHOWANN) != 0;
    if (!annotation_mode && !always_shown)
        return std::nullopt;
    for (const AnnotationItem& item : state->annotations) {
        // Annotation mode reaches everything but the insertion sign 'I'; plain viewing reaches
        // only notes 'N' and that sign.
        const bool counts = annotation_mode ? item.kind != 'I' : item.kind == 'N' || item.kind == 'I';
        if (counts && contains(item.rectangle, x, y))
            return item;
    }
    return std::nullopt;
}

int frame_width()
{
    return win::GetSystemMetrics(win::SM_CXFRAME);
}

int frame_height()
{
    return win::GetSystemMetrics(win::SM_CYFRAME);
}

win::RECT widened(const win::RECT& r)
{
    // Grows each side by one frame thickness, which covers the part that ann_draw_frame puts
    // outside a narrow or flat item.
    return {r.left - frame_width(), r.top - frame_height(), r.right + frame_width(), r.bottom + frame_height()};
}

win::RECT moved(const win::RECT& r, int dx, int dy)
{
    return {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

void invalidate_page_rect(win::HWND view, const win::RECT& page_rect, int scroll_x, int scroll_y)
{
    // Page to window coordinates: an item at page x 300 with the view scrolled by 100 is
    // invalidated at window x 200.
    const win::RECT area = moved(page_rect, -scroll_x, -scroll_y);
    win::InvalidateRect(view, &area, win::FALSE);
}

// The selection frame at the window point: the item's rectangle less the mouse point, moved
// to the point.
void draw_frame_at(win::HDC dc, int x, int y)
{
    const EditState& state = edit_state();
    if (state.frame)
        ann_draw_frame(dc, moved(*state.frame, x, y));
}

int colour_index()
{
    const int index = TasAnnGetColor();
    // A negative colour from the toolbar falls back to index 1.
    return index < 0 ? 1 : index;
}

ann_t edit_page_key()
{
    // Only the page key is filled in; kind, position and sequence are the caller's. Without an
    // active page the key keeps the record's defaults.
    ann_t record;
    if (const PageState* state = active_page_state()) {
        record.ann_docid = state->page_record.image_docid.view();
        record.ann_docseq = state->page_record.image_docseq;
        record.ann_page = state->page_record.image_page;
    }
    return record;
}

std::string read_text(const ann_t& record)
{
    // The read works on a copy, so the caller's record keeps its values. If the read leaves the
    // text unset, the result is an empty string.
    ann_t read = record;
    std::optional<std::string> text;
    api_send(KelGetServerKel(), SvrRecRead, {annotation_edit_table_read, &read, &text});
    return text.value_or("");
}

void rubber_line(win::HDC dc, const win::POINT& from, int to_x)
{
    win::MoveToEx(dc, from.x, from.y, nullptr);
    // Only the end's x is taken, so the band stays level however the mouse moves up or down.
    win::LineTo(dc, to_x, from.y);
}

void rubber_box(win::HDC dc, const win::POINT& from, const win::POINT& to)
{
    win::Rectangle(dc, from.x, from.y, to.x, to.y);
}

// Lays a text where the user clicked: the chosen stamp, or the text typed into the object
// information dialog. 1 when an item was added.
int lay_text(win::HWND view, win::HDC dc, int scroll_x, int scroll_y, int x, int y)
{
    ann_t record = edit_page_key();
    record.ann_type = 'T';
    record.ann_x = static_cast<std::int16_t>(x);
    record.ann_y = static_cast<std::int16_t>(y);
    record.ann_code1 = static_cast<std::int16_t>(TasAnnGetTextSize());
    record.ann_color = static_cast<std::int16_t>(colour_index());
    // Stamp and dialog both expect thousandths of an inch, so the conversion must come before
    // either is called. The pixel position survives in x and y.
    ann_to_mils(record);
    // A stored stamp ends the test at once and no dialog opens. Otherwise the dialog must report
    // 1, added; any other result lays nothing.
    if (!apply_annstamp(record) && TasAnnotationInfo(view, record) != 1)
        return 0;
    AnnotationItem item;
    item.ann_seq = record.ann_seq;
    item.kind = 'T';
    // Size and colour are taken from the record after the dialog, not from the toolbar, since the
    // dialog receives the record by reference.
    item.point_size = record.ann_code1;
    item.colour = ann_idx2rgb(record.ann_color);
    // Left and bottom hold the clicked point, the start of the baseline; right 0 marks the text as
    // unmeasured. ann_measure_text then fills in top and right: at (100, 300) a text 80 wide and
    // 20 high gives {100, 280, 180, 300}.
    item.rectangle = {x, 0, 0, y};
    item.text = read_text(record);
    ann_measure_text(dc, item);
    ann_append(item);
    invalidate_page_rect(view, item.rectangle, scroll_x, scroll_y);
    return 1;
}

int lay_note(win::HWND view, int scroll_x, int scroll_y, int x, int y)
{
    const int width = screen_extent_end(0, note_sign_size, true);
    const int height = screen_extent_end(0, note_sign_size, false);
    ann_t record = edit_page_key();
    record.ann_type = 'N';
    // Centres the sign on the click: 40 pixels wide at x 100, it runs from 80 to 120.
    record.ann_x = static_cast<std::int16_t>(x - width / 2);
    record.ann_y = static_cast<std::int16_t>(y - height / 2);
    record.ann_color = static_cast<std::int16_t>(colour_index());
    // Kept in pixels for the item, because ann_to_mils rewrites the record in place.
    const int left = record.ann_x;
    const int top = record.ann_y;
    ann_to_mils(record);
    if (TasAnnotationNote(view, record) != 1)
        return 0;
    AnnotationItem item;
    item.ann_seq = record.ann_seq;
    item.kind = 'N';
    item.colour = ann_idx2rgb(record.ann_color);
    item.rectangle = {left, top, left + width, top + height};
    ann_append(item);
    invalidate_page_rect(view, item.rectangle, scroll_x, scroll_y);
    return 1;
}

// Adds a new item drawn with the mouse; an empty one is not stored. A line's area is widened
// by the frame, since its pen reaches past its rectangle.
void add_item(win::HWND view, AnnotationItem item, int scroll_x, int scroll_y)
{
    if (save_annotation(view, item))
        invalidate_page_rect(view, item.kind == 'U' ? widened(item.rectangle) : item.rectangle, scroll_x, scroll_y);
}

// Takes a changed record back into the item as a load would, without the load's origin.
AnnotationItem item_of_record(const AnnotationItem& item, const ann_t& record)
{
    // The conversion works on a copy because the record itself, still in thousandths, is needed
    // for reading the text back.
    ann_t pixels = record;
    ann_from_mils(pixels);
    // Only texts have their string fetched from the server; for the other kinds the extra request
    // is saved.
    const std::string text = record.ann_type == 'T' ? read_text(record) : std::string();
    AnnotationItem changed = annotation_item_of(pixels, text, 0, 0, false);
    changed.ann_seq = item.ann_seq;
    return changed;
}

} // namespace

void ann_forget_frame()
{
    // Only the frame is dropped, without drawing: the repaint has already wiped it, and inverting
    // it again would make it reappear.
    edit_state().frame.reset();
}

void ann_draw_frame(win::HDC dc, win::RECT r)
{
    // Skips a rectangle that is empty in both directions; a flat line still gets a frame.
    if (r.right == r.left && r.bottom == r.top)
        return;
    const int fw = frame_width();
    const int fh = frame_height();
    if (r.right - r.left < 2 * fw) {
        r.left -= fw;
        r.right += fw;
    }
    if (r.bottom - r.top < 2 * fh) {
        r.top -= fh;
        r.bottom += fh;
    }
    const win::HBRUSH brush = win::CreatePatternBrush(annotation_pattern());
    const win::HBRUSH previous = win::SelectObject(dc, brush);
    const int width = r.right - r.left;
    // The side strips fill only the height between top and bottom strips. If they overlapped at
    // the corners, the second inversion would cancel the first and leave holes. The height is 0
    // when the frame is exactly two strips high.
    const int between = r.bottom - r.top - 2 * fh;
    win::PatBlt(dc, r.left, r.top, width, fh, win::PATINVERT);
    win::PatBlt(dc, r.left, r.bottom - fh, width, fh, win::PATINVERT);
    if (between > 0) {
        win::PatBlt(dc, r.left, r.top + fh, fw, between, win::PATINVERT);
        win::PatBlt(dc, r.right - fw, r.top + fh, fw, between, win::PATINVERT);
    }
    // The brush has to leave the context before it can be deleted.
    win::SelectObject(dc, previous);
    win::DeleteObject(brush);
}

int ann_button_down(win::HWND view, win::HDC dc, int scroll_x, int scroll_y, int x, int y)
{
    EditState& state = edit_state();
    switch (annotation_tool()) {
    case tool_hand: {
        // Erases the former frame while state.frame still describes it; after a repaint there is
        // no frame and this draws nothing.
        draw_frame_at(dc, state.last.x, state.last.y);
        state.selected = hit(x + scroll_x, y + scroll_y, true);
        if (!state.selected) {
            // Nothing under the mouse: nothing stays selected for the Delete key either.
            state.frame.reset();
            return 0;
        }
        // Storing the rectangle relative to the mouse lets one addition place it anywhere. An item
        // at {100, 200, 164, 264} gripped at page point (130, 220) gives {-30, -20, 34, 44}.
        state.frame = moved(state.selected->rectangle, -(x + scroll_x), -(y + scroll_y));
        draw_frame_at(dc, x, y);
        // Keyboard focus goes to the view so that the Delete key reaches it after a selection.
        win::SetFocus(view);
        break;
    }
    case tool_line:
        win::SelectObject(dc, win::GetStockPen(win::BLACK_PEN));
        // With a black pen this mode inverts the pixels below, so the same stroke drawn again
        // restores them. The release sets the mode back.
        win::SetROP2(dc, win::R2_NOTXORPEN);
        break;
    case tool_opaque_box:
    case tool_see_through_box:
        // No outline and a black brush: the whole box area is inverted while dragging.
        win::SelectObject(dc, win::GetStockPen(win::NULL_PEN));
        win::SelectObject(dc, win::GetStockBrush(win::BLACK_BRUSH));
        win::SetROP2(dc, win::R2_NOTXORPEN);
        break;
    default:
        break;
    }
    state.anchor = {x, y};
    // Starting with last equal to the anchor makes the first erase in ann_mouse_move an empty line
    // or box.
    state.last = {x, y};
    return 1;
}

int ann_mouse_move(win::HWND, win::HDC dc, int, int, int x, int y)
{
    EditState& state = edit_state();
    switch (annotation_tool()) {
    case tool_hand:
        // Erase at the old point first, then draw at the new one; state.last may change only after
        // both.
        draw_frame_at(dc, state.last.x, state.last.y);
        draw_frame_at(dc, x, y);
        break;
    case tool_line:
        // Lines are always horizontal, at the height where they were begun.
        rubber_line(dc, state.anchor, state.last.x);
        rubber_line(dc, state.anchor, x);
        break;
    case tool_opaque_box:
    case tool_see_through_box:
        rubber_box(dc, state.anchor, state.last);
        rubber_box(dc, state.anchor, {x, y});
        break;
    default:
        break;
    }
    state.last = {x, y};
    return 1;
}

int ann_button_up(win::HWND view, win::HDC dc, int scroll_x, int scroll_y, int x, int y)
{
    EditState& state = edit_state();
    // The release works in page coordinates for items, while state.anchor and state.last stay in
    // window coordinates for erasing the band.
    const win::POINT page {x + scroll_x, y + scroll_y};
    const win::POINT anchor {state.anchor.x + scroll_x, state.anchor.y + scroll_y};
    const win::COLORREF colour = ann_idx2rgb(colour_index());
    switch (annotation_tool()) {
    case tool_hand: {
        // Nothing was gripped, or a repaint dropped the frame during the drag, so there is no
        // position to compute.
        if (!state.frame || !state.selected)
            return 0;
        const win::RECT placed = moved(*state.frame, page.x, page.y);
        // A click without movement lands on the same rectangle and stores nothing.
        if (placed == state.selected->rectangle)
            return 0;
        AnnotationItem item = *state.selected;
        const win::RECT before = item.rectangle;
        item.rectangle = placed;
        const win::RECT old_area = widened(before);
        const win::RECT new_area = widened(placed);
        // One area round old and new place, so a single repaint removes the item there and shows
        // it here.
        const win::RECT changed {std::min(old_area.left, new_area.left), std::min(old_area.top, new_area.top),
            std::max(old_area.right, new_area.right), std::max(old_area.bottom, new_area.bottom)};
        // The selection moves only when the save succeeded. The area is invalidated either way,
        // which also clears the inverted frame after a failed save.
        if (save_annotation(view, item))
            state.selected = item;
        invalidate_page_rect(view, changed, scroll_x, scroll_y);
        break;
    }
    case tool_line: {
        // The last band must be erased while the inverting mode is still set; after R2_COPYPEN the
        // same stroke would paint black instead.
        rubber_line(dc, state.anchor, state.last.x);
        win::SetROP2(dc, win::R2_COPYPEN);
        AnnotationItem line;
        line.kind = 'U';
        line.colour = colour;
        // Two pixels high round the starting height. From (100, 200) to (300, 207) it is {100,
        // 199, 300, 201}; the end's y is ignored.
        line.rectangle = {anchor.x, anchor.y - 1, page.x, anchor.y + 1};
        add_item(view, line, scroll_x, scroll_y);
        break;
    }
    case tool_checkmark: {
        AnnotationItem check;
        check.kind = 'C';
        check.colour = colour;
        check.shape = checkmark_shape_of(TasAnnGetCheckmark());
        const int side = checkmark_side(check.shape);
        // The mark's side is converted separately for width and height, then centred on the
        // release point.
        const int width = screen_extent_end(0, side, true);
        const int height = screen_extent_end(0, side, false);
        check.rectangle.left = page.x - width / 2;
        check.rectangle.top = page.y - height / 2;
        check.rectangle.right = check.rectangle.left + width;
        check.rectangle.bottom = check.rectangle.top + height;
        add_item(view, check, scroll_x, scroll_y);
        break;
    }
    case tool_text:
        lay_text(view, dc, scroll_x, scroll_y, page.x, page.y);
        break;
    case tool_sticky_note:
        lay_note(view, scroll_x, scroll_y, page.x, page.y);
        break;
    case tool_opaque_box:
    case tool_see_through_box: {
        rubber_box(dc, state.anchor, state.last);
        win::SetROP2(dc, win::R2_COPYPEN);
        AnnotationItem box;
        box.kind = annotation_tool() == tool_opaque_box ? 'O' : 'S';
        box.colour = colour;
        box.rectangle = {anchor.x, anchor.y, page.x, page.y};
        add_item(view, box, scroll_x, scroll_y);
        break;
    }
    default:
        break;
    }
    // Means that the gesture was handled, not that an item was stored: the results of lay_text and
    // lay_note are not passed on.
    return 1;
}

int ann_double_click(win::HWND view, int scroll_x, int scroll_y, int x, int y, int read_only)
{
    if (annotation_tool() != tool_hand)
        return 0;
    EditState& state = edit_state();
    // A copy of the item, so it stays usable after ann_remove or ann_replace changes the list.
    // Read-only views find only notes and the insertion sign, so the object dialog opens only when
    // editing.
    const std::optional<AnnotationItem> found = hit(x + scroll_x, y + scroll_y, !read_only);
    if (!found)
        return 0;
    // A view that only shows annotations selects nothing the Delete key could remove.
    if (!read_only)
        state.selected = found;
    const AnnotationItem& item = *found;
    // The dialogs receive just the page key, sequence and kind of the item.
    ann_t record = edit_page_key();
    record.ann_seq = item.ann_seq;
    record.ann_type = item.kind;
    switch (item.kind) {
    case 'C':
    case 'O':
    case 'S':
    case 'T':
    case 'U': {
        const int result = TasAnnotationInfo(view, record);
        if (result == 3) {
            ann_remove(item);
            // A deleted item must not stay selected, or the Delete key would send its sequence
            // once more.
            state.selected.reset();
        } else if (result == 1 || result == 2) {
            ann_replace(item_of_record(item, record));
        }
        break;
    }
    case 'N': {
        if (read_only) {
            TasAnnotationViewNote(view, record);
            break;
        }
        const int result = TasAnnotationNote(view, record);
        if (result == 3) {
            ann_remove(item);
            state.selected.reset();
        } else if (result == 1 || result == 2) {
            // A note's sign keeps its place and size whatever its text, so only the colour is
            // taken over.
            AnnotationItem changed = item;
            changed.colour = ann_idx2rgb(record.ann_color);
            ann_replace(changed);
        }
        break;
    }
    case 'I':
        TasAnnotationViewNote(view, record);
        return 1;
    default:
        return 1;
    }
    // Repaints the whole view, since a changed text or shape can cover a different area than
    // before.
    win::InvalidateRect(view, nullptr, win::FALSE);
    return 1;
}

int ann_key_down(win::HWND view, int key, int scroll_x, int scroll_y)
{
    EditState& state = edit_state();
    const auto pressed = static_cast<win::UINT>(key);
    // Needs a selected item with a sequence other than 0; other keys return 0 as not handled.
    if ((pressed != win::VK_BACK && pressed != win::VK_DELETE) || !state.selected || state.selected->ann_seq == 0)
        return 0;
    ann_t record = edit_page_key();
    record.ann_seq = state.selected->ann_seq;
    // The delete is sent only under the lock. Unlock follows whether or not the delete worked, and
    // its own result is ignored so that the delete's error is the one reported.
    ErrorWord error = api_send(KelGetServerKel(), SvrLock, {});
    if (error == 0) {
        error = api_send(KelGetServerKel(), SvrRecDelete, {annotation_edit_table_write, &record});
        api_send(KelGetServerKel(), SvrUnlock, {});
    }
    if (error) {
        TasErr(view, edit_source, line_delete, nullptr, error);
        // List and selection stay as they were, so the key can be pressed again.
        return 0;
    }
    // Comes before the reset, which would take away the rectangle needed here.
    invalidate_page_rect(view, widened(state.selected->rectangle), scroll_x, scroll_y);
    ann_remove(*state.selected);
    state.selected.reset();
    state.frame.reset();
    return 1;
}

void ann_edit_reset()
{
    // Drops selection, frame and both points at once, without erasing anything from the screen.
    edit_state() = EditState {};
}
