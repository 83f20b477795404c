// The renderer's state inside a form object: the text settings that drawing and text metrics
// read, the page counters that the expression functions report, the direction of text, the
// titles and the generated anchor. Page start, band start and the document start reset parts
// of it.
#pragma once

#include "api/forms/form_command.h"

#include <cstdint>
#include <string>

// The current font settings; page and band start restore these defaults.
struct TextSettings {
    double characters_per_inch = 10;
    double point_size = 12;
    char style = 'r';
    char weight = 'm';
    std::string symbol_set = "Roman-8"; // up to 31 characters
    std::string typeface = "courier"; // up to 31 characters
};

// The page counters of a render.
struct RenderCounters {
    std::int32_t page_in_document = 0;
    std::int32_t pages_in_document = 0;
    std::int32_t batch_page = 0;
    std::int32_t batch_document = 0;
    std::int32_t physical_page = 0;
    std::int32_t physical_pages = 0;
    std::int32_t simplex_page = 0;
    std::int32_t simplex_pages = 0;
    std::int32_t insert_page = 0;
    std::int32_t insert_pages = 0;
    std::int32_t insert_number = 0;
    std::int32_t page_layout = 0;
    std::int32_t column = 0;
    std::int32_t detail_position = 0;
    // Odd while the next drawing goes on the back side of a sheet.
    std::int32_t side_counter = 0;
};

struct RenderState {
    RenderCounters counters;
    TextSettings text;
    // Cosine and sine of the text angle.
    double text_cos = 1.0;
    double text_sin = 0.0;
    // Set at each document start until its first page has started.
    bool first_page = false;
    // Set while header bands are repeated at the top of a new page.
    bool autorepeat = false;
    // The last evaluated ply title and all titles of the render, joined by single blanks.
    std::string page_title;
    std::string title_list;
    // The anchor command generated for a band.
    OwnedCommand pending_anchor;
};
