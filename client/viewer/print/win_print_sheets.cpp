// Sheets and tiles of a print, the print's cancel flag, abort procedure and error words.
#include "client/viewer/print/print_state.h"
#include "client/viewer/print/win_print.h"

#include "client/lib/taswcf/wait_box.h"
#include "client/viewer/annotation/annotation.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/win.h"

#include <algorithm>

// Divides each printed sheet into a grid of tiles and tracks how far the print has come. The
// static record returned here is shared by the whole process, so position, tile size and cancel
// flag belong to one print at a time. TasWinStartPage and TasWinEndPage bracket each tile and open
// and close the real page at the grid's first and last tile. The abort procedure sets the cancel
// flag, which drawing loops poll through print_cancelled.
PrintTiling& print_tiling()
{
    static PrintTiling tiling;
    return tiling;
}

void print_tiling_reset()
{
    print_tiling() = PrintTiling {};
}

win::HFONT identification_font(win::HDC dc)
{
    const int columns = std::max(1, print_tiling().columns);
    // The negative value asks GDI for character height: 10 points divided by the column count. At
    // 600 dpi with 2 columns it is -(6000 / 2 / 72) = -41.
    const int height = -(win::GetDeviceCaps(dc, win::LOGPIXELSY) * 10 / columns / 72);
    return win::CreateFont(height, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, win::PROOF_QUALITY,
        win::VARIABLE_PITCH | win::FF_SWISS, "univers");
}

int identification_line_height(win::HDC dc)
{
    const win::HFONT font = identification_font(dc);
    const auto previous = win::SelectObject(dc, font);
    win::TEXTMETRIC metrics;
    win::GetTextMetrics(dc, &metrics);
    win::SelectObject(dc, previous);
    win::DeleteObject(font);
    return metrics.tmHeight;
}

int identification_block_height(win::HDC dc)
{
    return identification_line_height(dc) * (print_tiling().custom_fields ? 4 : 3);
}

void compute_tile_size(win::HDC dc, int whole)
{
    PrintTiling& t = print_tiling();
    if (t.format == 100) {
        t.tile_width = win::GetDeviceCaps(dc, win::PHYSICALWIDTH);
        t.tile_height = win::GetDeviceCaps(dc, win::PHYSICALHEIGHT);
        return;
    }
    t.tile_width = win::GetDeviceCaps(dc, win::HORZRES) / std::max(1, t.columns);
    t.tile_height = win::GetDeviceCaps(dc, win::VERTRES) / std::max(1, t.rows);
    if (!whole && t.identification)
        t.tile_height -= identification_block_height(dc);
}

int TasWinStartPage(win::HDC dc)
{
    PrintTiling& t = print_tiling();
    int result = 1;
    if (t.row == 0 && t.column == 0) {
        result = win::StartPage(dc);
        ++t.sheets;
    }
    // The origin needs the full cell, so the identification block comes off only afterwards. With
    // 3000-pixel cells and a 200-pixel block, row 1 starts at 3000 while tile_height ends up as
    // 2800.
    compute_tile_size(dc, 1);
    if (t.format != 100) {
        win::SetMapMode(dc, win::MM_TEXT);
        win::SetMapperFlags(dc, win::ASPECT_FILTERING);
        win::SetViewportOrgEx(dc, t.column * t.tile_width, t.row * t.tile_height, nullptr);
        compute_tile_size(dc, 0);
    } else {
        // Moves the origin from the printable area to the sheet's physical corner, to match the
        // physical tile size of format 100.
        win::SetViewportOrgEx(dc, -win::GetDeviceCaps(dc, win::PHYSICALOFFSETX),
            -win::GetDeviceCaps(dc, win::PHYSICALOFFSETY), nullptr);
    }
    win::SetROP2(dc, win::R2_MASKPEN);
    win::SetBkMode(dc, win::TRANSPARENT);
    win::SetBkColor(dc, win::RGB(255, 255, 255));
    win::SetTextColor(dc, win::RGB(0, 0, 0));
    return result;
}

int TasWinEndPage(win::HDC dc, int force)
{
    PrintTiling& t = print_tiling();
    // A forced end closes a partly filled sheet; position 0, 0 counts as nothing left to close.
    if (force) {
        if (t.row == 0 && t.column == 0)
            return 1;
        t.row = t.column = 0;
        return win::EndPage(dc);
    }
    if (t.row >= t.rows - 1 && t.column >= t.columns - 1) {
        t.row = t.column = 0;
        return win::EndPage(dc);
    }
    // Tiles fill row by row: a 2 by 2 grid goes (0,0), (0,1), (1,0), (1,1).
    if (++t.column >= t.columns) {
        t.column = 0;
        ++t.row;
    }
    return 1;
}

int print_cancelled()
{
    return print_tiling().cancelled;
}

win::BOOL print_abort_proc(win::HDC, int)
{
    PrintTiling& t = print_tiling();
    const bool first = t.first_call != 0;
    t.first_call = 0;
    // A zero answer sets the flag, and nothing here clears it, so later calls keep returning
    // FALSE, which tells GDI to cancel the job.
    if (TasWait(t.owner, nullptr, first ? "Printing..." : "") == 0)
        t.cancelled = 1;
    return t.cancelled ? win::FALSE : win::TRUE;
}

ErrorWord print_error(int code)
{
    const char* text = nullptr;
    switch (code) {
    case -5:
        text = "Out of memory!";
        break;
    case -4:
        text = "Not enough disk space!";
        break;
    case -1:
        text = "Printer error!";
        break;
    case -3:
        break;
    default:
        // The low 16 bits of the code go into the error word, so -2 adds 0xFFFE.
        return KelErr("print", 179, "", 236) | (static_cast<std::uint32_t>(code) & 0xFFFF);
    }
    if (text)
        win::MessageBox(print_tiling().owner, text, nullptr, win::MB_OK | win::MB_ICONEXCLAMATION);
    return KelErr("print", 181, "", 252);
}

int print_paint_annotations(win::HDC dc, const win::RECT& band, int first, int last, double scale)
{
    set_draw_scale(scale);
    ann_free_font();
    // The print's own page state is active just for the paint call; the previous one must come
    // back for other drawing.
    PageState* previous = set_active_page_state(&print_tiling().page_state);
    const int result = ann_paint_cb(nullptr, dc, 0, 0, band, first, last, 0);
    set_active_page_state(previous);
    return result;
}
