// The page layout of the run: where the printable area lies on the sheet, the n-up grid, the
// page-format lock mask, the two-sided state and the page scale. One record per program,
// shared by the form back end, the page-record printer and the printer model.
#pragma once

struct PageLayout {
    int top_offset = 0; // 1/7200 inch: corner of the printable area on the sheet
    int left_offset = 0;
    int printable_height = 0; // device dots
    int printable_width = 0;
    int vertical_resolution = 300; // dots per inch of the current paper set-up
    int horizontal_resolution = 300;
    int scale_mode = 0; // 0 none, 1 shrink, 2 resize, 3 stretch
    int rows = 1; // n-up grid
    int columns = 1;
    int row_index = 0;
    int column_index = 0;
    int caption_line_count = 0; // 0 = no caption band, else caption lines + 1
    int zone_top = 0; // print zone origin, 1/7200 inch
    int zone_left = 0;
    int zone_height = 0; // print zone size, dots
    int zone_width = 0;
    int zone_flag = 0;
    // 1 duplex, 2 orientation, 4 paper size, 8 paper source, 16 paper bin taken from the
    // sheaf; 32: a sheet end advances the n-up cell.
    int lock_mask = 0;
    int page_empty = 1; // 1 after a sheet was put out or a reset; 0 once anything was drawn
    int two_sided_mode = 0; // 0 auto, 1 front, 2 both, 3 binding
    int sides_put_out = 0; // even: the next side is a front side
    int binding_break = 0;
    int image_only = 0;
    double page_scale_x = 1.0;
    double page_scale_y = 1.0;
};

PageLayout& page_layout();
// Back to the start of a run.
void page_layout_reset();
