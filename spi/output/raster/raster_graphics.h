// The drawing half of the emulated printer: bit and grey rows, single dots, rectangle fills
// with solid, shading, cross-hatch and user patterns, and PCL raster graphics (ESC*b#W rows
// in compression modes 0 to 3), all into the page raster. Also the effects of the commands
// that act only in the raster formats: cursor moves, the cursor stack, raster graphics and
// rectangle sizes.
//
//   pcl_state().area_fill = 10;
//   pcl_fill_rect("2");          // 10 % shading of the rectangle at the cursor
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

// Rows at the cursor's dot (row index ignored); the cursor moves to the next dot row.
// Bit rows set their 1-bits to the drawing value; grey rows copy every byte but 255.
void pcl_put_bit_row(int row, std::span<const std::uint8_t> bits);
void pcl_put_gray_row(int row, std::span<const std::uint8_t> pixels);
// One dot; ignored outside the raster.
void pcl_set_pixel(int column, int row, int value);
// Dots that a caller set in the raster itself, all within the box given (inclusive, on the
// page): marks the page not blank and the raster not empty, as pcl_set_pixel does for each
// dot, and widens the drawn-area box.
void pcl_dots_set(int first_row, int first_column, int last_row, int last_column);

// ESC*c#P with fill type t (5: the current pattern type).
int pcl_fill_rect(std::string_view value);
// The pattern of a fill type: 2 shading and 3 cross-hatch by id, 4 user pattern id, 1 white,
// others solid. Ids a type does not know keep the previous pattern.
void pcl_select_pattern(int type, int id);
// The selected pattern: 16 rows of 16 bits, most significant bit first.
const std::array<std::uint16_t, 16>& pcl_selected_pattern();
// One dot row of a rectangle from first to last (cut at the raster's edges).
void pcl_fill_span(int row, int first, int last, std::uint16_t pattern_row);

// ESC*b#W data: one row in the current compression mode, placed at the cursor.
void pcl_transfer_raster(std::span<const std::uint8_t> data);

// Cursor stack: 0 pushes, other values pop (ESC&f#S).
void pcl_push_pop(int operation);

// The box of dots drawn on the page (first > last while nothing is drawn).
struct PclDrawnBox {
    int first_row = 0;
    int first_column = 0;
    int last_row = -1;
    int last_column = -1;
};
const PclDrawnBox& pcl_drawn_box();
// Empty box for the current page geometry.
void pcl_drawn_box_reset();

// Values that ESC*r#F, #S, #T and ESC*v#N record without effect on drawing.
struct RasterRecorded {
    int presentation = 0;
    int width = 0;
    int height = 0;
    int source_transparency = 0;
};
const RasterRecorded& raster_recorded();

// Handlers of the rows that act only in the raster formats.
int pcl_cmd_column_position(std::string_view value); // ESC&a#C
int pcl_cmd_decipoint_x(std::string_view value); // ESC&a#H
int pcl_cmd_left_margin(std::string_view value); // ESC&a#L
int pcl_cmd_row_position(std::string_view value); // ESC&a#R
int pcl_cmd_decipoint_y(std::string_view value); // ESC&a#V
int pcl_cmd_push_pop(std::string_view value); // ESC&f#S
int pcl_cmd_compression(std::string_view value); // ESC*b#M
int pcl_cmd_raster_row(std::string_view value); // ESC*b#W (its data come through the byte stream)
int pcl_cmd_raster_skip(std::string_view value); // ESC*b#Y
int pcl_cmd_rect_width_decipoints(std::string_view value); // ESC*c#H
int pcl_cmd_rect_height_decipoints(std::string_view value); // ESC*c#V
int pcl_cmd_raster_start(std::string_view value); // ESC*r#A
int pcl_cmd_raster_presentation(std::string_view value); // ESC*r#F
int pcl_cmd_raster_width(std::string_view value); // ESC*r#S
int pcl_cmd_raster_height(std::string_view value); // ESC*r#T
int pcl_cmd_raster_resolution(std::string_view value); // ESC*t#R
int pcl_cmd_source_transparency(std::string_view value); // ESC*v#N

// Start of a job: the once-a-job notices may be logged again.
void raster_graphics_job_start();
// Program start state (tests).
void raster_graphics_reset();
