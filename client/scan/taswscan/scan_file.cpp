/*
 * Scans pages into single files or into a file list, through the local scanner driver or by
 * requests to the server. TasScanFile and TasScanFileList pick the side, and the mode drives one
 * step of a run: the first page builds the scan areas and resets counters, later pages continue
 * from them. This state lives in one static ScanFileModule, so one run is followed at a time and a
 * first-page call has to come before the next-page calls. Scanned pages may then be turned, marked
 * as front or back and shown in the viewer.
 */
#include "client/scan/taswscan/scan_file.h"

#include "api/core/requests/api_send.h"
#include "api/core/services/temp_name.h"
#include "api/core/services/tiff_operations.h"
#include "api/core/wire/list_objects.h"
#include "base/log.h"
#include "client/lib/taswcf/prompts.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/tasutil/template_rules.h"
#include "client/scan/taswscan/scan_areas.h"
#include "client/scan/taswscan/taswscan_start.h"
#include "client/scan/taswsel/local_scanner.h"
#include "outside/kellist/kellist.h"
#include "platform/win/window.h"

#include <filesystem>
#include <span>
#include <system_error>

namespace {

constexpr const char* scan_file_source = "scanfile";
constexpr const char* scanned_title = "Scanned Image";
// The longest template name a template record holds.
constexpr std::size_t template_name_limit = 10;
constexpr int request_scan_to_file = 156;
constexpr int request_scan_to_list = 157;
constexpr int request_list_file = 106;

// The run state of a file-list scan.
struct FileListRun {
    std::int16_t page = 0; // the page's number inside its document
    std::int32_t position = 0; // the list position of the next page
    std::int32_t sides = 0;
    bool skip_next = false; // the back of a blank front is dropped unread
    bool discard = false; // "DiscardBackIfBlank"
};

struct ScanFileModule {
    ScanAreas areas;
    TwoSidedState two_sided;
    FileListRun list_run;
};

ScanFileModule& scan_module()
{
    static ScanFileModule module;
    return module;
}

// Error 28 still comes with a page file; the list scan handles it as a blank side. Other errors
// mean there is no page.
bool is_page(ErrorWord result)
{
    return result == 0 || KelErrNo(result) == 28;
}

// The scanner option's value; nullopt when it cannot be read.
std::optional<std::string> scanner_option(const char* option)
{
    std::string name = option;
    std::string value;
    if (api_send(taswscan_server(), SvrGetOption, {'S', &name, &value}) != 0)
        return std::nullopt;
    return value;
}

// "Display on Scan": on when it is "*" or cannot be read.
int display_on_scan()
{
    const std::optional<std::string> value = scanner_option("Display on Scan");
    return !value || *value == "*" ? 1 : 0;
}

// An option that cannot be read counts as off here, the opposite of display_on_scan.
bool option_on(const char* option)
{
    const std::optional<std::string> value = scanner_option(option);
    return value && *value == "*";
}

// The areas of the template's pages; one area when there is no template or it cannot be
// read (the scan goes on without areas).
void build_scan_areas(int display, const std::string& template_name, int template_flag)
{
    ScanAreas& areas = scan_module().areas;
    // Done before the template is looked at, so each early return below leaves one plain area in
    // use with the display flag.
    clear_scan_areas(areas, display);
    if (template_name.empty())
        return;
    // A name of 10 characters passes, one of 11 is logged and not looked up.
    if (template_name.size() > template_name_limit) {
        zun_logerr("The scan template name %s is longer than %zu characters; scanning without scan areas",
            template_name.c_str(), template_name_limit);
        return;
    }
    ITemplate record;
    record.ch1 = static_cast<char>(template_flag);
    record.text1 = template_name;
    // A failed start returns without IuTemplateDone, which is called just for a template that was
    // opened.
    if (ErrorWord error = IuTemplateInit(record)) {
        zun_logerr("The rules of scan template %s cannot be read (error %d); scanning without scan areas",
            template_name.c_str(), KelErrNo(error));
        return;
    }
    set_scan_area_pages(areas, record.short1);
    std::vector<std::optional<std::string>> fields;
    const char* key = "SA";
    // The key is given on the first call and null afterwards, which goes on to the next "SA" rule.
    // The loop ends at the first nonzero answer.
    while (IuTemplateGetRule(key, &fields, 6) == 0) {
        apply_scan_area_rule(areas, fields);
        key = nullptr;
    }
    IuTemplateDone();
}

// A rotation of 0 is not in the list, so callers that mean "no turn" by it test for 0 first.
bool doable_rotation(int rotation)
{
    return rotation == 90 || rotation == 180 || rotation == 270;
}

// The area of the next page as the driver is to apply it: a turn the TIFF operation cannot
// make is left out (logged), so the page keeps its orientation.
ScanAreaItem driver_area()
{
    ScanAreaItem area = scan_area_at(scan_module().areas);
    if (area.rotation != 0 && !doable_rotation(area.rotation)) {
        zun_logerr("A scanned page cannot be turned by %d degrees; it is kept as scanned", area.rotation);
        // Changes the local copy alone; the table keeps the template's rotation, and the message
        // is logged again when the page comes round in a later pass.
        area.rotation = 0;
    }
    return area;
}

// Turns the server's page by the area's rotation into a "rot" file, which takes its place;
// the page stays as scanned when the turn cannot be made.
void turn_page(std::string& file_name, int rotation)
{
    if (!doable_rotation(rotation)) {
        zun_logerr("The scanned page %s cannot be turned by %d degrees; it is kept as scanned", file_name.c_str(),
            rotation);
        return;
    }
    std::string turned;
    if (ErrorWord error = KelTemp(turned, "rot")) {
        zun_logerr("No name for the turned copy of the scanned page %s (error %d); it is kept as scanned",
            file_name.c_str(), KelErrNo(error));
        return;
    }
    if (!KelTiffClipRotate(file_name, turned, 0.0, 0.0, 0.0, 0.0, rotation, 0)) {
        zun_logerr("The scanned page %s could not be turned into %s; it is kept as scanned", file_name.c_str(),
            turned.c_str());
        std::error_code ignored;
        // A failed turn may have left a partial file under the new name.
        std::filesystem::remove(turned, ignored);
        return;
    }
    std::error_code ignored;
    // The scanned page is removed just after the turned copy has been made, so one of the two
    // exists at each point.
    std::filesystem::remove(file_name, ignored);
    file_name = turned;
}

// A page path that a file record holds whole; error 3 naming the path otherwise.
ErrorWord check_page_path(const std::string& path, int line)
{
    if (path.size() > scan_page_path_limit)
        return KelErr(scan_file_source, line, path, ERR_FILE_OPEN);
    return 0;
}

// Shows a scanned page in the viewer, with its side mark.
ErrorWord show_scanned_file(const std::string& path)
{
    // Checked before next_side_mark, so a refused path does not use up a front or back mark.
    if (ErrorWord error = check_page_path(path, __LINE__))
        return error;
    IFile page;
    page.page_type = 'T';
    page.path = path;
    page.second = next_side_mark();
    IdisplayFile(page, 0, scanned_title);
    return 0;
}

// An empty name means there was no page before. An equal name means the new page took the old
// one's file, which must not be deleted.
void delete_previous(const std::string& previous, const std::string& current)
{
    if (previous.empty() || previous == current)
        return;
    std::error_code ignored;
    std::filesystem::remove(previous, ignored);
}

// One step of a single-file run on the local scanner. On the next-page and end modes file_name
// comes in holding the previous page's path and is replaced by the new one, so the caller has to
// pass the same string back. The previous file is deleted after the driver has been called,
// whatever it answered.
ErrorWord scan_file_locally(win::HWND owner, std::string& file_name, int mode, const std::string& template_name,
    int template_flag)
{
    ScanFileModule& m = scan_module();
    std::string previous;
    int driver_mode = scan_single_page;
    switch (mode) {
    case scan_first_feeder_page:
        build_scan_areas(display_on_scan(), template_name, template_flag);
        // build_scan_areas does not touch the position, which may still stand where the last run
        // ended.
        m.areas.position = 0;
        m.two_sided.front_pending = 0;
        driver_mode = scan_first_feeder_page;
        break;
    case scan_next_feeder_page:
        previous = file_name;
        driver_mode = scan_next_feeder_page;
        advance_scan_area(m.areas);
        break;
    case scan_end_of_run:
        previous = file_name;
        driver_mode = scan_end_of_run;
        break;
    case scan_cancel_run:
        return 0;
    case scan_rewind:
        // With -1 the next advance lands on position 0, the first page. A plain 0 would make it
        // step on to the second page's area.
        m.areas.position = -1;
        return 0;
    default:
        // Serves both single-page modes. The areas take display flag 0 here, and scan_single_page
        // shows its page through show_scanned_file below.
        build_scan_areas(0, template_name, template_flag);
        m.areas.position = 0;
        break;
    }
    file_name.clear();
    // Taken after the switch, because the position has just been reset or advanced there.
    const ScanAreaItem area = driver_area();
    ErrorWord result = IpcscanScanFile(owner, file_name, driver_mode, &area);
    if (mode == scan_single_page && is_page(result))
        if (ErrorWord error = show_scanned_file(file_name))
            result = error;
    delete_previous(previous, file_name);
    return result;
}

// The server counterpart of scan_file_locally. The two flags sent tell the steps apart: feeder and
// start are 1, 1 for the first feeder page, 1, 0 for the next, 0, 1 for a single page and 0, 0 to
// cancel.
ErrorWord scan_file_on_server(std::string& file_name, int mode, const std::string& template_name, int template_flag)
{
    ScanFileModule& m = scan_module();
    std::string previous;
    char feeder = 0;
    char start = 1;
    switch (mode) {
    case scan_first_feeder_page:
        build_scan_areas(display_on_scan(), template_name, template_flag);
        m.areas.position = 0;
        m.two_sided.front_pending = 0;
        feeder = 1;
        break;
    case scan_next_feeder_page:
        previous = file_name;
        feeder = 1;
        start = 0;
        advance_scan_area(m.areas);
        break;
    case scan_end_of_run:
        return 0;
    case scan_cancel_run: {
        std::string none;
        return api_send(taswscan_server(), request_scan_to_file, {&none, char(0), char(0)});
    }
    case scan_rewind:
        m.areas.position = -1;
        return 0;
    default:
        // A single page takes no template areas here, so the template arguments play no part; the
        // flag decides whether the page is shown below.
        build_scan_areas(mode == scan_single_page ? 1 : 0, {}, 0);
        m.areas.position = 0;
        break;
    }
    file_name.clear();
    ErrorWord result = api_send(taswscan_server(), request_scan_to_file, {&file_name, feeder, start});
    if (!is_page(result))
        return result;
    // Only the turn: the server's page is never clipped.
    const ScanAreaItem area = scan_area_at(m.areas);
    // Turned before it is shown, so the viewer gets the turned file and file_name already names
    // it.
    if (area.rotation != 0)
        turn_page(file_name, area.rotation);
    if (area.display)
        if (ErrorWord error = show_scanned_file(file_name))
            result = error;
    delete_previous(previous, file_name);
    return result;
}

std::span<std::byte> bytes_of(IFile& record)
{
    return std::as_writable_bytes(std::span(&record, 1));
}

void delete_file(const std::string& path)
{
    std::error_code ignored;
    if (!path.empty())
        std::filesystem::remove(path, ignored);
}

// Takes the front mark off the list's previous element: its back was blank and dropped.
void unmark_previous_front(std::int16_t list)
{
    ScanFileModule& m = scan_module();
    IFile previous;
    // The run's position is that of the next page, so the dropped back's front sits one before it.
    // At position 0 there is no such element and the error is made up here instead of reading at
    // -1.
    ErrorWord error = m.list_run.position > 0 ? SpiListGetPos(list, m.list_run.position - 1, bytes_of(previous))
                                              : KelErr(scan_file_source, __LINE__, {}, ERR_END);
    if (!error) {
        // Clears the front bit alone and keeps the other bits of the mark.
        previous.second = static_cast<char>(previous.second & ~side_mark_front);
        error = SpiListSetPos(list, m.list_run.position - 1, std::as_bytes(std::span(&previous, 1)));
    }
    if (error)
        TasErr(win::GetActiveWindow(), scan_file_source, __LINE__, nullptr, error);
    // Ends the wait for a back side, so the next page kept is marked as a front again. This
    // happens even when the list could not be changed.
    m.two_sided.front_pending = 0;
}

// One step of a file-list run on the local scanner. A blank front in duplex ends the document: it
// is deleted, numbering restarts and its back is dropped unread. A blank back is dropped when
// run.discard is set and otherwise goes into the list like a page with contents. Blank sides that
// are dropped answer error 28, so the caller can tell them from added pages.
ErrorWord scan_list_locally(win::HWND owner, std::int16_t list, int mode)
{
    ScanFileModule& m = scan_module();
    FileListRun& run = m.list_run;
    int driver_mode = scan_first_feeder_page;
    switch (mode) {
    case scan_first_feeder_page: {
        build_scan_areas(display_on_scan(), {}, 0);
        // Starts the list position at 0, which suits a list that is empty when the run begins.
        run = FileListRun {};
        const bool duplex = IpcscanScannerOptions(owner, scanner_option_duplex_on, nullptr) != 0;
        run.discard = duplex && option_on("DiscardBackIfBlank");
        m.two_sided.duplex = duplex ? 1 : 0;
        m.two_sided.retain_binding = duplex && option_on("DuplexRetainBinding") ? 1 : 0;
        m.two_sided.front_pending = 0;
        break;
    }
    case scan_next_feeder_page:
    case scan_end_of_run:
        driver_mode = mode;
        break;
    default:
        return 0;
    }
    std::string file_name;
    // List scans use no template, so each page takes the first item and the area position is not
    // moved.
    const ScanAreaItem area = m.areas.items[0];
    const ErrorWord result = IpcscanScanFile(owner, file_name, driver_mode, &area);
    if (mode == scan_end_of_run)
        return result;
    // Counts dropped sides too. Odd numbers are fronts, and leaving a side out would swap front
    // and back for the rest of the run.
    ++run.sides;
    if (is_page(result) && run.skip_next) {
        run.skip_next = false;
        delete_file(file_name);
        return KelErr(scan_file_source, __LINE__, {}, 28);
    }
    if (KelErrNo(result) == 28) {
        const bool front = run.sides % 2 == 1;
        if (!m.two_sided.duplex || front) {
            // In duplex the back of this blank sheet still comes from the feeder, and the next
            // call must drop it. Without duplex there is no back to skip.
            run.skip_next = m.two_sided.duplex != 0;
            delete_file(file_name);
            run.page = 0;
            return result;
        }
        if (run.discard) {
            if (m.two_sided.retain_binding) {
                if (m.two_sided.front_pending)
                    unmark_previous_front(list);
                // The dropped back keeps its number, so sheets stay aligned for binding: front 1,
                // blank back 2, next front 3. Without retained binding the next front would be 2.
                ++run.page;
            }
            delete_file(file_name);
            return result;
        }
    } else if (result) {
        // After a failed scan the next page starts again at number 1.
        run.page = 0;
        return result;
    }
    // Comes before the page number and the side mark advance, so a refused path leaves both
    // unchanged.
    if (ErrorWord error = check_page_path(file_name, __LINE__))
        return error;
    IFile page;
    page.selected = 1;
    page.page_type = 'T';
    page.page = ++run.page;
    page.second = next_side_mark();
    if (ErrorWord error = SpiListAdd(list, std::as_bytes(std::span(&page, 1))))
        return error;
    // The record goes in first and its file is attached to it second. The position moves on even
    // when attaching fails, because the element is already in the list.
    return SpiListSetFile(list, run.position++, file_name);
}

ErrorWord scan_list_on_server(std::int16_t list, int mode)
{
    ServerHandle* server = taswscan_server();
    switch (mode) {
    case scan_first_feeder_page: {
        std::string name = "Display on Scan";
        std::string value;
        // An option that cannot be read stops the run here, whereas display_on_scan would take it
        // as on.
        if (ErrorWord error = api_send(server, SvrGetOption, {'S', &name, &value}))
            return error;
        build_scan_areas(value == "*" ? 1 : 0, {}, 0);
        break;
    }
    case scan_next_feeder_page:
        break;
    case scan_cancel_run: {
        std::string none;
        return api_send(server, request_scan_to_file, {&none, char(0), char(0)});
    }
    default:
        return 0;
    }
    // The server scans and fills the list itself; what follows just fetches the new page for the
    // viewer.
    const ErrorWord result = api_send(server, request_scan_to_list, {list});
    if (result)
        return result;
    if (!scan_module().areas.items[0].display)
        return 0;
    std::int32_t count = 0;
    std::string file_name;
    char temporary = 0;
    IFile element;
    // The order matters, since count - 1, the last element, is valid just after a count above 0. A
    // failed read still answers 0, because the page is already in the list and only its display is
    // lost.
    if (api_send(server, SvrListCount, {list, &count}) != 0 || count <= 0
        || api_send(server, request_list_file, {list, count - 1, &file_name, &temporary}) != 0
        || api_send(server, SvrListGetPos, {list, count - 1, &element}) != 0)
        return 0;
    if (ErrorWord error = check_page_path(file_name, __LINE__))
        return error;
    element.path = file_name;
    IdisplayFile(element, 0, scanned_title);
    return 0;
}

} // namespace

// Refers to the live table, so the contents change with later scan calls.
const ScanAreas& scan_areas_in_effect()
{
    return scan_module().areas;
}

// Writable for the caller. The single-file scans do not set duplex or retain_binding, so the
// values last set by a local list run or through this reference stay in effect for them.
TwoSidedState& scan_two_sided_state()
{
    return scan_module().two_sided;
}

// Each call moves the state on, so it must be called once per kept page: with both settings on the
// marks run front, back, front. With either one off the answer is 0 and the state stays.
char next_side_mark()
{
    TwoSidedState& s = scan_module().two_sided;
    if (!s.duplex || !s.retain_binding)
        return 0;
    const char mark = s.front_pending ? side_mark_back : side_mark_front;
    s.front_pending = s.front_pending ? 0 : 1;
    return mark;
}

ErrorWord TasScanFile(win::HWND owner, std::string& file_name, int mode, const std::string& template_name,
    int template_flag)
{
    // Modes outside the known range become an unshown single page instead of an error.
    if (mode < scan_single_page || mode > scan_rewind)
        mode = scan_single_page_unshown;
    if (IscanselIsLocalScanner())
        return scan_file_locally(owner, file_name, mode, template_name, template_flag);
    return scan_file_on_server(file_name, mode, template_name, template_flag);
}

ErrorWord TasScanFileList(win::HWND owner, std::int16_t list, int mode)
{
    if (IscanselIsLocalScanner())
        return scan_list_locally(owner, list, mode);
    return scan_list_on_server(list, mode);
}

// Replaces the whole state with its defaults: areas, side marks and the list run, along with any
// run under way.
void scan_file_reset()
{
    scan_module() = ScanFileModule {};
}
