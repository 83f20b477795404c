// Text files as plain text pages on the printer: a fixed-pitch body font whose size makes the
// file's first page fit, headings in an underlined variable font.
#include "client/viewer/print/print_state.h"
#include "client/viewer/print/printer_settings.h"
#include "client/viewer/print/text_lines.h"
#include "client/viewer/print/win_print.h"

#include "base/profile.h"
#include "client/lib/taswcf/trap.h"
#include "client/lib/taswcf/wait_box.h"
#include "platform/print/spooler.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// Prints a text file as a job of its own. TasWinPrintTextFile sets the shared tiling to one tile
// per sheet, opens the printer and document, and hands over to print_text_pages. That reads the
// file once through text_line_height to settle the line height, then again for each copy, checking
// the cancel flag between lines. An error word of 0 lets the document end normally; any other
// aborts it. The constant is the lowest line height in device pixels, however long or wide the
// text.
constexpr int smallest_line_height = 8;

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using TextFile = std::unique_ptr<std::FILE, FileCloser>;

TextFile open_text(std::string_view path)
{
    return TextFile(std::fopen(std::string(path).c_str(), "rb"));
}

std::string cold_font_face(const char* key)
{
    const char* settings = std::getenv("INIFILE");
    std::string face;
    KelGetPrivateProfileString("COLD Font", key, "", face, 32, settings ? settings : "", 5);
    return face;
}

} // namespace

// Returns 0 if the file cannot be opened, otherwise at least smallest_line_height.
int text_line_height(win::HDC dc, std::string_view path)
{
    const TextFile file = open_text(path);
    if (!file)
        return 0;
    const TextMeasure measure = measure_text(file.get());
    const PrintTiling& t = print_tiling();
    const int px = std::max(1, win::GetDeviceCaps(dc, win::LOGPIXELSX));
    const int py = win::GetDeviceCaps(dc, win::LOGPIXELSY);
    // In format 100 tile_width spans the physical sheet, so the printable width is used instead.
    const double width = t.format == 100 ? win::GetDeviceCaps(dc, win::HORZRES) : t.tile_width;
    double cpi = width > 0 ? measure.longest / (width / px) : 0;
    cpi = std::max(cpi, 10.0);
    // 120 / cpi is the point size. 132 characters over 8 inches give 16.5 cpi, which at 600 dpi
    // makes h = 60; the floor of 10 cpi caps the size at 12 points, or 100 pixels.
    int h = static_cast<int>(py * (120 / cpi) / 72);
    // Too many lines shrink the height further: with a 6000-pixel tile and h = 100, 60 lines are
    // the limit, and 100 lines give h = 60.
    if (measure.lines > 0 && h > 0 && measure.lines >= t.tile_height / h)
        h = t.tile_height / measure.lines;
    return std::max(h, smallest_line_height);
}

ErrorWord print_text_pages(win::HDC dc, std::string_view path, int copies)
{
    const PrintTiling& t = print_tiling();
    const int h = text_line_height(dc, path);
    // An unreadable file has no line height: it fails below, where it is opened.
    const int page_height = t.format == 100 ? win::GetDeviceCaps(dc, win::VERTRES) : t.tile_height;
    // TasWinStartPage moves the origin to the sheet's corner in format 100; these offsets bring
    // the text back into the printable area.
    const int origin_x = t.format == 100 ? win::GetDeviceCaps(dc, win::PHYSICALOFFSETX) : 0;
    const int origin_y = t.format == 100 ? win::GetDeviceCaps(dc, win::PHYSICALOFFSETY) : 0;
    const int lines_per_page = h > 0 ? std::max(1, page_height / h) : 1;

    const TextFile file = open_text(path);
    // Leaves before the fonts are created, so there is nothing to release.
    if (!file || h <= 0)
        return KelErr("print", 1189, path, 3);

    const int columns = std::max(1, t.columns);
    const win::HFONT body = win::CreateFont(-h, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, win::PROOF_QUALITY, win::FIXED_PITCH,
        cold_font_face("Fixed"));
    const win::HFONT heading = win::CreateFont(-(win::GetDeviceCaps(dc, win::LOGPIXELSY) * 12 / columns / 72), 0, 0, 0,
        400, 0, 1, 0, 0, 0, 0, win::PROOF_QUALITY, win::VARIABLE_PITCH | win::FF_SWISS,
        cold_font_face("VariableNoSerif"));

    int page_result = 1;
    for (int copy = 0; copy < copies; ++copy) {
        std::rewind(file.get());
        int line = 0;
        bool page_written = false;
        page_result = TasWinStartPage(dc);
        win::SetTextColor(dc, win::RGB(0, 0, 0));
        win::SetTextAlign(dc, win::TA_LEFT | win::TA_BASELINE);
        std::string raw;
        while (page_result >= 1 && !print_cancelled() && read_print_line(file.get(), raw)) {
            const TextLine shaped = shape_text_line(raw);
            // A heading takes an extra line, which leaves a gap above it unless it opens a page.
            if (shaped.heading)
                ++line;
            // A form feed on a page with nothing on it yet starts no further page.
            const bool new_page = shaped.form_feed && page_written;
            ++line;
            if (new_page || line >= lines_per_page) {
                line = 1;
                page_written = false;
                TasWinEndPage(dc, 0);
                page_result = TasWinStartPage(dc);
                if (page_result < 1 || print_cancelled())
                    break;
                win::SetTextColor(dc, win::RGB(0, 0, 0));
                win::SetTextAlign(dc, win::TA_LEFT | win::TA_BASELINE);
            }
            // Blank lines advance the position but do not mark the page as written.
            if (shaped.text.empty())
                continue;
            win::SelectObject(dc, shaped.heading ? heading : body);
            win::TextOut(dc, origin_x, line * h + origin_y, shaped.text);
            page_written = true;
        }
        if (page_result < 0 || print_cancelled())
            break;
        page_result = TasWinEndPage(dc, 0);
    }
    // GDI objects must not be deleted while selected into a DC, so a stock font takes their place
    // first.
    win::SelectObject(dc, win::GetStockObject(win::SYSTEM_FONT));
    win::DeleteObject(body);
    win::DeleteObject(heading);
    // Cancelling is tested before page_result, so a cancelled job returns its own error word
    // without a message box from print_error.
    if (print_cancelled())
        return KelErr("print", 1270, "", 252);
    if (page_result < 0)
        return print_error(page_result);
    return 0;
}

ErrorWord TasWinPrintTextFile(win::HWND owner, std::string_view path, int copies)
{
    install_print_seams();
    PrintTiling& t = print_tiling();
    TasTimeoutCursor(owner, 1);
    t.format = -4;
    t.rows = t.columns = 1;
    t.row = t.column = 0;
    t.identification = 0;
    t.owner = owner;
    t.cancelled = 0;
    // Position, cancel flag and first_call outlive a print in the shared record, so they are reset
    // before the abort procedure can run.
    t.first_call = 1;
    win::HDC dc = create_printer_dc();
    ErrorWord error = 0;
    if (!dc) {
        error = print_error(static_cast<int>(win::GetLastError()));
    } else {
        int started = win::SetAbortProc(dc, print_abort_proc);
        win::DOCINFO document;
        document.lpszDocName = "Document Display";
        document.lpszDatatype = "EMF";
        if (started > 0)
            started = win::StartDoc(dc, &document);
        if (started <= 0) {
            error = print_error(started);
        } else {
            // text_line_height needs the tile size before the first TasWinStartPage would compute
            // it.
            t.tile_width = win::GetDeviceCaps(dc, win::HORZRES);
            t.tile_height = win::GetDeviceCaps(dc, win::VERTRES);
            error = print_text_pages(dc, path, std::max(1, copies));
            if (error) {
                win::AbortDoc(dc);
            } else if (const int ended = win::EndDoc(dc); ended <= 0) {
                error = print_error(ended);
            }
        }
        win::DeleteDC(dc);
    }
    // The abort procedure may have put up the wait box, so it is closed here on success and
    // failure alike.
    if (TasIsWait())
        TasWaitClose();
    TasTimeoutCursor(owner, 0);
    return error;
}
