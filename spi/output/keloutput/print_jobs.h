// Printing a page list or a text file on the current printer. A printer served by another
// computer gets the whole job as one server request; a printer of this computer gets a
// sheaf job file that the renderer quire_print prints, or, for a printer whose type begins
// "DM", the pages' text through the print program lp. SpiInitLocalPrinter (device_options.h)
// names the printer and loads the options first.
//
//   SpiInitLocalPrinter(&printer, "north!laser", "PCL");
//   if (ErrorWord error = SpiPrintPageList(list)) ...   // 226: quire_print failed
#pragma once

#include "api/core/services/errors.h"
#include "spi/list/list_walk.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Prints the selected entries of a page list (ListType 6) or a fax page list (11). 0 when the
// job was handed to the renderer or lp (or, waited for, ended with 0); 226 when the program
// could not be started or ended with another code; 20 for another list kind; 1 when the
// sheaf cannot be created; otherwise the failing step's error. Not local: request 146's answer.
ErrorWord SpiPrintPageList(std::int16_t list);

// Prints one text file. Not local: request 147 with the file's contents, its answer. A "DM"
// printer: lp on the caller's own file, not waited for (the caller leaves the file in place);
// otherwise the file is copied first.
ErrorWord SpiPrintTextFile(const char* path);

// The list walk's page filter under the output library's name.
ErrorWord SpiPageFilter(const std::string& docid, std::int16_t docseq, char page_type, PageFilterMode mode);

struct PrinterInfo {
    std::string name;
    std::string type;
    int sheaf = 1; // 0 for a printer whose type begins "DM"
};
// The printer SpiInitLocalPrinter kept.
void lSpiGetPrinterInfo(PrinterInfo& info);

// The pages of the list as text for a "DM" printer, through lp: error 88 (before anything is
// printed) when a page is not text (A, M or C; items A or C), 3 when a page or the print file
// cannot be opened, 20 for another list kind, 226 when lp fails.
ErrorWord PrintPlainText(std::int16_t list, int annotations, int wrap_width, const std::string& printer);

// Appends one page of text for lp: NUL bytes after the text's first byte dropped, a carriage
// return after each line feed and form feed, a final line feed dropped, then a form feed
// unless the text ends with one (alone or followed by LF or CR), then a carriage return.
// Reads in blocks. 0, or error 3 when a read or write fails.
ErrorWord CopyTextForLp(std::FILE* source, std::FILE* target);

// The argument vectors of the two programs.
std::vector<std::string> quire_print_arguments(const std::string& sheaf, bool statement_pages);
std::vector<std::string> lp_arguments(const std::string& file);
