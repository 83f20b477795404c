// Whether scanning runs on this computer and through which driver, decided on every call:
// the server's current scanner being the virtual scanner selects the virtual driver; else
// the first local driver (ISIS, then TWAIN) that loads a scanner is found once and kept, and
// the scanner option "Local" ("*": this computer) decides. The scanner selection dialog
// sets the virtual scanner state; later calls only switch between the virtual driver and
// the kept local one.
//
//   if (IscanselIsLocalScanner())
//       IpcscanScanFile(window, page, scan_single_page, &area);   // the driver now current
#pragma once

#include "api/core/services/errors.h"

#include <cstdint>
#include <string>

// The virtual scanner state: not decided yet, and the virtual scanner chosen; any other
// value is a scanner that is not virtual.
inline constexpr int virtual_scanner_undecided = -2;
inline constexpr int virtual_scanner_chosen = 2;

// The module state of the decision (one a process).
struct LocalScannerState {
    int virtual_state = virtual_scanner_undecided;
    bool probe_pending = true; // no local driver has loaded a scanner yet
    std::int32_t saved_driver = -1; // the ScannerAPIType the probe found
};
LocalScannerState& local_scanner_state();

// 1 when scanning is local (the driver to use is then current), else 0.
int IscanselIsLocalScanner();
// The local driver's scanner name when scanning is local, else the server's current
// scanner ("host!device"): 0, or the server's error word (the label then as the server
// left it).
ErrorWord IscanselGetScannerLabel(std::string& label);
