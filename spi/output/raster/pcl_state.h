// The emulated PCL5 printer: its state, the command table that names every command by its
// handler, the paper table and page set-up, reset, home and page end. In PCL5 output the
// form back end writes each command and runs the handlers that keep this state a mirror of
// the printer; in every other output format the handlers alone run and draw the page.
//
//   pcl_reset();
//   pcl_find_command(&pcl_cmd_page_size)   // the row that spells ESC&l<n>A
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Font change bits: what the form back end has to send again in its next HP-GL/2 label.
enum PclChange : int {
    pcl_change_alignment = 0x1,
    pcl_change_direction = 0x2,
    pcl_change_height = 0x4,
    pcl_change_pitch = 0x8,
    pcl_change_shade = 0x10,
    pcl_change_spacing = 0x20,
    pcl_change_weight = 0x40,
    pcl_change_style = 0x80,
    pcl_change_symbol_set = 0x100,
    pcl_change_typeface = 0x200,
    pcl_change_frame = 0x400,
    pcl_change_duplex = 0x800,
    pcl_change_orientation = 0x1000,
    pcl_change_page_size = 0x2000,
    pcl_change_paper_source = 0x4000,
    pcl_change_output_bin = 0x8000,
};

struct PclRgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

struct PclState {
    int duplex = 0;
    int orientation = 0; // 0 portrait, 1 landscape, 2 reverse portrait, 3 reverse landscape
    int paper_size = 2; // PCL size code, or a packed custom size (65536 or more)
    int paper_source = 0;
    int output_bin = 1;
    int vmi = 1200; // line spacing, 1/7200 inch
    int hmi = 720; // column spacing, 1/7200 inch
    int top_margin = 3600;
    int text_length = 60;
    int left_margin = 0;
    int symbol_set = 227;
    int spacing = 0; // 0 fixed, 1 proportional
    int pitch = 720; // 1/7200 inch a character
    int height = 1200; // 1/7200 inch
    int style = 0;
    int stroke_weight = 0;
    int typeface = 3;
    std::string font_name {"courier"}; // at most 39 characters
    std::string font_file; // at most 255 characters; empty: printer fonts
    int raster_resolution = 75;
    int compression = 0;
    int raster_active = 0;
    int pattern_type = 0;
    int pattern_transparency = 0;
    std::array<std::array<std::uint16_t, 16>, 16> user_patterns {};
    int drawing_value = 0;
    int component_a = 0;
    int component_b = 0;
    int component_c = 0;
    std::array<PclRgb, 256> palette {};
    int foreground = 0;
    int rop = 252;
    std::array<unsigned char, 6> image_config {};
    int rect_width = 0;
    int rect_height = 0;
    int area_fill = 0;
    int xerox_font = 1;
    int xerox_char_width = 0;
    int xerox_metric = 0;
    int units_per_inch = 300;
    int change = 65535;
    int shade = 100;
    int direction_cos = 1024;
    int direction_sin = 0;
    int halign = 0; // 0 left, 1 centre, 2 right
    int valign = 0; // 0 baseline, 1 centre, 2 top, 3 bottom
    int stack_depth = 0;
    std::array<std::array<int, 2>, 20> stack {};
};

PclState& pcl_state();

// Command handlers take the value text and return 0.
using PclHandler = int (*)(std::string_view value);

struct PclCommand {
    char group; // one of % & ( ) *
    char parameter; // '?': any digit, which belongs to the value
    char terminator; // '?': any character, which belongs to the value
    PclHandler handler;
};

// The 133 rows in lookup order (first match wins).
// A position value that moves from the cursor (a leading sign) rather than from the margin.
bool pcl_is_relative(std::string_view value);

const PclCommand* pcl_command_table();
inline constexpr int pcl_command_count = 133;
// The first row whose handler is this one; null when none is.
const PclCommand* pcl_find_command(PclHandler handler);
// The row that a command with this group, parameter and terminator runs; null when none.
const PclCommand* pcl_match_command(char group, char parameter, char terminator);
// The data bytes that follow a command's value: none, a raster row (ESC*b#W), the image
// configuration (ESC*v#W), or bytes the model reads and drops.
enum class PclData { none, raster_row, image_config, skipped };
PclData pcl_command_data(const PclCommand& command);
// ESC, group, parameter unless '?', value, terminator unless '?'.
std::string pcl_spell(const PclCommand& command, std::string_view value);

// Handlers of the rows that keep the printer state in both output modes, and of the rows
// the form back end writes.
int pcl_cmd_reset(std::string_view value); // ESC E
int pcl_cmd_page_side(std::string_view value); // ESC&a#G
int pcl_cmd_print_direction(std::string_view value); // ESC&a#P
int pcl_cmd_hmi(std::string_view value); // ESC&k#H
int pcl_cmd_page_size(std::string_view value); // ESC&l#A
int pcl_cmd_vmi(std::string_view value); // ESC&l#C
int pcl_cmd_lines_per_inch(std::string_view value); // ESC&l#D
int pcl_cmd_top_margin(std::string_view value); // ESC&l#E
int pcl_cmd_output_bin(std::string_view value); // ESC&l#G
int pcl_cmd_paper_source(std::string_view value); // ESC&l#H
int pcl_cmd_orientation(std::string_view value); // ESC&l#O
int pcl_cmd_duplex(std::string_view value); // ESC&l#S
int pcl_cmd_unit_of_measure(std::string_view value); // ESC&u#D
int pcl_cmd_symbol_set(std::string_view value); // ESC(#…
int pcl_cmd_font_id(std::string_view value); // ESC(#X
int pcl_cmd_stroke_weight(std::string_view value); // ESC(s#B
int pcl_cmd_pitch(std::string_view value); // ESC(s#H
int pcl_cmd_spacing(std::string_view value); // ESC(s#P
int pcl_cmd_style(std::string_view value); // ESC(s#S
int pcl_cmd_typeface(std::string_view value); // ESC(s#T
int pcl_cmd_height(std::string_view value); // ESC(s#V
int pcl_cmd_logical_operation(std::string_view value); // ESC*l#O
int pcl_cmd_cursor_x(std::string_view value); // ESC*p#X
int pcl_cmd_cursor_y(std::string_view value); // ESC*p#Y
int pcl_cmd_raster_end(std::string_view value); // ESC*rB and ESC*rC
int pcl_cmd_component_a(std::string_view value); // ESC*v#A
int pcl_cmd_component_b(std::string_view value); // ESC*v#B
int pcl_cmd_component_c(std::string_view value); // ESC*v#C
int pcl_cmd_assign_color(std::string_view value); // ESC*v#I
int pcl_cmd_pattern_transparency(std::string_view value); // ESC*v#O
int pcl_cmd_foreground(std::string_view value); // ESC*v#S
int pcl_cmd_pattern_type(std::string_view value); // ESC*v#T
int pcl_cmd_image_config(std::string_view value); // ESC*v#W
int pcl_cmd_ignored(std::string_view value); // the rows the printer model ignores
int pcl_cmd_macro_control(std::string_view value); // ESC&f#X
int pcl_cmd_macro_id(std::string_view value); // ESC&f#Y
int pcl_cmd_rect_width(std::string_view value); // ESC*c#A
int pcl_cmd_rect_height(std::string_view value); // ESC*c#B
int pcl_cmd_area_fill(std::string_view value); // ESC*c#G
int pcl_cmd_fill_rect(std::string_view value); // ESC*c#P
int pcl_cmd_pattern_download(std::string_view value); // ESC*c#W
int pcl_cmd_color_model(std::string_view value); // ESC*r#U

// One row of the paper table (dots at the row's own resolution).
struct PaperRecord {
    int fax_mode; // 0 printer pages, 1 fax normal, 2 fax fine
    int size_code; // PCL paper size code, 0 custom
    int landscape;
    int physical_width;
    int physical_height;
    int logical_width;
    int logical_height;
    int left_offset;
    int top_offset;
    int first_margin;
    int second_margin;
    int x_resolution;
    int y_resolution;
};

// Every row of the paper table in order (rows of size code 0 stand for custom sizes).
const std::vector<PaperRecord>& pcl_paper_table();
// The row for the current fax mode, size and orientation bit 0 (custom rows filled from a
// packed size; JPEG output scaled to its resolution); nullopt when there is none.
std::optional<PaperRecord> paper_lookup(int size, int orientation);
// "CUSTOM(8.50x14.00)" → the packed size; otherwise the leading integer.
int paper_size_value(std::string_view text);

// The page geometry of the current set-up.
struct PageGeometry {
    int x_resolution = 300;
    int y_resolution = 300;
    int width = 0; // dots, the physical page
    int height = 0;
    int logical_left = 0; // 1/7200 inch
    int top_reserve = 0; // 1/7200 inch
    int logical_width = 0; // dots
    int logical_height = 0; // dots
};
const PageGeometry& pcl_geometry();

// Page set-up from the paper size and orientation of the state; 0 (and "bad paper size or
// orientation" logged, nothing changed) when no page can be made of them.
int pcl_page_setup();
void pcl_reset();
void pcl_home();
void pcl_page_end();
// Sets the font realisation flag; with hmi, the HMI becomes 0.6 × the height.
void pcl_font_changed(bool hmi);
void pcl_flush_text();

// Cursor in 1/7200 inch, absolute on the physical page.
struct PclCursor {
    int x = 0;
    int y = 0;
};
PclCursor& pcl_cursor();

// Page flags.
bool& pcl_page_blank();
bool& pcl_raster_empty();
int& pcl_side_counter();
bool& pcl_font_realize_pending();

// Starts a sheaf job: the one state current, the back end's job start pending. Returns 1.
int raster_job_start();

// Leading integer (saturating) and decimal value of a value text (C locale).
int pcl_value_int(std::string_view value);
double pcl_value_real(std::string_view value);
// A double truncated to int, saturating; nan gives 0.
int pcl_saturate(double value);

// Program start state of the model (tests).
void pcl_model_reset();
