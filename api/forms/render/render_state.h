// The renderer's state inside a form object: the text settings that drawing and text metrics
// read, the page counters that the expression functions report, the direction of text, the
// titles and the generated anchor. Page start, band start and the document start reset parts
// of it.
#pragma once

#include "api/forms/definition/form_command.h"

#include <array>
#include <cstdint>
#include <string>

struct BreakGroup;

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

// Where the objects of one drawing context (a band, or the page outside bands) stand in the
// cells of a row: the row they describe and, per cell column 0-9, the bottom of the previous
// row and of the current one (down positions in thousandths of an inch).
inline constexpr int cell_column_count = 10;
struct ColumnState {
    std::int32_t row = 0;
    std::array<std::int32_t, cell_column_count> previous_bottoms {};
    std::array<std::int32_t, cell_column_count> current_bottoms {};

    void reset(std::int32_t value)
    {
        row = 0;
        previous_bottoms.fill(value);
        current_bottoms.fill(value);
    }
};

// The drawing state of the object step: position, line and character spacing, cell, repeat
// grid, paper and duplex settings, open conditions and the anchor waiting for its object.
// Lengths are thousandths of an inch.
struct DrawingState {
    std::int32_t down = 0;
    std::int32_t across = 0;
    // While set, the next drawn object is preceded by a generated move.
    bool position_changed = false;
    double lines_per_inch = 6;
    // The part of a text line's height above its position.
    double alignment = 0.75;
    // When not 0, texts are drawn one character at a time this far apart.
    std::int32_t separation = 0;
    std::int32_t cell_row = 0;
    std::int32_t cell_column = 0;
    std::int32_t cell_span = 1;
    std::int32_t repeat_down = 1;
    std::int32_t repeat_across = 1;
    std::int32_t step_down = 0;
    std::int32_t step_across = 0;
    bool landscape = false;
    // 0 off, 1 long, 2 short, 3 reverse long, 4 reverse short.
    std::int32_t duplex = 0;
    std::int32_t binding_down = 0;
    std::int32_t binding_across = 0;
    std::int32_t paper_source_hash = 0;
    std::int32_t paper_size_hash = 0;
    // One bit per open condition, bit 0 the innermost; a set bit is a false branch.
    std::uint32_t condition_word = 0;
    std::int32_t condition_depth = 0;
    // The band the pending anchor belongs to (null: outside bands) and how many objects
    // that band still places before the anchor goes out.
    const BreakGroup* anchor_band = nullptr;
    std::int32_t anchor_countdown = 0;
};

// The detail area of the page and how far the bands have filled it.
struct DetailArea {
    std::int32_t start = 0;
    std::int32_t height = 0;
    // Where the next band goes.
    std::int32_t fill_level = 0;
    // Top of the current row of columns.
    std::int32_t row_top = 0;
    // Bottom of a block filled column by column; 0 when none.
    std::int32_t block_bottom = 0;
    std::int32_t bands_on_page = 0;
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
    DrawingState drawing;
    DetailArea detail;
    // The column state of drawing outside bands.
    ColumnState columns;
    bool page_start_pending = true;
    // Stream offset of the page being drawn from form-language data.
    long page_offset = 0;
};
