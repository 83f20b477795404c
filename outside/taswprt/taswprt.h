// The print dialog library: the print box that asks for copies (and, for pages, whether
// annotations and page identification lines are printed) before a print, the print calls
// that hand text files and page lists on to the viewer's Windows printing, and the Print
// Documents and printer defaults dialogs of the output library's printing. Printer
// questions and prints go through the client library's printer forwards, which the program
// connects with TaswprtSetPrinterCalls; errors come back as error words for the caller to
// show.
//
//   if (TasPrintBox(frame, 13, "TITLE_PRINT", "Display") == 1)
//       word = TasPrintTextFile(frame, file.c_str(), 0);   // the box's copies
#pragma once

#include "api/core/services/errors.h"
#include "platform/win/types.h"

#include <string>

// The client library's printer forwards, in the order of its table of printer functions,
// and its message texts.
struct TaswprtPrinterCalls {
    int (*printer_setup)(win::HWND owner) = nullptr;
    int (*printer_properties)(win::HWND owner) = nullptr;
    int (*get_printer_type)(std::string& out) = nullptr;
    int (*get_printer_name)(std::string& out) = nullptr;
    int (*set_printer_name)(const char* name) = nullptr;
    int (*get_printer_orientation)() = nullptr;
    int (*get_printer_paper_size)() = nullptr;
    ErrorWord (*print_text_file)(win::HWND owner, const char* path, int copies) = nullptr;
    ErrorWord (*print_list)(win::HWND owner, int list, int copies, int annotations, int identification)
        = nullptr;
    // The message text of a key (empty when the key has none).
    std::string (*message_text)(const char* key) = nullptr;
    // Non-zero when pages go through the output library (a printer that is not local, or
    // sheaf printing on): the device selection library's answer.
    int (*is_sheaf_printing)() = nullptr;
};

// Connects the calls (copied); null disconnects them.
void TaswprtSetPrinterCalls(const TaswprtPrinterCalls* calls);

// Page kinds of the print box that offer the annotation and identification choices.
constexpr int print_kind_pages = 2;
constexpr int print_kind_page_reference = 15;

// The print box over window for a print of the kind (1 report, 2 pages, 13 text, 15 pages
// by reference). Its caption is the title key's message text with the title. 1 when the
// user confirms, else 0.
int TasPrintBox(win::HWND window, int kind, const char* title_key, const char* title);

// Prints a text file. Copies of 0 take the print box's last choice.
ErrorWord TasPrintTextFile(win::HWND window, const char* file, int copies);

// Prints the selected pages of a list. Copies of 0, and annotation and identification flags
// of -1, take the print box's last choices; other values are used as given.
ErrorWord TasPrintList(win::HWND window, int list, int copies, int annotations, int identification);

// The Print Documents dialog for the selected pages of a list: the printer and the copies
// (the printer option "Copies", stored when changed). OK prints through the output library
// (SpiInitLocalPrinter with the current printer, then SpiPrintPageList) when sheaf printing
// answers non-zero, or, with no answer connected, when the printer is not local; otherwise
// through the viewer's printing as TasPrintList does. Cancel prints nothing (0). The print's
// error word.
ErrorWord TasPrintPageList(win::HWND window, int list);

// The printer defaults dialog of the current printer: each printer option of the output
// library with the values it offers and its value; OK stores the changed ones. 1 when OK
// stored them, 0 when cancelled.
int TasPageSetup(win::HWND window);

// Forgets the connected calls and the last choices (program start state).
void taswprt_reset();
