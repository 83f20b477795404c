// Scanner preferences kept by the server, and the server's own scanner.
//
// A preference is its setup row "PREF_<class letter>" (key: its id; value; second value:
// its description) and, when a client stored one with it, its settings file (see
// row_files.h). A secured preference (its value begins with
// 'S') is written only by a holder of "scansecure" (see login_policy.h).
//
// The server's scanner is the session's current scanner (class S): the virtual scanner
// delivers, and deletes, the regular files of the host's scanner folder ([Scanner] Folder
// of kelsvr.ini, "scanner" in the host folder by default) in name order; a device whose
// RESOURCE_S row's type names a driver of the imaging kit's SANE family ("SANE <device>")
// scans in this process through the kit, with the user's options DPI, Mode, Paper Source
// and Duplex of the device, into TIFF pages (bilevel ones Group 4). The kit's scanning
// modules are loaded from [Scanner] Modules (the kit's module folder by default). A page
// whose file is smaller than the user's "BlankLimit" (1500 bytes by default) is blank. A
// feeder run and its open device belong to the session until the run ends, the session
// logs out or its connection goes.
#pragma once

#include "outside/kelsvr/server/server.h"


namespace kelsvr {

class ListService;

// A page the scanner found blank (its file is sent all the same).
inline constexpr int ERR_BLANK_PAGE = 28;
// The scanner has no paper (an empty folder, an empty feeder).
inline constexpr int ERR_NO_PAPER = 67;
// No scanner, or one that cannot be opened.
inline constexpr int ERR_NO_SCANNER = 74;

// Registers the preference requests (5, 78, 39) and the scanner requests (156, 157).
void register_scanner_requests(KelServer& server, ListService& lists);

} // namespace kelsvr
