// The virtual scanner ("ZUN Virtual Scanner", driver 2 of the scanner driver table): it has
// no device, and each page it delivers as scanned is the next file of a folder named in
// section ZUNVirtualScanner of the client settings file (`Directory`, `BLANKLIMIT`). A
// one-page TIFF file is handed over where it lies; a multi-page file is split one page per
// call into temporary "ti" files. Only ScanFile does work; the other operations answer fixed
// values.
//
//   IpcscanSelectScannerVIRTUAL(window);                       // through Taswcf
//   ErrorWord e = IpcscanScanFile(window, page, scan_first_feeder_page, &area);
//   while (e == 0 || KelErrNo(e) == 28) { file_or_drop(page); e = IpcscanScanFile(window, page, 2, &area); }
//   IpcscanScanFile(window, page, scan_end_of_run, &area);
#pragma once

#include "api/core/services/errors.h"
#include "client/lib/taswcf/scan_driver.h"
#include "platform/win/types.h"

#include <string>

// The name the driver reports as its scanner.
inline constexpr const char* virtual_scanner_name = "ZUN Virtual Scanner";

int TasVirtualProcessMessage(const win::MSG* message, win::HWND window); // 1
int TasVirtualSelectScanner(win::HWND owner); // 0
int TasVirtualScannerSettings(win::HWND owner, int own_interface); // 0
int TasVirtualScannerOptions(win::HWND window, int mode, std::string* text); // 0 for every mode
int TasVirtualLoadScannerName(win::HWND window); // 1
int TasVirtualGetScannerName(std::string& name); // "ZUN Virtual Scanner", 1
int TasVirtualGetPaperSource(std::string& source); // "Adf", 1
int TasVirtualGetBarData(std::string& text, int size); // 0, nothing written
int TasVirtualSetScanType(int type); // 0
int TasVirtualIsScannerLoaded(); // 2
int TasVirtualScanInit(); // 0
int TasVirtualScanFree(); // 0

// Takes the next page of the folder into file_name (modes 0 to 2) or ends the run (mode 3);
// the window and the area are not used. Mode 1, and mode 0 without a run, start a run at the
// folder's first entry (entries in byte order of their names); mode 2, and mode 0 within a
// run, take the next page. Only plain files are pages: a folder, a FIFO, a device or a link
// in the folder is passed over with a line in the log naming it, and the next entry is taken
// in the same call. Errors, all recorded under "virtualscan":
//   67 no page: no folder set (446), the folder cannot be read (461) or holds nothing (474),
//      no run (512), the entry "." or ".." or in mode 2 "Thumbs.db" (401, 529), the folder
//      is at its end (433, 561); the run ends except for the entries named;
//   18 the file is not a TIFF file (410, 486, 538): the run ends, file_name is empty;
//   3  a page of a multi-page file cannot be split off (286, 294, 302), or the folder's path
//      and the entry's name exceed the 259 characters of a path (412, 488, 540; the path is
//      the error's text): the run ends, file_name is empty;
//   28 the page file is not empty and smaller than BLANKLIMIT (436, 505, 564): the page is
//      delivered all the same.
// A multi-page file is deleted from the folder when the page after its last one is asked for
// within the same run, that is once its last page has been filed; ending the run (mode 3),
// a mode above 3, a new run or a failed split keep it.
ErrorWord TasVirtualScanFile(win::HWND window, std::string& file_name, int mode, const ScanAreaItem* area);

// The longest path a page file name may have (the caller's buffer of 260 characters).
inline constexpr std::size_t scan_path_limit = 259;

// Ends any run and forgets the driver's state (for tests).
void virtual_scanner_reset();
