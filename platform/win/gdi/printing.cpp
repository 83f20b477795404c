/*
 * Runs a print job as a small state machine on the printer's device context. StartDoc opens the
 * document, StartPage gives the context a fresh white picture to draw on, EndPage takes that
 * picture away and passes it to the sink, and EndDoc closes the document. The flags in_document
 * and in_page hold the state, and calls out of order get SP_ERROR. The sheet's geometry is kept
 * twice, in the job and in the context's capabilities, and both are set together.
 */
#include "platform/win/gdi/printing.h"

#include "platform/win/gdi/gdi_state.h"

#include <utility>

namespace win {

using namespace gdi;

namespace {

// The single place where the provider is stored, returned by reference so that it can be read and
// exchanged. It is a plain pointer that is never deleted here, so whoever installs a provider
// keeps it alive.
PrinterProvider*& provider_slot()
{
    static PrinterProvider* provider = nullptr;
    return provider;
}

// Both resolutions and the printable area must be positive, and the area at most 0x8000 = 32768
// pixels a side, since StartPage allocates a picture of that size.
bool valid(const PrintSheet& sheet)
{
    return sheet.dpi_x > 0 && sheet.dpi_y > 0 && sheet.printable.width() > 0
        && sheet.printable.height() > 0 && sheet.printable.width() <= 0x8000
        && sheet.printable.height() <= 0x8000;
}

DeviceCaps caps_of(const PrintSheet& sheet)
{
    DeviceCaps caps;
    caps.technology = DT_RASPRINTER;
    // Drawing covers the printable area, not the paper. The default sheet gives 2475 - 75 = 2400
    // by 3225 - 75 = 3150 pixels, at offset 75, 75 on paper of 2550 by 3300.
    caps.width = sheet.printable.width();
    caps.height = sheet.printable.height();
    caps.dpi_x = sheet.dpi_x;
    caps.dpi_y = sheet.dpi_y;
    caps.bits_per_pixel = sheet.color ? 32 : 1;
    caps.physical_width = sheet.paper_width;
    caps.physical_height = sheet.paper_height;
    caps.offset_x = sheet.printable.left;
    caps.offset_y = sheet.printable.top;
    return caps;
}

// The job of a printer's context, or null.
std::shared_ptr<Dc> printer(HDC dc)
{
    auto context = find_dc(dc);
    // Checking the job as well as the kind lets the callers use context->print without testing it
    // again.
    if (!context || context->kind != Dc::Kind::printer || !context->print)
        return nullptr;
    return context;
}

} // namespace

PrinterProvider* gdi::printer_provider()
{
    return provider_slot();
}

PrinterProvider* SetPrinterProvider(PrinterProvider* provider)
{
    return std::exchange(provider_slot(), provider);
}

// Takes over the sink in every case: on failure it is destroyed with the parameter, on success it
// belongs to the job.
HDC CreatePrinterDC(const PrintSheet& sheet, std::unique_ptr<PrintSink> sink)
{
    if (!sink || !valid(sheet))
        return nullptr;
    auto dc = make_dc(Dc::Kind::printer, caps_of(sheet));
    dc->print = std::make_unique<PrintJob>();
    dc->print->sink = std::move(sink);
    dc->print->sheet = sheet;
    return register_dc(dc);
}

BOOL ResetPrinterDC(HDC dc, const PrintSheet& sheet)
{
    const auto context = printer(dc);
    // Refused while a page is open, because the page's picture already has the old size and
    // EndPage would hand it over with the new geometry.
    if (!context || context->print->in_page || !valid(sheet))
        return FALSE;
    context->print->sheet = sheet;
    context->caps = caps_of(sheet);
    return TRUE;
}

HDC ResetDC(HDC dc, const DEVMODE* settings)
{
    PrinterProvider* provider = provider_slot();
    if (!printer(dc) || !provider)
        return nullptr;
    // The context is changed in place, so success returns the same handle and the caller has
    // nothing new to release.
    return provider->reset_dc(dc, settings) ? dc : nullptr;
}

int StartDoc(HDC dc, const DOCINFO* document)
{
    const auto context = printer(dc);
    if (!context || !document || context->print->in_document)
        return SP_ERROR;
    const int job = context->print->sink->start_document(*document);
    // The document counts as open only once the sink has accepted it, so StartDoc can be called
    // again after a failure.
    if (job > 0)
        context->print->in_document = true;
    return job > 0 ? job : SP_ERROR;
}

int StartPage(HDC dc)
{
    const auto context = printer(dc);
    if (!context || !context->print->in_document || context->print->in_page)
        return SP_ERROR;
    const PrintSheet& sheet = context->print->sheet;
    auto page = std::make_shared<Bitmap>();
    if (sheet.color) {
        page->image
            = QImage(sheet.printable.width(), sheet.printable.height(), QImage::Format_RGB32);
        page->image.fill(qRgb(255, 255, 255));
    } else {
        page->image = make_monochrome(sheet.printable.width(), sheet.printable.height());
        // In a monochrome picture the value 1 is white, so this is blank paper like the fill
        // above.
        page->image.fill(1);
    }
    if (page->image.isNull())
        return SP_OUTOFMEMORY;
    // QImage stores resolution per metre and an inch is 0.0254 m: 300 dpi becomes 11811.
    page->image.setDotsPerMeterX(static_cast<int>(sheet.dpi_x / 0.0254));
    page->image.setDotsPerMeterY(static_cast<int>(sheet.dpi_y / 0.0254));
    context->surface = std::move(page);
    // Set last, so that a failed allocation leaves the job between pages.
    context->print->in_page = true;
    return 1;
}

int EndPage(HDC dc)
{
    const auto context = printer(dc);
    if (!context || !context->print->in_page)
        return SP_ERROR;
    PrintJob& job = *context->print;
    // The page is closed and its picture taken out of the context before any callback runs. An
    // abort procedure that calls EndPage again therefore gets an error, and the page is not sent
    // twice.
    job.in_page = false;
    const auto page = std::move(context->surface);
    // The abort procedure is asked before the sink sees the page; FALSE drops this page together
    // with the whole document.
    if (job.abort && !job.abort(dc, 0)) {
        AbortDoc(dc);
        return SP_APPABORT;
    }
    const int result = job.sink->end_page(page->image, job.sheet);
    if (result <= 0) {
        if (job.abort)
            job.abort(dc, result);
        // Negative codes from the sink are passed on as they are; 0 becomes SP_ERROR, so a result
        // above 0 means success.
        return result < 0 ? result : SP_ERROR;
    }
    return result;
}

int EndDoc(HDC dc)
{
    const auto context = printer(dc);
    if (!context || !context->print->in_document)
        return SP_ERROR;
    // A page left open is ended here first. If that fails, its code is returned and the sink's
    // end_document is not called.
    if (context->print->in_page) {
        const int page = EndPage(dc);
        if (page <= 0)
            return page;
    }
    context->print->in_document = false;
    const int result = context->print->sink->end_document();
    return result > 0 ? result : SP_ERROR;
}

// Also called by EndPage when the abort procedure refuses. It clears both flags and drops the
// unfinished picture, so a new StartDoc may follow on the same context.
int AbortDoc(HDC dc)
{
    const auto context = printer(dc);
    if (!context || !context->print->in_document)
        return SP_ERROR;
    context->print->sink->abort_document();
    context->print->in_document = false;
    context->print->in_page = false;
    context->surface.reset();
    return 1;
}

int SetAbortProc(HDC dc, ABORTPROC procedure)
{
    const auto context = printer(dc);
    if (!context)
        return SP_ERROR;
    // A null procedure removes the callback, since EndPage tests the pointer before each call.
    context->print->abort = procedure;
    return 1;
}

} // namespace win
