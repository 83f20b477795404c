// Raw printing through the spooler: a document of bytes that go to the printer unchanged.
// The file printer keeps each document as one job file in its folder and logs it in the
// folder's job log; a CUPS printer gets one job holding one application/octet-stream
// document.
//
//   HANDLE printer;
//   win::OpenPrinterA("Laser", &printer, nullptr);
//   win::DOC_INFO_1 document {"report.pcl", "", "RAW"};
//   if (win::StartDocPrinterA(printer, 1, &document) && win::StartPagePrinter(printer))
//       win::WritePrinter(printer, bytes.data(), bytes.size(), &written);
#pragma once

#include "platform/print/spooler.h"

#include <string>

namespace win {

inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;
inline constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_INVALID_DATATYPE = 1804;
inline constexpr DWORD ERROR_SPL_NO_STARTDOC = 3003;
inline constexpr DWORD ERROR_PRINT_CANCELLED = 63;

struct DOC_INFO_1 {
    std::string pDocName;
    std::string pOutputFile; // not supported: must be empty
    std::string pDatatype; // "RAW"
};

BOOL OpenPrinterA(std::string_view name, HANDLE* printer, const void* defaults);

// Starts a raw document on the open printer (level 1 only, data type "RAW"). The job's
// number, or 0 (GetLastError tells why).
DWORD StartDocPrinterA(HANDLE printer, DWORD level, const DOC_INFO_1* document);
BOOL StartPagePrinter(HANDLE printer);
// Hands the bytes to the document; written is how many were taken.
BOOL WritePrinter(HANDLE printer, const void* bytes, DWORD count, DWORD* written);
BOOL EndPagePrinter(HANDLE printer);
// Ends the document: the job is complete on the printer.
BOOL EndDocPrinter(HANDLE printer);

// Test hook: the next call of the kind fails with the error (no effect on anything else).
enum class RawPrintCall { start_doc, start_page, write, end_page, end_doc };
void raw_printing_fail_next(RawPrintCall call, DWORD error);

// Ends every raw document without printing it and forgets the hooks (program start state).
void raw_printing_reset();

} // namespace win
