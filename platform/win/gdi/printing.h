// Printing: a printer's device context draws each page on a sheet picture of the printable
// area at the printer's resolution; the document calls (StartDoc, StartPage, EndPage, EndDoc,
// AbortDoc) hand the sheets to a print sink, which the printer layer supplies (a file printer,
// a spooler). The printer layer also turns a printer name and its settings into a context
// (CreateDC, ResetDC) through the provider installed here.
//
//   auto sink = std::make_unique<MySink>();
//   HDC printer = win::CreatePrinterDC(sheet, std::move(sink));
//   DOCINFO doc; doc.lpszDocName = "Document Display";
//   if (win::StartDoc(printer, &doc) > 0 && win::StartPage(printer) > 0) {
//       ... draw ...
//       win::EndPage(printer);
//       win::EndDoc(printer);
//   }
#pragma once

#include "platform/win/gdi/device_context.h"
#include "platform/win/gdi/gdi_types.h"

#include <memory>
#include <string>
#include <string_view>

class QImage;

namespace win {

struct DOCINFO {
    std::string lpszDocName;
    std::string lpszOutput; // a file to print into, empty for the printer itself
    std::string lpszDatatype;
    DWORD fwType = 0;
};

// Called by EndPage while a job runs (code 0) and when the sink fails (an SP_* code); FALSE
// cancels the job.
using ABORTPROC = BOOL (*)(HDC, int);

// The geometry of a printer's sheets in its pixels: the paper, and the printable area within
// it, whose top-left corner is the context's origin.
struct PrintSheet {
    int dpi_x = 300;
    int dpi_y = 300;
    int paper_width = 2550;
    int paper_height = 3300;
    RECT printable {75, 75, 2475, 3225};
    bool color = true;
};

// Where the printed sheets go. Results follow the platform: a job number or page result above
// 0 on success, SP_ERROR (or another SP_* code) on failure.
class PrintSink {
public:
    virtual ~PrintSink() = default;
    virtual int start_document(const DOCINFO& document) = 0;
    virtual int end_page(const QImage& sheet, const PrintSheet& geometry) = 0;
    virtual int end_document() = 0;
    virtual void abort_document() = 0;
};

HDC CreatePrinterDC(const PrintSheet& sheet, std::unique_ptr<PrintSink> sink);
// New geometry for the pages that follow (between pages only).
BOOL ResetPrinterDC(HDC dc, const PrintSheet& sheet);

// The printer layer's side of CreateDC and ResetDC.
class PrinterProvider {
public:
    virtual ~PrinterProvider() = default;
    virtual HDC create_dc(std::string_view driver, std::string_view device, std::string_view output,
        const DEVMODE* settings)
        = 0;
    // Reads the settings and applies them with ResetPrinterDC.
    virtual bool reset_dc(HDC dc, const DEVMODE* settings) = 0;
};

// Installs the provider for this process (null: none, so no printer can be opened); returns
// the previous one.
PrinterProvider* SetPrinterProvider(PrinterProvider* provider);

HDC ResetDC(HDC dc, const DEVMODE* settings);
int StartDoc(HDC dc, const DOCINFO* document);
int StartPage(HDC dc);
int EndPage(HDC dc);
int EndDoc(HDC dc);
int AbortDoc(HDC dc);
int SetAbortProc(HDC dc, ABORTPROC procedure);

} // namespace win
