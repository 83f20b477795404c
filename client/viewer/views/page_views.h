// The two views of every page window: the graphics view ("KelGraphDisplay"), which shows
// TIFF and JPEG pages through the imaging kit and COLD pages drawn once into a memory
// bitmap, and the rich-edit text view, which shows text pages and OCR results. Also the one
// left-button action of all graphics views (pan, zone, annotate, clip, magnify), the one
// zone rectangle of the display that other libraries read and set in inches, and the copy
// of part of a COLD page to the clipboard.
//
//   set_active_page_state(state);
//   if (!TasDisplayTIFF(path, state->zoom, 0)) ...     // then painted by the view
//   double top, left, width, height;
//   if (TasDisplayGetZone(&top, &left, &width, &height) == 1) ...
//
// Unless said otherwise every operation works on the active page state and answers 1 for
// success, 0 for failure. Everything runs on the thread of the client's windows.
#pragma once

#include "api/core/services/errors.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/win/types.h"

#include <cstdint>
#include <span>
#include <string_view>

// MouseAction: what the left button does in every graphics view.
inline constexpr int mouse_nothing = 0;
inline constexpr int mouse_pan = 1;
inline constexpr int mouse_zone = 2;
inline constexpr int mouse_annotate = 3;
inline constexpr int mouse_clip = 4;
inline constexpr int mouse_magnify = 5;

// PageZone: in displayed-page pixels (client pixels plus the scroll position); all four 0
// is no zone. One zone for the whole display.
struct PageZone {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// Window creation. The page window makes its views with the child ids 600 + n and 700 + n.
// The page window of class "KelDisplay" with an empty title: on the right half of the MDI
// client while a link's pages are being opened, else where the MDI client puts it.
win::HWND TasCreateMDIChild(win::HWND mdi_client, win::DWORD style);
// Registers "KelGraphDisplay" on first use; a visible graphics view, or null (logged).
win::HWND TasCreateGraphWnd(win::HWND parent, int x, int y, int width, int height, int id);
// A hidden rich-edit text view, or null (logged).
win::HWND TasCreateTextWnd(win::HWND parent, int x, int y, int width, int height, int id);

// Loading a page into the graphics view: decodes and scales the page for the view's client
// area and repaints. A TIFF page into a view without width succeeds with nothing loaded.
int TasDisplayTIFF(std::string_view path, ScaleMode zoom, int rotation);
int TasDisplayJPEG(std::string_view path, ScaleMode zoom, int rotation);
// Draws a COLD page into the view's memory bitmap (refilling the link queue while SHOWLINK
// is on); the arguments are passed to TasColdDrawInit and TasColdDrawForm.
int TasDisplayCOLD(std::string_view form_group, std::string_view form_name, std::string_view data_path,
    ScaleMode zoom, std::span<const SearchHit> matches, char page_type, std::int16_t cold_page,
    ErrorWord permission);
// Shows a text file in the text view. A text starting with ESC "%" is shown from its second
// line. A missing file (or no path) shows an empty view and succeeds; 0 only when the file
// cannot be read.
int TasDisplayASCII(std::string_view path);

// Frees the kit page, the memory bitmap and its device context.
void TasFreeGraphicsDisplay();
// Frees the page and empties the view (page size 0, scroll bars at 0); 1 also without an
// active page state. With the flag the view is repainted at once.
int TasClearGraphicsDisplay(int update);
int TasClearTextDisplay(int update);
// Recomputes the scroll ranges from the page and client sizes and repaints. 1.
int TasRefreshGraphics(int update);

// Sets the action and always clears the zone. 1.
int TasSetGraphicsMouseAction(int action);
int TasGetGraphicsMouseAction();

// Called when a clip or magnify rubber band ends: view, scroll x, scroll y, the zone.
using ClipCallback = int (*)(win::HWND view, int scroll_x, int scroll_y, const PageZone& zone);
int TasRegisterClip(ClipCallback callback);

// The zone in inches, only in zone mode: 1, -1 when a side is under 0.11 inch (the values
// filled in all the same), 0 with four zeros outside zone mode or without a page window.
int TasDisplayGetZone(double* top, double* left, double* width, double* height);
// Replaces the zone and draws it: 1, -1 (nothing changed) when both sides are given and
// one is under 0.11 inch, 0 outside zone mode or without a page window. A zone of no width
// or height is stored as given.
int TasDisplaySetZone(double top, double left, double width, double height);
// Copies that part (inches) of the shown COLD page to the clipboard as a bitmap; 0 when no
// COLD page is shown or the part is empty.
int TasGraphicsCopy(win::HWND owner, double top, double left, double width, double height);

// The graphics view's window procedure (class "KelGraphDisplay").
win::LRESULT graphics_view_proc(win::HWND view, win::UINT message, win::WPARAM wParam, win::LPARAM lParam);

// Set by page-list printing around its page loop: while set, every graphics view hands
// every message to default processing.
void set_graphics_print_run(bool printing);
bool graphics_print_run();

// Following a link of a COLD page: called at a left button-down in pan mode while SHOWLINK
// is on and the page has links, with the view and the button's page point (client point
// plus scroll). The page-showing code installs it; without one a link does nothing.
using LinkActivation = void (*)(win::HWND view, int page_x, int page_y);
LinkActivation set_link_activation(LinkActivation activation);

// The zone as stored (for the display commands and tests).
PageZone page_zone();
// The page state whose view last ended a capture, or null.
PageState* last_capture_page_state();

// The display letter of a file handed to the viewer by its type letter: A, C, F, J, M and T
// as they are, O (a text file) as A, S (a scanned image) as T; 0 for anything else.
char display_letter_of_file_type(char type);

// Forgets the views' module state (process start state, for tests).
void page_views_reset();
