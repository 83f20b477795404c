// One annotation of the displayed page as the viewer holds it: its stored sequence, kind,
// shape, rectangle in pixels of the page as drawn, colour, text and point size.
#pragma once

#include "platform/win/types.h"

#include <cstdint>
#include <string>

struct AnnotationItem {
    std::int16_t ann_seq = 0; // 0 while not yet stored
    char kind = 0; // C, I, N, O, S, T, U
    int shape = 0; // checkmark shape index
    win::RECT rectangle;
    win::COLORREF colour = 0;
    std::string text; // text kinds only
    int point_size = 0; // text only
};
