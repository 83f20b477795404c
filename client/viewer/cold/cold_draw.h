// COLD drawing: puts a COLD page (print data laid out by a form definition) on a device
// context. The form engine turns form and data into drawing commands; cold_render_cb carries
// each one out with the drawing layer on a page bitmap, a printed sheet or a monochrome
// bitmap. A run has two calls: TasColdDrawInit opens the form, reads the page's set-up
// commands and fixes the page size and drawing scale; TasColdDrawForm draws the page.
//
//   if (TasColdDrawInit(group, form, data, window, dc, 100, 0, 0, 'C', 0)) {
//       make_bitmap(TasColdGetWidth(), TasColdGetHeight());
//       TasColdDrawForm(group, form, data, 0, {}, 0);
//   }
//
// One run at a time: the drawing state, the open form and the form engine's parser state
// are module-wide, and every function here runs on the thread of the client's windows.
#pragma once

#include "api/core/services/errors.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/win/gdi/gdi.h"

#include <cstdint>
#include <span>
#include <string_view>

struct KelForm;
struct CFD;

// Reads the "COLD Font" settings of the INIFILE settings file; 0 when INIFILE is not set.
int TasColdSetFontAttributes();
// Sets the view-back flag (mapped pages counted by their formfeeds); returns the flag.
int TasColdRenderViewBack(int flag);
// The print values of the next printed run: two-sided mode (0 front side only, 1 and 2 both
// sides, 3 any other setting), whether the printer can print both sides, and whether the
// page's annotations are still to be printed.
void TasColdRenderSetPrint(int two_sided_mode, int printer_duplex, int annotations);
// 1 when the form is open (kept while group and name stay the same, else read anew).
int TasColdCheckForm(std::string_view group, std::string_view name);
void TasColdCloseForm();
// Binds the device context, opens the form and reads the page's set-up commands; width and
// height of 0 or less take the window's client area (screen) or the device's size.
int TasColdDrawInit(std::string_view group, std::string_view name, std::string_view data_path,
    win::HWND window, win::HDC dc, ScaleMode zoom, int width, int height, char page_type,
    std::int16_t wanted_page);
int TasColdGetWidth();
int TasColdGetHeight();
// Draws the page; matches are the page's search hits (an entry whose end is 0 ends them).
int TasColdDrawForm(std::string_view group, std::string_view name, std::string_view data_path,
    int pass, std::span<const SearchHit> matches, ErrorWord status);

// The form engine's back ends of drawing and of the page set-up pass.
int cold_render_cb(KelForm* form, const CFD* command);
int cold_pagesetup_cb(KelForm* form, const CFD* command);

// What printing through the viewer fills in: the printed page's end and start, and the
// printer settings the set-up pass asks for. Null members take the defaults: the device
// context's own EndPage and StartPage, and nothing for the settings.
struct ColdPrintHooks {
    int (*end_page)(win::HDC dc, int flags) = nullptr;
    int (*start_page)(win::HDC dc) = nullptr;
    void (*set_orientation)(std::string_view orientation) = nullptr;
    void (*set_papersize)(std::string_view paper) = nullptr;
    void (*set_duplex)(std::string_view mode) = nullptr;
};
void set_cold_print_hooks(const ColdPrintHooks& hooks);

// Paints the page's annotations on the first printed sheet of a run and then empties the
// page's annotation list. Default: the viewer's annotation painting (`ann_paint_cb`, then
// `new_annotation`); tests put a recorder in its place. The area is the page area in device
// pixels. Returns the painter it replaces.
using ColdAnnotationPainter = void (*)(win::HDC dc, win::RECT area);
ColdAnnotationPainter set_cold_annotation_painter(ColdAnnotationPainter painter);

// Sets back every module value (settings, state, open form, hooks) for tests.
void cold_draw_reset_all();
