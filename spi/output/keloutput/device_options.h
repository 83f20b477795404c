// Whether the current printer or fax device is served on this computer, and the option sets
// the print and fax jobs work with. Every option is read from the server (request 82) for
// the device class: 'P' for the printer, 'F' for the fax device; the option's text picks a
// code from the option's table of choices, and an empty or failed read takes the table's
// last choice. A device of this computer has a "Local" value beginning with '*' (or the
// server cannot be reached at all); its jobs are written here, any other device's jobs go to
// the server whole.
//
//   SpiInitLocalPrinter(&printer, "north!laser", "PCL");   // loads PrintOpts when local
//   if (SpiIsLocalPrinter()) ... print_opts().copies ...
#pragma once

#include "api/core/wire/list_objects.h"

#include <cstdint>
#include <span>
#include <string>

// The printer options (class P) in the order they are read, with the two job settings
// from the environment and the printer the job goes to.
struct PrintOpts {
    int annotations = 0; // "Annotation"
    int break_rule = 0; // "Break Tiling By": 1 folder, 2 document
    int copies = 0;
    int duplex = 0; // 1 long edge, 2 short edge
    int orientation = 0; // 4 portrait, 3 landscape
    int page_filter = 0; // a page filter mode
    int scale_mode = 0; // "Page Format": 0 none, 1 shrink, 2 resize, 3 stretch
    int paper_bin = 0;
    int paper_size = 0;
    int paper_source = 0;
    int tile_columns = 0;
    int tile_rows = 0;
    int two_sided = 0; // 0 front, 1 binding, 2 both, 3 auto
    int statement_duplex = 0;
    int statement_paper_source = 0;
    int statement_two_sided = 0;
    int statement_print = 0;
    int flyer_duplex = 0;
    int flyer_paper_source = 0;
    int flyer_two_sided = 0;
    std::string flyer_docid; // at most a document id's width
    int flyer_docseq = 0;
    int caption = 0;
    int wait_for_sheaf = 0; // WAITFORSHEAF, set for good by a job with SHEAFTOFILE
    std::string send_to_file; // SHEAFTOFILE
    IResource printer; // the printer's device entry
    std::string printer_name;
    std::string printer_type;
};

// The fax options (class F) in the order they are read, and the fax device's name.
struct FaxOpts {
    int annotations = 0;
    int break_rule = 0;
    int cover_form = 0; // "Cover Sheet"
    int orientation = 0;
    int page_filter = 0;
    int scale_mode = 0;
    int paper_size = 0;
    int statement_print = 0;
    int priority = 0;
    int retry_count = 0;
    int retry_interval = 0;
    int save = 0;
    std::string send_time;
    int tile_columns = 0;
    int tile_rows = 0;
    int two_sided = 0;
    int statement_two_sided = 0;
    int flyer_two_sided = 0;
    std::string flyer_docid;
    int flyer_docseq = 0;
    int caption = 0;
    std::string device_name; // the fax device, without its host
};

// True when the printer's "Local" value begins with '*', or when the read fails because
// there is no server connection (error 66).
bool SpiIsLocalPrinter();
// The same test for the fax device.
bool SpiIsLocalFax();

// When printing is local: keeps the printer's record (all zero for null), name and type and
// loads PrintOpts; otherwise changes nothing.
void SpiInitLocalPrinter(const IResource* printer, const char* name, const char* type);
// Loads FaxOpts and the fax device's name, local or not.
void SpiInitLocalFax();
// True when faxing is local, or when the current fax device's RESOURCE_F setup row has a
// second value beginning "Win2000" (any case).
bool SpiIsWin2000Fax();

// The printer option names PrintOpts reads, in their order.
std::span<const char* const> print_option_names();

// The option sets as last loaded (all zero before the first load).
PrintOpts& print_opts();
FaxOpts& fax_opts();

// A decimal number as an option gives it: leading blanks, a sign and digits; 0 when the
// text does not begin with a number or the number does not fit.
int option_number(std::string_view text);

// Empties both option sets.
void device_options_reset();
