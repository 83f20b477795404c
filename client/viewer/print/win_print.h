// Printing through the viewer on the current Windows printer: the selected pages of a list
// (several to a sheet when the server's print options ask for tiles, with two-sided handling
// for statements and flyers, identification lines under each page and the notes of each page
// on pages of their own) and text files as plain text pages. The print dialog library
// reaches TasWinPrintList and TasWinPrintTextFile through the printer forwards.
//
//   ErrorWord word = TasWinPrintList(owner, list, 1, annotations, identification);
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/static_records.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/types.h"

#include <cstdint>
#include <string>
#include <string_view>

ErrorWord TasWinPrintList(win::HWND owner, std::int16_t list, int copies, int annotations, int identification);
ErrorWord TasWinPrintTextFile(win::HWND owner, std::string_view path, int copies);

// Sheets and tiles: the StartPage result, or 1 when the sheet goes on.
int TasWinStartPage(win::HDC dc);
// The EndPage result, or 1 when the sheet goes on; force ends a sheet that has a tile used.
int TasWinEndPage(win::HDC dc, int force);
// The tile size of the current tiling (whole: without room for identification lines).
void compute_tile_size(win::HDC dc, int whole);
// The identification block's height: the identification font's line height, times 3 or
// (custom fields) 4.
int identification_block_height(win::HDC dc);

ErrorWord print_text_pages(win::HDC dc, std::string_view path, int copies);
// The line height of a text file's first page on the printer (0: unreadable file).
int text_line_height(win::HDC dc, std::string_view path);

ErrorWord win_print_cold_page(win::HDC dc, const image_t& page, std::string_view form_group,
    std::string_view form_name, std::string_view data_file, int annotations, char page_type,
    std::int16_t page_number, int statement, int flyer, int two_sided_mode);
ErrorWord win_print_image_page(win::HDC dc, const image_t& page, std::string_view file, int annotations,
    int statement, int flyer);
void print_page_ident(win::HDC dc, const image_t& page);
int print_paint_annotations(win::HDC dc, const win::RECT& band, int first, int last, double scale);
int print_cancelled();
ErrorWord print_error(int code);
// The abort procedure of a print job: the "Printing..." wait box.
win::BOOL print_abort_proc(win::HDC dc, int code);
