// The form back end's entry: cold_print_cb, the FormRenderCallback that turns each command of
// the form engine's render command stream into PCL5 and HP-GL/2 (or drives the printer
// model in the raster formats), with the cover-form fields, report text lines, copyright
// comments and the MICR line of a cheque.
//
//   cold_print_cb(nullptr, nullptr);                    // reset before each render
//   KelFormRender(form, 'C', 'P', 0, user, &cold_print_cb);
#pragma once

#include "api/forms/definition/form_command.h"

#include <cstdio>
#include <string>
#include <string_view>

struct KelForm;

// What the page drawer tells the back end about the page being drawn.
struct ColdPrintContext {
    // 0 all form pages; n: only form page n is drawn, and the render ends after it with 230.
    int page_selection = 0;
    // The sheaf of the job, read by field commands (null: none open).
    std::FILE* sheaf = nullptr;
    // Fax page files written for the job before the cover sheet.
    int fax_pages_before_cover = 0;
    // The form's directory group, where its soft-font files are found.
    std::string form_group;
};
ColdPrintContext& cold_print_context();

// 0 to go on, or the error word that ends the render (230 after a selected form page).
int cold_print_cb(KelForm* form, const CFD* command);

// A cover-form field of the sheaf: its value, wrapped to width inches when width is not 0.
void print_field(std::string_view name, double width, std::string_view mode);
// Lines first to last (0: to the end) of a report text file; a first line0 record sets the
// font.
void print_data_lines(std::FILE* text, int first, int last);
// One line of at most 1023 characters ending at LF, form feed or the end of the file; the
// terminator (LF, '\f' or EOF) is returned.
int read_text_line(std::FILE* text, std::string& line);
// An HP-GL/2 comment (PCL5 output only).
void print_copyright(std::string_view text);

// The MICR line of a cheque; options "debug" add a positioning grid.
int draw_micr_line(std::string_view vertical, std::string_view horizontal, std::string_view amount,
    std::string_view e_field, std::string_view transit, std::string_view on_us, std::string_view dollar,
    std::string_view layout, std::string_view excluded_modes, std::string_view options, KelForm* form);

// Images on the form at the current position (form_images.cpp): the file (a full path, a
// "~" name below $ROZIRERU or $OMRA in coldform/g_form, or a name in the form's directory),
// the box in inches already scaled (0: the image's own size) and the options "fit",
// "stretch", "outline", "top", "bottom", "right" and "clip=x,y,w,h".
void draw_form_tiff(std::string_view path, std::string_view form_directory, double height, double width,
    std::string_view options);
void draw_form_jpeg(std::string_view path, std::string_view form_directory, double resolution, double height,
    double width, std::string_view options);
void draw_form_png(std::string_view path, std::string_view form_directory, double height, double width,
    std::string_view options);
void draw_form_bitmap(std::string_view path, std::string_view form_directory, double resolution);
// The file an image command names, as draw_form_* resolve it.
std::string form_image_path(std::string_view file, std::string_view form_directory);

// Program start state of the dispatch (tests).
void cold_print_reset();
