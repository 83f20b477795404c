// The TWAIN driver (driver 1 of the scanner driver table): it talks to a data source through
// the TWAIN source manager (the module "TWAIN_32" in the folder standing for the Windows
// directory, entry DSM_Entry) with native transfers, and writes each page the source hands
// over as a TIFF page file. The manager's parent is a hidden window "DUMMY_TWAIN" of the
// driver's own; the source's events reach the driver as messages dispatched to that window,
// which offers them to IpcscanProcessMessage. Modes 0 and 1 of ScanFile wait for the page in a
// nested message loop, so the caller's windows stay responsive meanwhile.
//
//   IpcscanSetAPIType(SCANNER_TWAIN);
//   if (IpcscanLoadScannerName(window) == 0) {
//       ErrorWord e = IpcscanScanFile(window, page, scan_first_feeder_page, &area);
//       while (e == 0 || KelErrNo(e) == 28) { file_or_drop(page); e = IpcscanScanFile(window, page, 2, &area); }
//   }
//
// Settings: one section of the default settings file (the client settings file the display
// frame was created with) per source, named by the source's product name with blanks as '_':
// ScanType and USEOEM through the settings layer at level 5, the saved capabilities as
// capability lines through the platform's own settings calls (client/viewer/scan).
#pragma once

#include "api/core/services/errors.h"
#include "client/lib/taswcf/scan_driver.h"
#include "platform/win/types.h"

#include <string>

// ScanFile errors are recorded under this source name.
inline constexpr const char* twain_error_source = "twainscan";

int TasTwainProcessMessage(const win::MSG* message, win::HWND window);
int TasTwainSelectScanner(win::HWND window);
int TasTwainScannerSettings(win::HWND window, int own_interface);
int TasTwainScannerOptions(win::HWND window, int mode, std::string* text);
int TasTwainLoadScannerName(win::HWND window);
int TasTwainGetScannerName(std::string& name);
int TasTwainGetPaperSource(std::string& source);
// Errors: 67 no page pending (762, 867), 252 the transfer failed (179, 848), 252 the
// manager or the source could not be opened or enabled, or the wait ended without a page
// (the source asked to be closed, or the program is quitting: the quit message is posted
// again for the outer loop), 28 a blank page (911; the page is delivered all the same).
ErrorWord TasTwainScanFile(win::HWND window, std::string& file_name, int mode, const ScanAreaItem* area);
int TasTwainGetBarData(std::string& text, int size);
int TasTwainSetScanType(int choice);
int TasTwainIsScannerLoaded();
int TasTwainScanInit(); // 0
int TasTwainScanFree(); // disables and closes the source, closes the manager; 0

// Error lines of the failures the driver reports beyond the no-page, transfer and blank ones.
inline constexpr int twain_line_not_opened = 1101; // the manager or the source could not be opened
inline constexpr int twain_line_not_enabled = 1102; // the source could not be enabled
inline constexpr int twain_line_closed = 1103; // the source asked to be closed before any transfer
inline constexpr int twain_line_quit = 1104; // the wait ended on WM_QUIT

// The "Output Type" name of a TWAIN pixel type; empty above 8.
const char* twain_pixel_type_name(int pixel_type);

// The settings section of a product name: blanks turned into '_'.
std::string twain_section_name(const std::string& product_name);

// Forgets the driver's state: closes what is open, and the hidden window is made anew on
// next use (for tests, whose window model ends with each test).
void twain_scanner_reset();
