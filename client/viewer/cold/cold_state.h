// The COLD back end's module-wide drawing state and the helpers that its parts (commands and
// flow, text and fonts, vectors, runs) share. Private to client/viewer/cold; tests read it.
#pragma once

#include "api/core/services/errors.h"
#include "client/lib/taswcf/prompts.h"
#include "client/viewer/cold/cold_draw.h"
#include "platform/win/window.h"
#include "platform/win/gdi/gdi.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

struct KelForm;
struct CFD;

// The "COLD Font" settings.
struct ColdFontSettings {
    double width_ratio = 0;
    int use_lpi_for_height = 0;
    int medium_weight = 400;
    int bold_weight = 700;
    int char_set = 0;
    int quality = 2;
    std::string fixed_face;
    std::string serif_face;
    std::string sans_face;
};

// The attributes a font was made from; a new font is made only when one of them changes.
struct ColdFontKey {
    int height = 0;
    int width = 0;
    int weight = 0;
    bool italic = false;
    int escapement = 0;
    int char_set = 0;
    int quality = 0;
    int pitch_and_family = 0;
    std::string face;
    bool operator==(const ColdFontKey&) const = default;
};

// One user fill pattern: the monochrome bitmap and the bytes it was made from.
struct ColdPattern {
    win::HBITMAP bitmap = nullptr;
    std::vector<std::uint8_t> bits;
};

// Point kinds of the point list.
inline constexpr std::uint8_t point_move = 6;
inline constexpr std::uint8_t point_line = 2;
inline constexpr std::uint8_t point_bezier = 4;
inline constexpr std::uint8_t point_close = 1;

struct ColdDrawState {
    // Set back by the state reset.
    double vertical_unit = 1.0;
    double horizontal_unit = 1.0;
    double y = 0;
    double x = 0;
    double adjust_y = 0;
    double adjust_x = 0;
    double include_y = 0;
    double include_x = 0;
    double lines_per_unit = 6;
    double chars_per_unit = 10;
    double point_size = 12;
    std::string symbol_set = "Roman-8";
    std::string typeface = "courier";
    std::string face_name;
    std::string spacing = "fixed";
    std::string weight = "medium";
    char style = 'r';
    win::COLORREF color = 0;
    unsigned horizontal_align = 0;
    unsigned vertical_align = 24;
    int angle = 0;
    std::array<ColdPattern, 8> patterns;
    int point_count = 0;

    // Left alone by the reset.
    double line_start_x = 0;
    win::HDC dc = nullptr;
    int device_kind = 0;
    int area_width = 0;
    int area_height = 0;
    ScaleMode zoom = 100;
    double page_width = 8.5;
    double page_height = 11;
    win::HFONT font = nullptr;
    ColdFontKey font_key;
    int fonts_made = 0; // fonts created since the process start (or the last full reset)
    std::vector<double> point_y;
    std::vector<double> point_x;
    std::vector<std::uint8_t> point_kind;
    bool new_figure = false;
    int pass = 0;
    std::vector<SearchHit> matches;
    std::int16_t form_page_counter = 1;
    std::int16_t wanted_page = 0;
    int view_back = 0;
    int two_sided_mode = 3;
    int printer_duplex = 0;
    int annotations = 0;
    char page_type = 0;
    bool page_ended = false;
    bool new_page_pending = false;
    bool anchor_pending = false;
    // Font files added by "typeface" during the current TasColdDrawForm.
    std::map<std::string, std::string> font_files;
    std::string form_group;
};

ColdDrawState& cold_state();
ColdFontSettings& cold_font_settings();
// The form TasColdCheckForm keeps open (null: none).
KelForm* cold_open_form();
// The state reset: every value of the first group back to its start, user patterns freed.
void cold_state_reset();

// The device context's drawing settings and a fresh state before the commands of a page, and
// the clean-up after them (font deleted, state reset, font files removed): TasColdDrawForm
// runs these around the render; tests and the fuzz target run commands between them.
void cold_drawing_begin(std::string_view group);
void cold_drawing_end();
// Draws lines first to last (from 1) of a data file at the current position; false when the
// file cannot be opened.
bool cold_print_data_lines(std::string_view path, long first, long last);
// One line of a data file of at most 511 bytes, its line feed included; false at the end.
bool cold_read_data_line(std::FILE* file, std::string& line);

// 'V' raster display, 'P' raster printer, 'E' anything else.
char cold_mode_letter();
// A device pixel from a product of inches, resolution and scale: truncated toward zero and
// saturated, so that huge, infinite or NaN values of form or data give a place far off the
// page instead of an undefined conversion.
int device_pixels(double value);
// Whether DEBUG asks for diagnostics of single commands.
bool cold_diagnostics_on();
// A diagnostic under the DEBUG rule.
template <class... Args> void cold_diagnostic(const char* format, const Args&... args)
{
    if (cold_diagnostics_on())
        TasPromptErr(win::GetActiveWindow(), nullptr, format, args...);
}
// The stop word that ends a render.
int cold_stop();

// A form coordinate pair turned into a page place (inches) and device pixels.
double page_y(double a);
double page_x(double b);
int device_y(double inches);
int device_x(double inches);

// Text and fonts.
void cold_select_font();
void cold_delete_font();
void cold_apply_alignment();
// Draws one text at the current position. Marks (same length as text, or empty) say which
// characters of a data line are search hits; highlight is set only for data lines.
void cold_draw_text(std::string text, bool highlight, const std::vector<bool>& marks = {});
void cold_cmd_typeface(std::string_view name, std::string_view spacing, std::string_view file);
void cold_cmd_size(std::string_view points);
void cold_cmd_cpi(std::string_view cpi);
void cold_set_chars_per_unit(double cpu);
void cold_cmd_style(std::string_view style);
void cold_cmd_weight(std::string_view weight);
void cold_cmd_horizontal(std::string_view h);
void cold_cmd_vertical(std::string_view v);
bool cold_fixed_spacing();
void cold_remove_font_files();

// Vectors.
bool cold_box(double top, double left, double height, double width, std::string_view pattern);
void cold_cmd_point(const CFD& command);
void cold_cmd_bezier(const CFD& command);
void cold_cmd_sub();
bool cold_cmd_line(std::string_view units, std::string_view width);
bool cold_cmd_polygon(const CFD& command);
bool cold_cmd_pattern(std::string_view slot, std::string_view size, std::string_view bits);
void cold_cmd_color(const CFD& command);
void cold_free_patterns();

// Links: completes a pending anchor with the rectangle of the text just drawn.
void cold_complete_anchor(int left, int top, int right, int bottom, bool by_character,
    bool has_ink);

// Pictures and pen strokes. The path rule: a name that begins with '~' lies in the form
// library beside the form (a form directory under rozireru/g_form) or under the ROZIRERU
// (else OMRA) root; a full path stands; any other name follows the form directory.
std::string cold_picture_path(std::string_view path, std::string_view form_directory);
// The handlers; false when the picture or signature could not be read.
bool cold_draw_bitmap(std::string_view file, std::string_view form_directory, double resolution);
bool cold_draw_jpeg(std::string_view file, std::string_view form_directory);
bool cold_draw_tiff(std::string_view file, std::string_view form_directory, double height,
    double width, std::string_view options);
void cold_draw_png(std::string_view file, std::string_view form_directory, double height,
    double width, std::string_view options);
bool cold_draw_penstroke(std::string_view file, std::string_view form_directory, double units);
// "bitmap", "jpeg", "tiff", "png" and "penstroke": gets the command's file from the form
// engine, draws it and removes a temporary file.
void cold_picture_command(KelForm* form, const CFD& command, std::string_view name);

// Numbers from argument texts as the form language reads them (a leading number, else 0).
double arg_double(std::string_view text);
int arg_int(std::string_view text);
