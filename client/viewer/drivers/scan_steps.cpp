/*
 * Finishes a page after it has been scanned: counts it, clips or turns it, tests feeder pages for
 * blankness by file size and hands it to the display hook. The steps share the file name, which a
 * successful clip changes to that of a new file. Showing a page goes through a replaceable opener
 * held for the whole process.
 */
#include "client/viewer/drivers/scan_steps.h"

#include "api/core/requests/api_send.h"
#include "api/core/requests/request_catalogue.h"
#include "api/core/requests/server_handle.h"
#include "base/files.h"
#include "base/log.h"
#include "client/lib/tasutil/temp_names.h"
#include "client/viewer/kit/kit_tiff_operations.h"
#include "client/viewer/show/show.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

// Returns a reference to the one stored opener, so an assignment through it changes what later
// calls of show_scanned_page use.
ScannedPageOpener& scanned_page_opener()
{
    static ScannedPageOpener opener = [](const IFile& page, const char* title) { return TasDisplayFile(&page, title); };
    return opener;
}

// The clipped or turned copy of the page; false (the page left as it is) when it cannot be made.
bool scan_steps_clip_rotate(std::string& file_name, int mode, const ScanAreaItem& area)
{
    const std::optional<std::string> copy = IuMakeTempName("psfr");
    if (!copy) {
        zun_logerr("No name for the clipped copy of the scanned page %s; the page is kept as scanned",
            file_name.c_str());
        return false;
    }
    const int writer_mode = mode == scan_single_page ? 0 : 1;
    if (!TasPixmTiffClipRotate(file_name, *copy, area.left, area.top, area.width, area.height, area.rotation,
            writer_mode)) {
        zun_logerr("The scanned page %s could not be clipped or turned into %s; the page is kept as scanned",
            file_name.c_str(), copy->c_str());
        // Removes whatever a failed run may have left under the new name; the error code form
        // keeps a missing file from throwing.
        std::error_code ignored;
        std::filesystem::remove(*copy, ignored);
        return false;
    }
    std::error_code ignored;
    // The scanned original goes only once the copy exists, and the caller's name then moves to the
    // copy.
    std::filesystem::remove(file_name, ignored);
    file_name = *copy;
    return true;
}

} // namespace

int scan_blank_limit()
{
    std::string name = "BlankLimit";
    std::string value;
    // A failed request gives the default limit, while a successful one with text such as "abc"
    // gives 0, which turns the blank test off.
    if (api_send(KelGetServerKel(), SvrGetOption, {'S', &name, &value}) != 0)
        return default_blank_limit;
    // Read as a C program reads a number: leading digits, anything else 0.
    return std::atoi(value.c_str());
}

ErrorWord scan_page_steps(std::string& file_name, int mode, const ScanAreaItem& area, const ScanStepHooks& hooks)
{
    if (hooks.count_page)
        hooks.count_page();
    if (area.clip || area.rotation != 0)
        scan_steps_clip_rotate(file_name, mode, area);
    const int limit = scan_blank_limit();
    ErrorWord result = 0;
    if (mode == scan_first_feeder_page || mode == scan_next_feeder_page) {
        // Measured after clipping, so the limit applies to the file that is kept. With a limit of
        // 3000, a page of 2999 bytes is blank, while one of 3000 or of 0 bytes is not.
        const std::int64_t size = getfilesize(file_name);
        if (size != 0 && size < limit)
            result = KelErr(hooks.source, hooks.blank_line, {}, 28);
    }
    // A blank page is displayed too, since its error is only returned afterwards.
    if (area.display && hooks.display)
        hooks.display(file_name, area);
    return result;
}

int show_scanned_page(const std::string& page_file)
{
    const ScannedPageOpener& opener = scanned_page_opener();
    if (!opener)
        return 0;
    IFile page;
    page.page_type = 'T';
    page.path = page_file;
    return opener(page, "Scanned Image");
}

// Hands back the replaced opener so that the caller can restore it; an empty one makes
// show_scanned_page return 0 without showing anything.
ScannedPageOpener set_scanned_page_opener(ScannedPageOpener opener)
{
    ScannedPageOpener previous = std::move(scanned_page_opener());
    scanned_page_opener() = std::move(opener);
    return previous;
}
