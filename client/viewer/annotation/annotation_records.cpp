/*
 * Builds viewer items from pixel records and writes an item's position and extent back into a
 * record. For a given kind, annotation_item_of and annotation_fields_of must agree on what each
 * rectangle edge means, so a change to one kind's layout belongs in both. Checkmarks and note
 * signs take their extent from screen_extent_end, which reads the resolution and drawing scale at
 * the time of the call. The notes functions stand apart and turn a record and its text into plain
 * lines.
 */
#include "client/viewer/annotation/annotation_records.h"

#include "api/core/services/dates.h"
#include "api/forms/render/text_wrap.h"
#include "client/viewer/annotation/annotation_units.h"
#include "client/viewer/raster/device_resolution.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

// The sizes repeat every three shapes, so shape 4 has side 24.
constexpr std::array<int, checkmark_shape_count> sides = {16, 24, 32, 16, 24, 32, 16, 24, 32};

// Page side bits of the page record's compression byte.
constexpr char side_front = 0x10;
constexpr char side_back = 0x20;

// Casting a double outside int's range is undefined, so both ends are held before the cast. NaN
// would fail both comparisons and reach the cast, hence its own test first.
int saturate(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value <= std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// Holds a value to the record's 16 bits: 40000 becomes 32767 instead of wrapping to -25536.
std::int16_t field(long value)
{
    return static_cast<std::int16_t>(std::clamp<long>(value, std::numeric_limits<std::int16_t>::min(),
        std::numeric_limits<std::int16_t>::max()));
}

bool black_when_monochrome(char kind)
{
    return kind == 'U' || kind == 'C' || kind == 'N' || kind == 'T' || kind == 'O';
}

} // namespace

int checkmark_shape_of(int shape)
{
    return shape >= 0 && shape < checkmark_shape_count ? shape : 0;
}

int checkmark_side(int shape)
{
    // The shape may come straight from a record, so it is held to the table before it is used as
    // an index.
    return sides[static_cast<std::size_t>(checkmark_shape_of(shape))];
}

int screen_extent_end(int start, int side, bool horizontal)
{
    const double ratio = horizontal ? device_xdpi() / screen_xdpi() : device_ydpi() / screen_ydpi();
    // With a resolution ratio of 2 and a scale of 1, start 100 and side 24 give 148. The start is
    // added before the truncation: -10 plus 4.5 gives -5, not -6.
    return saturate(start + side * ratio * get_draw_scale());
}

AnnotationItem annotation_item_of(const ann_t& record, std::string_view text, int origin_x,
    int origin_y, bool monochrome)
{
    AnnotationItem item;
    item.ann_seq = record.ann_seq;
    item.kind = record.ann_type;
    item.colour = ann_idx2rgb(record.ann_color);
    if (monochrome && black_when_monochrome(item.kind) && record.ann_color != 0)
        item.colour = 0;
    const int x = record.ann_x + origin_x;
    const int y = record.ann_y + origin_y;
    win::RECT& r = item.rectangle;
    switch (item.kind) {
    case 'C':
        item.shape = checkmark_shape_of(record.ann_code1);
        r = {x, y, screen_extent_end(x, checkmark_side(item.shape), true),
            screen_extent_end(y, checkmark_side(item.shape), false)};
        break;
    case 'N':
        r = {x, y, screen_extent_end(x, note_sign_size, true), screen_extent_end(y, note_sign_size, false)};
        break;
    case 'O':
    case 'S':
        // Here the two codes are width and height: x 100 with code 50 ends at 150.
        r = {x, y, x + record.ann_code1, y + record.ann_code2};
        break;
    case 'T':
        item.point_size = record.ann_code1;
        // Only the baseline's start is known before the text is measured. save_annotation
        // recognises this state by the right edge being 0.
        r = {x, 0, 0, y};
        break;
    case 'U': {
        const int end_x = record.ann_code1 + origin_x;
        // Here the first code is the end's x, not a width. The extra pixel above and below gives a
        // flat line some height: y 200 becomes 199 to 201, which save_annotation does not refuse
        // as empty.
        r = {std::min(x, end_x), y - 1, std::max(x, end_x), record.ann_code2 + origin_y + 1};
        break;
    }
    case 'I':
        r = {origin_x, origin_y, 150 + origin_x, 40 + origin_y};
        break;
    default:
        break;
    }
    // The text of an 'N' record is not kept in its item, so an empty text there does not mean that
    // none is stored.
    if (item.kind == 'T' || item.kind == 'I')
        item.text = std::string(text);
    return item;
}

void annotation_fields_of(const AnnotationItem& item, ann_t& record)
{
    const win::RECT& r = item.rectangle;
    record.ann_x = field(r.left);
    // A text is placed by its baseline, the bottom edge. A line gets back the pixel that
    // annotation_item_of added above it.
    record.ann_y = field(item.kind == 'T' ? r.bottom : item.kind == 'U' ? static_cast<long>(r.top) + 1 : r.top);
    switch (item.kind) {
    case 'C':
        // Only the shape is stored; the rectangle's size is worked out again at the next load.
        record.ann_code1 = field(item.shape);
        break;
    case 'O':
    case 'S':
        record.ann_code1 = field(static_cast<long>(r.right) - r.left);
        record.ann_code2 = field(static_cast<long>(r.bottom) - r.top);
        break;
    case 'T':
        record.ann_code1 = field(item.point_size);
        break;
    case 'U':
        // Lines are horizontal: the end keeps the start's height.
        record.ann_code1 = field(r.right);
        record.ann_code2 = field(static_cast<long>(r.top) + 1);
        break;
    default:
        break;
    }
}

int notes_wrap_width(std::string_view pitch)
{
    // The pitch must match exactly; another spelling, such as "10cpi", gets the 136 columns of the
    // last case.
    if (pitch == "10 cpi")
        return 8 * 10;
    if (pitch == "12 cpi")
        return 8 * 12;
    return 8 * 17;
}

std::string annotation_note_lines(const ann_t& record, const image_t& page, std::string_view text,
    std::string_view prefix, int number, int width)
{
    std::string out(prefix);
    // Document X1 with sequence 2, page 5, front side and number 3 reads "Sticky Note 3 for Doc ID
    // X1.2 Page 5 (Front)". A sequence of 0 is left out together with its dot.
    out += number > 0 ? "Sticky Note " + std::to_string(number) : std::string("Insertion Note");
    out += " for Doc ID ";
    out += record.ann_docid.view();
    if (record.ann_docseq != 0)
        out += "." + std::to_string(record.ann_docseq);
    out += " Page " + std::to_string(record.ann_page);
    if (page.image_comp & side_front)
        out += " (Front)";
    else if (page.image_comp & side_back)
        out += " (Back)";
    out += "  Created by ";
    out += record.ann_cuserid.view();
    out += " " + KelDateToStr(record.ann_date, "MM/DD/YYYY");
    out += " " + KelTimeToStr(record.ann_time, "HH:MM");
    out += "\r\n";
    std::string line;
    // The first call hands over the text, the later ones pass nullopt to go on with it. A nonzero
    // result ends the note, and the line of that call is not written.
    for (ErrorWord word = KelWrap(line, text, width); word == 0; word = KelWrap(line, std::nullopt, width))
        out += line + "\r\n";
    return out;
}
