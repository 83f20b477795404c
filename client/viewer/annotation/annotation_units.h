// The annotation vocabulary and units: kind letters, the eight annotation colours, and the
// conversion of an annotation record between pixels of the page as drawn (at the current
// device resolution and drawing scale) and the thousandths of an inch it is stored in.
//
//   ann_to_mils(record);   // before the record goes to the server
#pragma once

#include "api/core/wire/static_records.h"
#include "platform/win/types.h"

// Kind letters of ann_type.
enum AnnotationType : char {
    ann_checkmark = 'C',
    ann_insertion_note = 'I',
    ann_sticky_note = 'N',
    ann_opaque_box = 'O',
    ann_see_through_box = 'S',
    ann_text = 'T',
    ann_line = 'U',
};

// Colour indexes of ann_color: 0 white, 1 black, 2 red, 3 green, 4 blue, 5 yellow, 6 cyan,
// 7 magenta.
using AnnColor = int;

// The index's colour; black for any other index.
win::COLORREF ann_idx2rgb(AnnColor index);
// The colour's index; 1 (black) for any other colour.
AnnColor ann_rgb2idx(win::COLORREF colour);

// Position (and, for boxes and lines, extent or end) from pixels to thousandths of an inch
// and back; values beyond the 16-bit fields saturate. 1.
int ann_to_mils(ann_t& record);
int ann_from_mils(ann_t& record);
