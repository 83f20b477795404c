// Painting the active page's annotations on a device context: checkmarks and note signs as
// monochrome bitmaps stretched onto the page, boxes, lines and text, and the insertion-note
// sign on the view. The drawing resources are drawn anew here: each design is a bit pattern
// with the leftmost pixel in the low bit and 1 for ink, turned once into the form the
// drawing layer's one-bit bitmaps take (leftmost pixel in the high bit, 0 for ink).
#include "client/viewer/annotation/annotation.h"

#include "base/env_overlay.h"
#include "base/profile.h"
#include "client/viewer/annotation/annotation_records.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/win/gdi/gdi.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// A one-bit design: rows padded to 16 bits, leftmost pixel in the low bit, 1 = ink.
class Design {
public:
    // Rows take whole 16-bit words, as CreateBitmap expects: a width of 8 gives 2 bytes, 20 gives
    // 4. The row length is a member declared before the bits, so it is ready when their size is
    // computed. All bits start at 0, without ink.
    Design(int width, int height)
        : width_(width)
        , height_(height)
        , row_((width + 15) / 16 * 2)
        , bits_(static_cast<std::size_t>(row_ * height))
    {
    }
    void ink(int x, int y)
    {
        // Points outside are dropped, so a stroke's pen may reach past the edge.
        if (x < 0 || y < 0 || x >= width_ || y >= height_)
            return;
        // With rows of 4 bytes, the point (10, 1) is bit 2 of byte 5.
        bits_[static_cast<std::size_t>(y * row_ + x / 8)] |= static_cast<std::uint8_t>(1u << (x % 8));
    }
    // A square pen of the given width along the segment.
    void stroke(double x0, double y0, double x1, double y1, int pen)
    {
        // Two steps for each pixel of the longer direction leave no gaps; the added 1 keeps the
        // division below valid for a segment without length. From (0, 0) to (10, 4) this makes 21
        // steps.
        const int steps = static_cast<int>(std::max(std::abs(x1 - x0), std::abs(y1 - y0)) * 2) + 1;
        for (int i = 0; i <= steps; ++i) {
            const double t = static_cast<double>(i) / steps;
            // Half the pen is taken off so that the square is centred on the segment.
            const int cx = static_cast<int>(std::lround(x0 + (x1 - x0) * t - pen / 2.0));
            const int cy = static_cast<int>(std::lround(y0 + (y1 - y0) * t - pen / 2.0));
            for (int dy = 0; dy < pen; ++dy)
                for (int dx = 0; dx < pen; ++dx)
                    ink(cx + dx, cy + dy);
        }
    }
    // The bitmap of the design in the drawing layer's form.
    win::HBITMAP bitmap() const
    {
        // Works on a copy, so the design itself stays unchanged. A byte 0x01, ink at the far left,
        // is reversed to 0x80 and inverted to 0x7F. The caller owns the bitmap and has to delete
        // it.
        std::vector<std::uint8_t> bits(bits_.size());
        std::transform(bits_.begin(), bits_.end(), bits.begin(),
            [](std::uint8_t byte) { return static_cast<std::uint8_t>(255 - reverse_bits(byte)); });
        return win::CreateBitmap(width_, height_, 1, 1, bits.data());
    }

private:
    int width_;
    int height_;
    int row_;
    std::vector<std::uint8_t> bits_;
};

// The order is fixed: init_annotation casts a shape number divided by 3 to this type.
enum class Mark { tick, left_arrow, right_arrow };

Design checkmark_design(Mark mark, int side)
{
    Design design(side, side);
    const double s = side;
    // The pen grows with the mark but never below 2 pixels: side 32 gives 4, side 10 gives 2.
    const int pen = std::max(2, side / 8);
    switch (mark) {
    case Mark::tick:
        // Points are fractions of the side, so one drawing serves all sizes. At side 32 the tick
        // runs from (4.8, 17.6) down to (12.8, 25.6) and up to (27.2, 6.4).
        design.stroke(s * 0.15, s * 0.55, s * 0.4, s * 0.8, pen);
        design.stroke(s * 0.4, s * 0.8, s * 0.85, s * 0.2, pen);
        break;
    case Mark::left_arrow:
        // A shaft, then two barbs that both start from the tip.
        design.stroke(s * 0.15, s * 0.5, s * 0.85, s * 0.5, pen);
        design.stroke(s * 0.15, s * 0.5, s * 0.45, s * 0.2, pen);
        design.stroke(s * 0.15, s * 0.5, s * 0.45, s * 0.8, pen);
        break;
    case Mark::right_arrow:
        design.stroke(s * 0.15, s * 0.5, s * 0.85, s * 0.5, pen);
        design.stroke(s * 0.85, s * 0.5, s * 0.55, s * 0.2, pen);
        design.stroke(s * 0.85, s * 0.5, s * 0.55, s * 0.8, pen);
        break;
    }
    return design;
}

// A frame 4 pixels wide round a large letter N.
Design note_design()
{
    Design design(note_sign_size, note_sign_size);
    for (int y = 0; y < note_sign_size; ++y)
        for (int x = 0; x < note_sign_size; ++x)
            if (x < 4 || y < 4 || x >= note_sign_size - 4 || y >= note_sign_size - 4)
                design.ink(x, y);
    // Two uprights and the diagonal between them. These coordinates are fixed and do not follow
    // note_sign_size, so changing that size means redrawing the letter.
    design.stroke(18, 14, 18, 50, 6);
    design.stroke(46, 14, 46, 50, 6);
    design.stroke(18, 14, 46, 50, 6);
    return design;
}

// Drawing resources shared by all painting calls. The bitmaps live from init_annotation to
// free_annotation; the font is replaced whenever another size is needed.
struct PaintState {
    const AnnotationHooks* hooks = nullptr;
    win::HBITMAP pattern = nullptr;
    std::array<win::HBITMAP, checkmark_shape_count> checkmarks {};
    win::HBITMAP note = nullptr;
    win::HFONT font = nullptr;
    // Point size the cached font was made for; 0 when there is none.
    int font_points = 0;
    bool annotation_mode = false;
};

PaintState& paint_state()
{
    static PaintState state;
    return state;
}

// Clears the caller's handle too, so a second call does nothing and init_annotation sees that the
// bitmap must be made again.
void delete_bitmap(win::HBITMAP& bitmap)
{
    if (bitmap)
        win::DeleteObject(bitmap);
    bitmap = nullptr;
}

// The one-bit design stretched into the rectangle: ink takes the colour, the rest leaves
// the page as it is.
int draw_design(win::HDC dc, win::HBITMAP design, const win::RECT& r, win::COLORREF colour)
{
    win::BITMAP shape {};
    // A missing bitmap or memory context draws nothing, yet the result is still 1.
    if (!design || !win::GetObject(design, &shape))
        return 1;
    const win::HDC memory = win::CreateCompatibleDC(dc);
    if (!memory)
        return 1;
    const win::HBITMAP previous = win::SelectObject(memory, design);
    // When a one-bit bitmap is copied to a colour context, 0 bits take the text colour and 1 bits
    // the background colour. Ink becomes the item's colour, the rest white, and SRCAND with white
    // leaves the page as it was.
    const win::COLORREF text = win::SetTextColor(dc, colour);
    const win::COLORREF background = win::SetBkColor(dc, 0xFFFFFF);
    const int mode = win::SetBkMode(dc, win::TRANSPARENT);
    // When shrinking, this mode combines dropped rows and columns with AND, so thin ink, stored as
    // 0, does not vanish.
    const int stretch = win::SetStretchBltMode(dc, win::BLACKONWHITE);
    win::StretchBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, memory, 0, 0, shape.bmWidth,
        shape.bmHeight, win::SRCAND);
    win::SetStretchBltMode(dc, stretch);
    win::SetBkMode(dc, mode);
    win::SetBkColor(dc, background);
    win::SetTextColor(dc, text);
    // The shared bitmap must be released from the memory context, because it can be selected into
    // only one context at a time.
    win::SelectObject(memory, previous);
    win::DeleteDC(memory);
    return 1;
}

win::RECT shifted(const win::RECT& r, int dx, int dy)
{
    // Subtracts, unlike moved in the editing code: page to window with the scroll position, window
    // to page with its negative.
    return {r.left - dx, r.top - dy, r.right - dx, r.bottom - dy};
}

bool meets(const win::RECT& a, const win::RECT& b)
{
    // Touching edges count as meeting, so an item flush with the update area is painted rather
    // than missed.
    return a.left <= b.right && b.left <= a.right && a.top <= b.bottom && b.top <= a.bottom;
}

void paint_box(win::HDC dc, const win::RECT& r, win::COLORREF colour, bool see_through)
{
    const win::HBRUSH brush = win::CreateSolidBrush(colour);
    if (!see_through) {
        win::FillRect(dc, &r, brush);
        win::DeleteObject(brush);
        return;
    }
    // The brush is combined with the page by AND: yellow over white shows yellow, while black
    // print under it stays black.
    const int mix = win::SetROP2(dc, win::R2_MASKPEN);
    const win::HPEN pen = win::SelectObject(dc, win::GetStockPen(win::NULL_PEN));
    const win::HBRUSH previous = win::SelectObject(dc, brush);
    // Without an outline the figure leaves out its right and bottom edge.
    win::Rectangle(dc, r.left, r.top, r.right + 1, r.bottom + 1);
    win::SelectObject(dc, previous);
    win::SelectObject(dc, pen);
    win::SetROP2(dc, mix);
    win::DeleteObject(brush);
}

void paint_line(win::HDC dc, const win::RECT& r, win::COLORREF colour)
{
    const win::HPEN pen = win::CreatePen(win::PS_SOLID, 2, colour);
    const win::HPEN previous = win::SelectObject(dc, pen);
    const int mix = win::SetROP2(dc, win::R2_COPYPEN);
    // A line laid by the editor is 2 high, so top + 1 and bottom - 1 are the same height, that of
    // the original click.
    win::MoveToEx(dc, r.left, r.top + 1, nullptr);
    win::LineTo(dc, r.right, r.bottom - 1);
    win::SetROP2(dc, mix);
    win::SelectObject(dc, previous);
    win::DeleteObject(pen);
}

// The item is passed by reference because painting may fill in its point size and its measured
// rectangle.
void paint_text(win::HDC dc, AnnotationItem& item, int scroll_x, int scroll_y)
{
    if (item.text.empty())
        return;
    PaintState& state = paint_state();
    const int mix = win::SetROP2(dc, win::R2_COPYPEN);
    const win::DWORD mapper = win::SetMapperFlags(dc, 1);
    const int mode = win::SetBkMode(dc, win::TRANSPARENT);
    const win::COLORREF text = win::SetTextColor(dc, item.colour);
    // The rectangle's bottom left corner is the start of the baseline, so the text is drawn from
    // there.
    const win::UINT align = win::SetTextAlign(dc, win::TA_LEFT | win::TA_BASELINE);
    // This has to happen before the font is selected below, since making a new font deletes the
    // old one. A size under 1 always goes there to be replaced by the default.
    if (!state.font || state.font_points != item.point_size || item.point_size < 1)
        ann_make_font(item.point_size);
    // Right 0 marks a text not measured yet. Later repaints reuse the result.
    if (item.rectangle.right == 0)
        ann_measure_text(dc, item);
    const win::HFONT previous = win::SelectObject(dc, state.font);
    win::TextOut(dc, item.rectangle.left - scroll_x, item.rectangle.bottom - scroll_y, item.text);
    win::SelectObject(dc, previous);
    win::SetTextAlign(dc, align);
    win::SetTextColor(dc, text);
    win::SetBkMode(dc, mode);
    win::SetMapperFlags(dc, mapper);
    win::SetROP2(dc, mix);
}

void paint_insertion_sign(win::HDC dc, int scroll_x, int scroll_y)
{
    const win::COLORREF grey = win::RGB(128, 128, 128);
    const win::COLORREF text = win::SetTextColor(dc, grey);
    const int mode = win::SetBkMode(dc, win::TRANSPARENT);
    // Positions are relative to the page's top left corner, so the sign scrolls away with the
    // page.
    win::TextOut(dc, 5 - scroll_x, 5 - scroll_y, "Double click here for");
    win::TextOut(dc, 5 - scroll_x, 20 - scroll_y, "Insertion Note");
    win::SetBkMode(dc, mode);
    win::SetTextColor(dc, text);
    const win::HPEN pen = win::CreatePen(win::PS_SOLID, 3, grey);
    const win::HPEN previous = win::SelectObject(dc, pen);
    // The first point is repeated at the end to close the 150 by 40 frame, as Polyline does not
    // close it.
    const win::POINT outline[] = {{-scroll_x, -scroll_y}, {150 - scroll_x, -scroll_y},
        {150 - scroll_x, 40 - scroll_y}, {-scroll_x, 40 - scroll_y}, {-scroll_x, -scroll_y}};
    win::Polyline(dc, outline, 5);
    win::SelectObject(dc, previous);
    win::DeleteObject(pen);
}

} // namespace

int TasRegisterAnnotation(const AnnotationHooks* hooks)
{
    // Only the pointer is kept, so the hooks must live as long as they are registered.
    paint_state().hooks = hooks;
    return 1;
}

const AnnotationHooks* registered_annotation_hooks()
{
    return paint_state().hooks;
}

win::HBITMAP annotation_pattern()
{
    // Null until init_annotation has run and again after free_annotation; the caller must not
    // delete it.
    return paint_state().pattern;
}

void set_annotation_mode(bool on)
{
    // Changes only the flag, without a repaint; ann_paint_cb reads it to leave out the insertion
    // sign while editing.
    paint_state().annotation_mode = on;
}

int init_annotation()
{
    // Static because its address is registered and used long after this call returns.
    static const AnnotationHooks hooks = [] {
        AnnotationHooks h;
        h.button_down = &ann_button_down;
        h.mouse_move = &ann_mouse_move;
        h.button_up = &ann_button_up;
        h.double_click = &ann_double_click;
        h.key_down = &ann_key_down;
        h.paint = &ann_paint_cb;
        return h;
    }();
    TasRegisterAnnotation(&hooks);
    PaintState& state = paint_state();
    // Each bitmap is made only when missing, so repeated calls neither leak nor redraw.
    if (!state.pattern) {
        Design pattern(8, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                if ((x + y) % 2 == 0)
                    pattern.ink(x, y);
        state.pattern = pattern.bitmap();
    }
    for (int shape = 0; shape < checkmark_shape_count; ++shape) {
        if (!state.checkmarks[static_cast<std::size_t>(shape)])
            state.checkmarks[static_cast<std::size_t>(shape)]
                = checkmark_design(static_cast<Mark>(shape / 3), checkmark_side(shape)).bitmap();
    }
    if (!state.note)
        state.note = note_design().bitmap();
    return 1;
}

int free_annotation()
{
    // The hooks stay registered; init_annotation can build the bitmaps again afterwards.
    PaintState& state = paint_state();
    delete_bitmap(state.pattern);
    for (win::HBITMAP& bitmap : state.checkmarks)
        delete_bitmap(bitmap);
    delete_bitmap(state.note);
    new_annotation();
    return 1;
}

win::HFONT ann_make_font(int& point_size)
{
    PaintState& state = paint_state();
    // The default of 14 is written back to the caller, so the item and the cached font agree on
    // the size from then on.
    if (point_size < 1)
        point_size = 14;
    ann_free_font();
    std::string face;
    const auto settings = zun_getenv("INIFILE");
    // Without the settings file the face name stays empty, and the font is chosen by the roman
    // family and the other attributes.
    if (settings)
        KelGetPrivateProfileString("COLD Font", "VariableSerif", "", face, 32, settings->c_str(), 0);
    // Points to device pixels, at 72 points to the inch: 14 points at 96 dpi and scale 1 give
    // 18.67, cut to -18. The minus sign asks for character height, not cell height.
    const int height = -static_cast<int>(point_size * device_ydpi() * get_draw_scale() / 72.0);
    state.font = win::CreateFont(height, 0, 0, 0, 700, 0, 0, 0, win::ANSI_CHARSET, 0, 0, win::PROOF_QUALITY,
        win::VARIABLE_PITCH | win::FF_ROMAN, face.c_str());
    // The cache is recognised by point size alone. A new resolution or drawing scale takes effect
    // for the same size only after ann_free_font. The state owns the font, so callers must not
    // delete the result.
    state.font_points = point_size;
    return state.font;
}

void ann_measure_text(win::HDC dc, AnnotationItem& item)
{
    PaintState& state = paint_state();
    if (!state.font || state.font_points != item.point_size || item.point_size < 1)
        ann_make_font(item.point_size);
    const win::HFONT previous = win::SelectObject(dc, state.font);
    win::SIZE extent {};
    win::GetTextExtentPoint32(dc, item.text, &extent);
    win::SelectObject(dc, previous);
    // Left and bottom stay put; the rectangle grows upwards and to the right from them.
    item.rectangle.top = item.rectangle.bottom - extent.cy;
    item.rectangle.right = item.rectangle.left + extent.cx;
}

void ann_free_font()
{
    PaintState& state = paint_state();
    if (state.font)
        win::DeleteObject(state.font);
    state.font = nullptr;
    // No item passes the size check with 0, so the next text makes a new font.
    state.font_points = 0;
}

int TasAnnDrawOldCheckmark(win::HDC dc, int scroll_x, int scroll_y, const AnnotationItem& item)
{
    // The shape is put through checkmark_shape_of before it serves as an index into the bitmaps.
    const auto shape = static_cast<std::size_t>(checkmark_shape_of(item.shape));
    return draw_design(dc, paint_state().checkmarks[shape], shifted(item.rectangle, scroll_x, scroll_y), item.colour);
}

int TasAnnDrawOldNote(win::HDC dc, int scroll_x, int scroll_y, const AnnotationItem& item)
{
    return draw_design(dc, paint_state().note, shifted(item.rectangle, scroll_x, scroll_y), item.colour);
}

int ann_paint_cb(win::HWND window, win::HDC dc, int scroll_x, int scroll_y, const win::RECT& update,
    int first, int last, int)
{
    // The repaint erases the selection frame.
    ann_forget_frame();
    PageState* state = active_page_state();
    if (!state || !dc)
        return 0;
    auto& items = state->annotations;
    const int count = static_cast<int>(items.size());
    // The update area is brought into page coordinates once, so items can be tested without
    // shifting each of them.
    const win::RECT area = shifted(update, -scroll_x, -scroll_y);
    // Bounds outside the list mean the whole list: with 5 items, first -1 and last -1 become 0 and
    // 4. An empty list gives 0 and -1, and the loop does not run.
    if (first < 0 || first >= count)
        first = 0;
    if (last < first || last > count - 1)
        last = count - 1;
    // True only for a window on a display device, which keeps the insertion sign off printed
    // pages.
    const bool view = window && win::GetDeviceCaps(dc, win::TECHNOLOGY) == win::DT_RASDISPLAY;
    // Painted in list order, so later items lie over earlier ones.
    for (int i = first; i <= last; ++i) {
        AnnotationItem& item = items[static_cast<std::size_t>(i)];
        // An unmeasured text has no usable rectangle yet, so it skips the area test and goes to
        // paint_text, which measures it. The insertion sign skips the test too.
        const bool unmeasured = item.kind == 'T' && item.rectangle.right == 0;
        if (item.kind != 'I' && !unmeasured && !meets(item.rectangle, area))
            continue;
        const win::RECT r = shifted(item.rectangle, scroll_x, scroll_y);
        switch (item.kind) {
        case 'C':
            // These drawing calls take off the scroll position themselves, so they get the item
            // and not the shifted rectangle.
            TasAnnDrawOldCheckmark(dc, scroll_x, scroll_y, item);
            break;
        case 'N':
            TasAnnDrawOldNote(dc, scroll_x, scroll_y, item);
            break;
        case 'O':
            paint_box(dc, r, item.colour, false);
            break;
        case 'S':
            paint_box(dc, r, item.colour, true);
            break;
        case 'U':
            paint_line(dc, r, item.colour);
            break;
        case 'T':
            paint_text(dc, item, scroll_x, scroll_y);
            break;
        case 'I':
            if (view && !paint_state().annotation_mode)
                paint_insertion_sign(dc, scroll_x, scroll_y);
            break;
        default:
            break;
        }
    }
    return 1;
}
