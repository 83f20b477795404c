// The ISIS scanner driver (driver 0 of the scanner driver table): ISIS drivers reached
// through the imaging kit's scanning modules "pixdfltn" and "pixmdln", found in the kit's
// module folder and their entries looked up by name. The driver keeps the kit's current
// driver loaded, its settings in the client settings file of the user's profile folder
// (KelGetINIPathAppend(2, the frame's settings file)), the paper sources it allows, and a
// file-writing pipeline for the pages of a run ("...|PIXFPACK", with the "PIXMISIS" sink of
// a live image as its second output when pages are shown). Errors are recorded under
// "pixmscan"; kit failures are shown in the "ISIS Error" box.
//
//   TasPixmScanInit();                                   // when the display frame is created
//   ErrorWord e = TasPixmScanFile(window, page, scan_first_feeder_page, &area);
//   while (e == 0 || KelErrNo(e) == 28) e = TasPixmScanFile(window, page, scan_next_feeder_page, &area);
//   TasPixmScanFile(window, page, scan_end_of_run, &area);
//   TasPixmScanFree();                                   // when it is destroyed
#pragma once

#include "api/core/services/errors.h"
#include "client/lib/taswcf/scan_driver.h"
#include "platform/imaging/filters.h"
#include "platform/win/types.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A kit entry that cannot be found.
inline constexpr int isis_entry_missing = -4594;
// The answer of a failed load.
inline constexpr int isis_load_failed = 65535;

// The paper sources of the driver's tag 1300, 255 in unused entries.
using SupportedSourceList = std::array<std::uint8_t, 7>;

int TasPixmProcessMessage(const win::MSG* message, win::HWND window); // 0
int TasPixmSelectScanner(win::HWND window);
int TasPixmScannerSettings(win::HWND window, int flag);
int TasPixmScannerOptions(win::HWND window, int mode, std::string* text);
int TasPixmLoadScannerName(win::HWND window);
int TasPixmGetScannerName(std::string& name);
int TasPixmGetPaperSource(std::string& text);
ErrorWord TasPixmScanFile(win::HWND window, std::string& file_name, int mode, const ScanAreaItem* area);
int TasPixmGetBarData(std::string& text, int index);
int TasPixmSetScanType(int choice);
int TasPixmIsScannerLoaded();

// Start and stop with the display frame: both 1.
int TasPixmScanInit();
int TasPixmScanFree();

// 0 when the kit's current driver is loaded (loading it when another or none is), else 65535.
int ScanMaybeLoad(win::HWND window);
// Unloads the driver; DriverLoadState becomes 0. Returns 0.
int ScanMaybeUnload();

// The driver's state, for tests: the allowed paper sources, the pipe text and tag list of
// the last set-up, and the pages scanned.
const SupportedSourceList& isis_supported_sources();
std::string isis_pipe_text();
const std::array<std::int32_t, 17>& isis_pipe_tags();
int isis_pages_scanned();
// Unloads everything and forgets the driver's state (process start state, for tests).
void isis_scanner_reset();

// The names of the paper sources that the list shows for these sources and feeder flags, in
// list order, with the values they stand for.
struct PaperSourceEntry {
    int value;
    const char* name;
};
std::vector<PaperSourceEntry> isis_paper_source_list(const SupportedSourceList& sources, std::uint32_t feeder_flags);
