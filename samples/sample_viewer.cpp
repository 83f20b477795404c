#include "samples/sample_viewer.h"

#include "api/core/wire/list_objects.h"
#include "base/profile.h"
#include "client/viewer/drivers/virtual_scanner.h"
#include "client/viewer/frame/frame_state.h"
#include "platform/win/driver/test_driver.h"
#include "platform/win/qt/qt_view.h"
#include "platform/win/window.h"
// After the window layer: the frame brings in the imaging kit's Qt types.
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/show/show.h"

#include <cstdlib>

namespace sample {

namespace {

constexpr const char* viewer_settings = "TRELM.INI";

} // namespace

std::string show_page_picture(const std::string& tiff_page, const std::string& png_path)
{
    // No screen: Qt draws into memory.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    if (!win::ensure_widget_application())
        return "the Qt widget application cannot be made";
    // The driver answers for a user who is not there: a message box the viewer raises ends
    // the step with its text instead of waiting.
    win::TestDriver user;
    win::QtView view(&user);
    std::string failure;
    const win::HWND frame = TasCreateDisplay(nullptr, nullptr, viewer_settings, nullptr, 1);
    if (!frame)
        return "the display window cannot be made";
    try {
        default_page_state().zoom = -1; // fit the page in the window
        IFile page;
        page.page_type = 'T';
        page.path = tiff_page;
        if (TasDisplayFile(&page, nullptr) != 1)
            failure = "the display window did not show " + tiff_page;
        else {
            view.sync();
            user.screenshot(frame, png_path);
        }
    } catch (const win::DriverError& error) {
        failure = error.what();
    }
    TasDestroyDisplay();
    return failure;
}

std::string scan_first_page(const std::string& folder, std::string& page_file)
{
    frame_state().settings_file = viewer_settings;
    if (KelWritePrivateProfileString("ZUNVirtualScanner", "Directory", folder.c_str(), viewer_settings, 5) != 1
        || KelWritePrivateProfileString("ZUNVirtualScanner", "BLANKLIMIT", "0", viewer_settings, 5) != 1)
        return "the scanner's settings cannot be written";
    page_file.clear();
    const ErrorWord scanned = TasVirtualScanFile(nullptr, page_file, 1, nullptr);
    std::string ended;
    TasVirtualScanFile(nullptr, ended, scan_end_of_run, nullptr);
    if (scanned != 0 && KelErrNo(scanned) != 28)
        return "the virtual scanner delivered no page from " + folder + " (error "
            + std::to_string(KelErrNo(scanned)) + ")";
    return {};
}

} // namespace sample
