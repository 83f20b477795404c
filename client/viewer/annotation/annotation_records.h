// Turning stored annotation records into what the viewer holds and writes: the in-memory
// item of a record from the server (rectangle by kind, colour, shape held to the table),
// the record fields of an item, and the notes file's lines of one note. Pure functions of
// their inputs and the current device resolution and drawing scale, so that whatever a
// server sends can be checked on its own.
//
//   AnnotationItem item = annotation_item_of(record, text, 0, 0, false);
#pragma once

#include "api/core/wire/static_records.h"
#include "client/viewer/display/annotation_item.h"

#include <string>
#include <string_view>

// Checkmark shapes and the note sign.
inline constexpr int checkmark_shape_count = 9;
inline constexpr int note_sign_size = 64;

// The shape's side in screen pixels at 100 % (16, 24 or 32); shapes outside 0..8 count as 0.
int checkmark_side(int shape);
// A shape outside 0..8 becomes 0.
int checkmark_shape_of(int shape);
// A side in screen pixels as device pixels at the current resolution and drawing scale,
// added to the start and truncated.
int screen_extent_end(int start, int side, bool horizontal);

// The item of a record already converted to pixels, shifted by the origin; monochrome draws
// every kind but see-through boxes in black unless their colour is white.
AnnotationItem annotation_item_of(const ann_t& record, std::string_view text, int origin_x,
    int origin_y, bool monochrome);

// Position and extent fields of the record (pixels) from an item whose rectangle is
// normalised.
void annotation_fields_of(const AnnotationItem& item, ann_t& record);

// The wrap width of the notes file for a printer pitch ("10 cpi", "12 cpi", other).
int notes_wrap_width(std::string_view pitch);
// One note as the notes file holds it: the heading (sticky notes numbered from 1, an
// insertion note with number 0) and the text wrapped at the width, CRLF line ends.
std::string annotation_note_lines(const ann_t& record, const image_t& page, std::string_view text,
    std::string_view prefix, int number, int width);
