// The words and the page record that the local scanner drivers and their callers share: the
// page modes of ScanFile, the option modes of ScannerOptions, the load state, and the scan
// area of one template page, which the file-scanning code hands to ScanFile with each page.
//
//   ScanAreaItem area;                 // no clip, no turn, not shown
//   IpcscanScanFile(window, page, scan_first_feeder_page, &area);
#pragma once

#include <cstdint>

// ScanFileMode: the third argument of ScanFile, and the mode of the file-scanning call that
// every part of the client scans through. Drivers only ever receive 0 to 3; the others are
// the file-scanning call's own.
enum ScanFileMode : int {
    scan_single_page = 0, // one page on its own (the file-scanning call shows it)
    scan_first_feeder_page = 1, // the run starts and its first page is taken
    scan_next_feeder_page = 2, // the next page of the run (67: the feeder is empty)
    scan_end_of_run = 3, // no page; the driver lets go of what the run holds
    scan_cancel_run = 4, // the run is cancelled
    scan_single_page_unshown = 5, // one page on its own, not shown
    scan_rewind = 6, // the next page takes the template's first scan area
};

// ScannerOptionsMode: the second argument of ScannerOptions.
enum ScannerOptionsMode : int {
    scanner_option_can_duplex = 0,
    scanner_option_dialog = 1,
    scanner_option_duplex_on = 2,
    scanner_option_set_duplex = 3,
    scanner_option_barcodes = 4,
    scanner_option_save_settings = 5,
    scanner_option_load_settings = 6,
    scanner_option_letter_size = 7,
    scanner_option_legal_size = 8,
    scanner_option_paper_size = 9,
    scanner_option_set_paper_size = 10,
    scanner_option_brightness = 11,
    scanner_option_fill_scan_types = 12,
    scanner_option_own_interface = 13,
};

// DriverLoadState: the answer of IsScannerLoaded.
enum DriverLoadState : int {
    driver_not_loaded = 0,
    driver_load_failed = 1,
    driver_loaded = 2,
};

// One page of a scan template (28 bytes): whether the page is shown as it is scanned,
// whether it is clipped (set when width or height is at least 0.1 inch), the clip rectangle
// in inches and the turn in degrees (0, 90, 180, 270).
struct ScanAreaItem {
    std::int32_t display = 0;
    std::int32_t clip = 0;
    float left = 0;
    float top = 0;
    float width = 0;
    float height = 0;
    std::int32_t rotation = 0;
};
static_assert(sizeof(ScanAreaItem) == 28);
