// The module state of printing through the viewer: the tiling of the print that runs (kept
// after it ends, because the printer setters read its rows and columns), the job's owner,
// cancel flag and page state. One print at a time, on the thread of the client's windows.
#pragma once

#include "client/viewer/display/page_state.h"
#include "client/viewer/raster/device_resolution.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/types.h"

#include <string>
#include <vector>

struct PrintTiling {
    ScaleMode format = 0; // 100 actual size, -1 fit, -3 stretch, -4 shrink to fit
    int rows = 0;
    int columns = 0;
    int row = 0; // the current tile
    int column = 0;
    int tile_width = 0; // device pixels
    int tile_height = 0;
    int identification = 0; // identification lines under each page
    int custom_fields = 0; // the lines come from the cabinet's custom fields
    int sheets = 0; // sheets started by this print
    win::HWND owner = nullptr;
    int cancelled = 0;
    int first_call = 0; // the abort procedure's first call of the job
    PageState page_state; // the page being printed: its annotations
    int print_run = 0; // set while the page loop runs
};

PrintTiling& print_tiling();
// Back to the state before the first print (tests).
void print_tiling_reset();

// The identification font: "univers" of 10 points divided by the number of columns.
win::HFONT identification_font(win::HDC dc);
// The identification lines of a page as they are printed under it.
std::vector<std::string> page_ident_lines(const image_t& page);
// Fills the COLD back end's page and printer settings hooks and the annotation notes'
// printer with this module's functions.
void install_print_seams();
