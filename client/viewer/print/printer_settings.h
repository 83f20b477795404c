// The current Windows printer of the viewer and its kept settings: which printer prints,
// questions about it for the print dialog library (type, orientation, paper), the set-up
// and properties dialogs, and the three settings that COLD forms change while an untiled
// print runs. TasWinPrintInit offers these (and the two print calls) through WinPrtFuncs.
//
//   std::string name;
//   if (TasWinGetPrinterName(name)) win::HDC dc = create_printer_dc();
#pragma once

#include "platform/print/devmode.h"
#include "platform/win/gdi/gdi.h"
#include "platform/win/types.h"

#include <string>
#include <string_view>

// The longest current printer name (device, driver and port joined by commas).
inline constexpr std::size_t printer_name_limit = 511;

struct PrinterNameParts {
    std::string device;
    std::string driver;
    std::string port;
};
// Splits a name at its commas; a missing part is empty.
PrinterNameParts parse_printer_name(std::string_view name);

// The current printer as kept ("device,driver,port" or a bare device name); empty until set.
const std::string& cur_printer_name();
// The kept settings, null before a printer has been made current.
win::DEVMODE* kept_printer_settings();

int TasWinPrintInit();
void TasWinPrintFree();
int TasWinPrinterSetup(win::HWND owner);
int TasWinPrinterProperties(win::HWND owner);
// "CL" or "L" (colour), then "D" or "S" (both sides). 1 found, 0 not.
int TasWinGetPrinterType(std::string& out);
// The current printer's device name (the Windows default printer the first time). 1, or 0
// when there is no printer.
int TasWinGetPrinterName(std::string& out);
int TasWinSetPrinterName(std::string_view name);
// 4 portrait, 3 landscape, 0 other or no printer.
int TasWinGetPrinterOrientation();
// 0x10000 letter, 0x20000 legal, 0x400000 executive, 0x10 A4, 0x2000 B5, 0 other.
int TasWinGetPrinterPaperSize();

// Form commands of an untiled print: change the kept settings. 1 done (or left alone while
// more than one tile goes on a sheet), 0 without printer or settings.
int set_printer_orientation(std::string_view value);
int set_printer_papersize(std::string_view value);
int set_printer_duplex(std::string_view value);

int init_printer_devmode();
int does_windows_printer_exist(std::string_view name);
int read_devices_mapping(std::string_view section, std::string_view name, std::string& out);
// The current printer's device context with the kept settings, or null.
win::HDC create_printer_dc();
// Whether the printer can print both sides, and whether its settings ask for it.
void get_duplex_info(int* can_duplex, int* asks_duplex);

// Forgets the printer and its settings (process start state, for tests).
void printer_settings_reset();
