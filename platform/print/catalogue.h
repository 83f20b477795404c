// The printer catalogue: the settings file that names this machine's printers, the default
// printer and each printer's sheet geometry, capabilities and default settings. There is a
// system file, "printers.ini" in the system location ($OMRA/etc, else /etc/kelora), and a
// user's file of the same name in the user's profile folder.
//
//   [windows]
//   device=Laser,kelora,FILE:           ; the default printer: device,driver,port
//   [Devices]
//   Laser=kelora,FILE:                  ; each printer: name=driver,port
//   [Printer Laser]
//   kind=file                           ; file, or cups
//   resolution=600                      ; dots per inch (or 600x300)
//   paper=8.5x11                        ; inches, portrait
//   printable=8x10.5                    ; inches
//   offset=0.25,0.25                    ; left and top edge of the printable area, inches
//   duplex=yes                          ; can print both sides
//   color=no                            ; can print in colour
//   folder=/var/spool/kelora/laser      ; file printer: where the sheets go
//   destination=office                  ; cups: a destination of the CUPS server, or
//   uri=ipp://host:631/ipp/print        ;   the printer's own address
//   orientation=portrait                ; default settings: portrait or landscape,
//   papersize=letter                    ;   letter, legal, executive, a4 or b5,
//   sides=simplex                       ;   simplex, long or short,
//   colormode=monochrome                ;   monochrome or color
//
// A printer whose entry cannot be used is left out, and the reason is logged.
#pragma once

#include "platform/print/devmode.h"
#include "platform/win/gdi/printing.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class IniDocument;

namespace print {

enum class PrinterKind { file, cups };

struct PrinterEntry {
    std::string name;
    std::string driver;
    std::string port;
    PrinterKind kind = PrinterKind::file;
    int dpi_x = 300;
    int dpi_y = 300;
    // Inches, for the printer's own paper in portrait.
    double paper_width = 8.5;
    double paper_height = 11;
    double printable_width = 8;
    double printable_height = 10.5;
    double offset_x = 0.25;
    double offset_y = 0.25;
    bool can_duplex = false;
    bool can_color = false;
    win::DEVMODE defaults;
    std::string folder;
    std::string destination;
    std::string uri;
    bool users = false; // from the user's file
    bool connection = false; // a CUPS destination
};

std::string system_catalogue_path();
std::string user_catalogue_path();

// The printers of one catalogue file, in its [Devices] order.
std::vector<PrinterEntry> read_catalogue(const IniDocument& catalogue, bool users);
std::vector<PrinterEntry> read_catalogue_file(const std::string& path, bool users);

// The printers of both files: the system's, then those of the user's not named there.
std::vector<PrinterEntry> catalogue_printers();

// A printer by name (case ignored): the catalogue's, else a CUPS destination's.
std::optional<PrinterEntry> find_printer(std::string_view name);

// The printer's default settings with the fields of settings laid over them.
win::DEVMODE merged_settings(const PrinterEntry& printer, const win::DEVMODE* settings);

// The sheets the printer prints with these settings: landscape swaps the paper; another
// paper keeps the printer's margins.
win::PrintSheet sheet_for(const PrinterEntry& printer, const win::DEVMODE* settings);

// A name that a printer may have: not empty, and no ',', '=', '[' or ']'.
bool usable_printer_name(std::string_view name);

} // namespace print
