// Scanning a page into a file, the one way every part of the client scans: each call asks
// the scanner decision whether scanning is local and then takes the page through the
// current local driver (the scanner forwards) or the main server's scanner (request 156).
// A feeder run is mode 1, mode 2 for every further page, then mode 3; a run that fails on
// anything but no paper (67) is cancelled with mode 4 before mode 3. Mode 1 builds the scan
// areas of the template's pages; the run's pages take them in turn.
//
//   std::string page;
//   ErrorWord e = TasScanFile(window, page, scan_first_feeder_page, "INVOICE", 1);
//   while (e == 0 || KelErrNo(e) == 28) {
//       file(page);                                       // the next call deletes it
//       e = TasScanFile(window, page, scan_next_feeder_page, "", 0);
//   }
//   TasScanFile(window, page, scan_end_of_run, "", 0);
//
// The areas, their position and the two-sided state are one module-wide set: one scanning
// run at a time in a process.
#pragma once

#include "api/core/services/errors.h"
#include "client/lib/taswcf/scan_driver.h"
#include "client/scan/taswscan/scan_areas.h"
#include "platform/win/types.h"

#include <cstdint>
#include <string>

// Side marks of the pages of two-sided sheets.
inline constexpr char side_mark_front = 0x10;
inline constexpr char side_mark_back = 0x20;
// The longest page path a file record holds.
inline constexpr std::size_t scan_page_path_limit = 255;

// file_name: in modes 2 and 3 the previous page's file (deleted once the call is done,
// empty: none); out the new page's file. template_flag: as request 80 takes it (1 for a
// template whose list letter is not 'N', 0 for a cabinet template). 0, or 28 for a blank
// page (its file exists), 67 no paper, 261 no local driver registered, 3 a page path
// longer than a file record holds, or the driver's or the server's error. Any mode other
// than 0 to 6 scans as mode 5 does.
ErrorWord TasScanFile(win::HWND owner, std::string& file_name, int mode, const std::string& template_name,
    int template_flag);

// Scans one page into a file list (a list of IFile records; a server list when scanning on
// the server's scanner), mode 1 the run's first page, 2 the next, 3 the end of the run, 4 a
// cancel; other modes answer 0. Blank pages (28) are not listed: a blank page ends the
// document it follows (page numbers start again), and in two-sided runs the back of a
// blank front is dropped unread and, with "DiscardBackIfBlank", a blank back is dropped.
ErrorWord TasScanFileList(win::HWND owner, std::int16_t list, int mode);

// The two-sided state shared with the scanning of pages into documents: both flags on
// give pages side marks, alternately front and back, starting with a front.
struct TwoSidedState {
    std::int32_t duplex = 0;
    std::int32_t retain_binding = 0;
    std::int32_t front_pending = 0; // the last page marked was a front side
};
TwoSidedState& scan_two_sided_state();
// The side mark of the next page (0 unless duplex and retain binding are on); marking a
// page toggles front pending.
char next_side_mark();

// The areas of the last run or single page.
const ScanAreas& scan_areas_in_effect();

// Forgets the areas, the two-sided state and the file-list run (process start state, for
// tests).
void scan_file_reset();
