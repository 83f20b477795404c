// The steps that the ISIS and TWAIN drivers take in ScanFile once a page file exists (page
// modes 0 to 2): count the page, clip and turn it by the template page's scan area, read the
// blank limit from the main server, call a feeder page blank when its file is smaller, and
// show the page. The virtual scanner has a blank test of its own and no scan area.
//
//   ScanStepHooks hooks {[] { ++pages; }, show_by_my_rule, "twainscan", 911};
//   ErrorWord result = scan_page_steps(file_name, mode, area, hooks);   // 0 or 28
#pragma once

#include "api/core/services/errors.h"
#include "api/core/wire/list_objects.h"
#include "client/lib/taswcf/scan_driver.h"

#include <functional>
#include <string>

// What a driver brings to the shared steps.
struct ScanStepHooks {
    // Counts the page for the driver's display rule.
    std::function<void()> count_page;
    // Shows the page by the driver's display rule; called only when the area's display flag is set.
    std::function<void(const std::string& page_file, const ScanAreaItem& area)> display;
    // Where a blank page is recorded (KelErr's source file and line).
    const char* source = "";
    int blank_line = 0;
};

// The blank limit a page file below 1500 bytes falls under when the server cannot say.
inline constexpr int default_blank_limit = 1500;

// file_name holds the new page file's path; when the area asks for a clip or a turn it
// becomes the path of the clipped or turned copy ("psfr"), and the first file is deleted.
// When the copy cannot be made the first file stays, its path stays in file_name, and the
// failure is logged. Result 0, or error 28 (blank) in modes 1 and 2 when the file is not
// empty and smaller than the blank limit; the file then stays and is still shown.
ErrorWord scan_page_steps(std::string& file_name, int mode, const ScanAreaItem& area, const ScanStepHooks& hooks);

// The scanner option "BlankLimit" of the main server as a decimal number; 1500 when the
// request fails.
int scan_blank_limit();

// Opens a page window on a scanned page: a TIFF IFile whose local path is the page file,
// under the title "Scanned Image". The opener's result: 1 when the page was shown.
int show_scanned_page(const std::string& page_file);

// What show_scanned_page opens the page window with, TasDisplayFile unless replaced; the
// previous one is returned.
using ScannedPageOpener = std::function<int(const IFile& page, const char* title)>;
ScannedPageOpener set_scanned_page_opener(ScannedPageOpener opener);
