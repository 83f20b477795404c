// The form back end's PCL5 and HP-GL/2 output: the form transform, the command sender that
// writes a printer-model command (or runs it in raster output), the page prologue,
// positioning, fonts, text and colour. Positions are in 1/7200 inch, vertical first.
//
//   begin_pcl_job();                 // from raster_job_start
//   form_move("1.5", "0.5");         // ESC*p<v>Y ESC*p<h>X after the job's prologue
//   draw_text("Total", "");
#pragma once

#include "spi/output/raster/pcl_state.h"

#include <optional>
#include <string>
#include <string_view>

struct FormTransform {
    double adjust_v = 0.0, adjust_h = 0.0; // inches subtracted from absolute positions
    double include_v = 0.0, include_h = 0.0; // inches added to absolute positions
    double form_scale_v = 1.0, form_scale_h = 1.0;
    double fit_scale_v = 1.0, fit_scale_h = 1.0;
    int cell_v = 0, cell_h = 0; // 1/7200 inch
    int current_v = 0, current_h = 0; // 1/7200 inch, the last absolute position
};
FormTransform& form_transform();

// Absolute coordinates (inches) and relative coordinates or lengths to 1/7200 inch,
// saturating where the result does not fit.
int form_absolute_v(double inches);
int form_absolute_h(double inches);
int form_length_v(double inches);
int form_length_h(double inches);

void reset_form_transform();
void begin_pcl_job();
void pcl_page_prologue();

// One cache slot per call site: the command row found on first use.
using PclSlot = const PclCommand*;
int send_pcl_command(PclSlot& slot, PclHandler handler, std::string_view value);
// ESC E: resets the printer model and writes the reset.
int send_pcl_reset();

void pcl_position(int v, int h, bool v_relative, bool h_relative);
void form_move(std::string_view v, std::string_view h);
void form_down(double lines);

void set_pitch(double cpi);
void set_line_spacing(double lpi);
void set_point_size(double points);
void set_style(std::string_view name);
void set_weight(std::string_view name);
// nullopt reuses the remembered name.
void set_symbol_set(std::optional<std::string_view> name);
void set_typeface(std::string_view name, std::string_view spacing, std::string_view font_file,
    std::string_view form_group = {});

void set_text_halign(std::string_view name);
void set_text_valign(std::string_view name);
void set_text_angle(double degrees);
void draw_text(std::string_view text, std::string_view form);
// Whether the back end writes PCL5 rather than drawing through the raster printer model.
bool pcl_output();
// A form's number argument, leading blanks and tabs skipped.
double form_number(std::string_view text);
void emit_char(int byte);
void emit_text_char(int byte);
// emit_char for each byte, written in one piece in PCL5 output.
void emit_chars(std::string_view bytes);

void set_color(int red, int green, int blue, bool force);
void set_shade(std::string_view text);
void hpgl_frame_setup();

// The last colour asked for (each -1 before the first request).
PclRgb last_requested_color();

// Text placeholders of the printer model: without a soft font in PCL5 output they do nothing.
void pcl_realize_font();
void pcl_align_text(std::string_view text);
void pcl_print_char(int byte);

// Program start state of the back end (tests).
void pcl_backend_reset();
