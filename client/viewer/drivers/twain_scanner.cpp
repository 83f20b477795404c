/*
 * Drives a TWAIN scanner through one shared state: it opens the source manager, opens and enables
 * a source, sets its capabilities and writes each page to a temporary TIFF file. The levels are
 * entered in the order manager, source, enabled, and are left in reverse, because each triplet
 * needs the level below it. For the first page the scan enables the source and runs a message
 * loop; the source's ready event, seen in TasTwainProcessMessage, makes the transfer and ends the
 * loop. Later feeder pages are transferred directly while the pending count says that more are
 * waiting. A finished page goes on to scan_page_steps, and settings are kept in a profile file
 * under a section named after the source.
 */
#include "client/viewer/drivers/twain_scanner.h"

#include "base/log.h"
#include "base/profile.h"
#include "client/lib/taswcf/registries.h"
#include "client/lib/tasutil/temp_names.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/drivers/scan_options_dialog.h"
#include "client/viewer/drivers/scan_steps.h"
#include "client/viewer/drivers/twain_scanner_internal.h"
#include "client/viewer/frame/frame_state.h"
#include "client/viewer/scan/twain_cap_lines.h"
#include "client/viewer/scan/twain_tiff.h"
#include "client/viewer/views/page_views.h"
#include "platform/sys/movable_memory.h"
#include "platform/twain/containers.h"
#include "platform/twain/source_manager.h"
#include "platform/win/common_dialogs.h"
#include "platform/win/constants.h"
#include "platform/win/message.h"
#include "platform/win/window.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

namespace {

constexpr const char* twain_window_name = "DUMMY_TWAIN";
constexpr const char* twain_caps_box_text = "Unable to get list of supported capabilities from TWAIN";
// The capability number of the barcode text.
constexpr TW_UINT16 twain_cap_barcode_text = 0x1202;
// Keeps the window's place among the windows of its owner (SetWindowPos).
constexpr win::UINT twain_swp_no_owner_order = 0x0200;

// The capabilities kept in the settings file, in the order of their lines.
constexpr std::array<TW_UINT16, 17> twain_saved_caps {ICAP_AUTOBRIGHT, ICAP_COMPRESSION, ICAP_PIXELTYPE,
    ICAP_BRIGHTNESS, ICAP_CONTRAST, ICAP_HALFTONES, ICAP_HIGHLIGHT, ICAP_ORIENTATION, ICAP_XRESOLUTION,
    ICAP_YRESOLUTION, ICAP_XSCALING, ICAP_YSCALING, ICAP_BITDEPTH, ICAP_THRESHOLD, ICAP_AUTOMATICROTATE,
    ICAP_AUTOMATICDESKEW, ICAP_AUTOMATICBORDERDETECTION};

// The state is made on first use and lives until the program ends. twain_scanner_reset assigns
// over it in place, so references taken earlier stay valid.
TwainModuleState& twain_state()
{
    static TwainModuleState state;
    return state;
}

// The file the driver keeps its settings in unless a call names another.
std::string twain_default_settings_file()
{
    return frame_state().settings_file;
}

// The low 16 bits of an item as one-value reads take them.
int twain_low_word(const std::string& item)
{
    // Starting from zero keeps short items well defined: an empty item reads as 0, and a one-byte
    // item fills only the first byte.
    std::uint16_t value = 0;
    std::memcpy(&value, item.data(), std::min<std::size_t>(item.size(), 2));
    return value;
}

} // namespace

TwainModuleState& twain_module()
{
    return twain_state();
}

// ---- Triplets ------------------------------------------------------------------------------

TW_UINT16 twain_to_manager(TW_UINT32 group, TW_UINT16 argument, TW_UINT16 message, TW_MEMREF data)
{
    // The null destination in the call addresses the manager itself. Without a loaded manager the
    // answer is TWRC_FAILURE, so callers handle it like any other refused triplet.
    TwainModuleState& s = twain_state();
    if (!s.manager)
        return TWRC_FAILURE;
    return s.manager->entry()(&s.application, nullptr, group, argument, message, data);
}

TW_UINT16 twain_to_source(TW_UINT32 group, TW_UINT16 argument, TW_UINT16 message, TW_MEMREF data)
{
    // Only the manager is checked, not source_open. Callers that need an open source must make
    // sure of it themselves; otherwise they get whatever failure the manager answers.
    TwainModuleState& s = twain_state();
    if (!s.manager || !s.dsm_open)
        return TWRC_FAILURE;
    return s.manager->entry()(&s.application, &s.source, group, argument, message, data);
}

void twain_check_status()
{
    // The status is fetched into a local and dropped, and a failure of the fetch is ignored, so
    // this never changes the result a caller has already settled on. Which side is asked depends
    // on whether a source is open.
    TW_STATUS status {};
    if (twain_state().source_open)
        twain_to_source(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    else
        twain_to_manager(DG_CONTROL, DAT_STATUS, MSG_GET, &status);
}

// ---- Window --------------------------------------------------------------------------------

win::LRESULT twain_dummy_wndproc(win::HWND window, win::UINT message, win::WPARAM wParam, win::LPARAM lParam)
{
    // A window procedure gets the message in parts, so a whole MSG is put together again, with
    // time and position taken from the message being handled. A result of 0 leaves the message to
    // the default procedure; any other result ends it here.
    win::MSG msg;
    msg.hwnd = window;
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    msg.time = win::GetMessageTime();
    msg.pt = win::GetMessagePos();
    if (IpcscanProcessMessage(&msg, window) == 0)
        return win::DefWindowProc(window, message, wParam, lParam);
    return 0;
}

// ---- Manager and source --------------------------------------------------------------------

int twain_open_dsm()
{
    TwainModuleState& s = twain_state();
    // The window model may have been emptied since (tests): the window is made again then.
    if (!s.parent || !win::IsWindow(s.parent)) {
        // This stands before the dsm_open test, so a lost window is replaced even when the manager
        // is already open. The window is the parent handed to the manager and to the source's
        // interface.
        win::WNDCLASS window_class;
        window_class.style = win::CS_HREDRAW | win::CS_VREDRAW;
        window_class.lpfnWndProc = twain_dummy_wndproc;
        window_class.lpszClassName = twain_window_name;
        win::RegisterClass(window_class);
        s.parent = win::CreateWindow(twain_window_name, twain_window_name,
            win::WS_OVERLAPPED | win::WS_CAPTION | win::WS_SYSMENU | win::WS_THICKFRAME | win::WS_MINIMIZEBOX,
            win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, win::CW_USEDEFAULT, nullptr, nullptr,
            nullptr, nullptr);
    }
    if (s.dsm_open)
        return 1;
    if (!twain::source_manager_path())
        return 0;
    s.manager = twain::SourceManagerModule::load();
    if (!s.manager)
        return 0;
    // The identity is passed by pointer with every triplet. Id starts at 0 because the manager
    // assigns it while opening, so the structure must then stay unchanged until the manager is
    // closed.
    s.application = TW_IDENTITY {};
    s.application.Id = 0;
    s.application.Version.MajorNum = 1;
    s.application.Version.MinorNum = 490;
    s.application.Version.Language = TWLG_USA;
    s.application.Version.Country = TWCY_USA;
    std::strcpy(s.application.Version.Info, "Imaging");
    s.application.ProtocolMajor = 1;
    s.application.ProtocolMinor = 7;
    s.application.SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::strcpy(s.application.Manufacturer, "TWAIN Working Group");
    std::strcpy(s.application.ProductFamily, "TWAIN Toolkit");
    std::strcpy(s.application.ProductName, "Imaging");
    // MSG_OPENDSM takes a pointer to the window handle, not the handle itself, hence the local
    // copy.
    win::HWND parent = s.parent;
    // The manager counts as open whatever the answer: the later triplets tell.
    twain_to_manager(DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent);
    s.dsm_open = true;
    s.page_file = nullptr;
    return 1;
}

void twain_close_dsm()
{
    // The closing triplet goes through s.manager, so the module is released last. Calling this
    // with nothing open sends no triplet and only clears the flags.
    TwainModuleState& s = twain_state();
    if (s.dsm_open) {
        win::HWND parent = s.parent;
        twain_to_manager(DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent);
    }
    s.dsm_open = false;
    s.source_enabled = false;
    // The source went with the manager.
    s.source_open = false;
    s.manager.reset();
}

void twain_disable_source()
{
    TwainModuleState& s = twain_state();
    if (!s.source_enabled)
        return;
    // Pages still waiting must be dropped before the source can be disabled. For example, when a
    // transfer fails with Count at 3, MSG_RESET discards those three first and the source writes
    // the new count into s.pending.
    if (s.pending.Count != 0)
        twain_to_source(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &s.pending);
    TW_USERINTERFACE ui {0, 0, s.parent};
    const TW_UINT16 rc = twain_to_source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
    // The flag is cleared whatever the source answered. The loop in twain_wait_for_page runs while
    // it is set, so keeping it after a refusal could leave that loop waiting.
    s.source_enabled = false;
    if (rc != TWRC_SUCCESS)
        twain_check_status();
}

void twain_close_source()
{
    // The identity in s.source is kept after closing, so twain_open_source can open the same
    // source again and its name can still be read.
    TwainModuleState& s = twain_state();
    if (s.source_open)
        twain_to_manager(DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &s.source);
    s.source_open = false;
    s.source_enabled = false;
}

int twain_select_source(bool with_dialog)
{
    TwainModuleState& s = twain_state();
    // The open source is let go of first: closing it needs its identity.
    twain_disable_source();
    twain_close_source();
    s.source = TW_IDENTITY {};
    // The default source is fetched even when the dialog follows, so the dialog starts from a
    // filled identity. The dialog's answer then replaces rc: cancelling it is not TWRC_SUCCESS and
    // gives 0, even if the default was found.
    TW_UINT16 rc = twain_to_manager(DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &s.source);
    if (with_dialog)
        rc = twain_to_manager(DG_CONTROL, DAT_IDENTITY, MSG_USERSELECT, &s.source);
    if (rc == TWRC_SUCCESS) {
        s.source_selected = true;
        return 1;
    }
    s.source_selected = false;
    s.source_enabled = false;
    return 0;
}

int twain_open_source()
{
    // Opens whichever source s.source names, so twain_select_source normally runs first. An
    // already open source is left alone and counts as success.
    TwainModuleState& s = twain_state();
    if (!s.source_open) {
        if (twain_to_manager(DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &s.source) == TWRC_SUCCESS)
            s.source_open = true;
        else
            twain_check_status();
    }
    return s.source_open ? 1 : 0;
}

int twain_enable_source(bool interface_only)
{
    // An already enabled source is left as it is, so interface_only has no effect then. For a scan
    // both interface flags are 0 and the source is asked to work without its window; for settings
    // both are 1 and no page is scanned.
    TwainModuleState& s = twain_state();
    if (!s.source_enabled) {
        const TW_BOOL shown = interface_only ? 1 : 0;
        TW_USERINTERFACE ui {shown, shown, s.parent};
        if (twain_to_source(DG_CONTROL, DAT_USERINTERFACE, interface_only ? MSG_ENABLEDSUIONLY : MSG_ENABLEDS, &ui)
            == TWRC_SUCCESS)
            s.source_enabled = true;
        else
            twain_check_status();
    }
    return s.source_enabled ? 1 : 0;
}

// ---- Capabilities --------------------------------------------------------------------------

std::optional<twain::Container> twain_get_cap(TW_UINT16 cap, TW_UINT16 message)
{
    TW_CAPABILITY capability {cap, TWON_DONTCARE16, nullptr};
    if (twain_to_source(DG_CONTROL, DAT_CAPABILITY, message, &capability) != TWRC_SUCCESS) {
        twain_check_status();
        return std::nullopt;
    }
    // The source allocates the container and leaves freeing it to the application. Its items are
    // copied into strings first, and the block is freed even when it could not be read.
    auto container = twain::read_container(capability.ConType, capability.hContainer);
    if (capability.hContainer)
        sys::GlobalFree(capability.hContainer);
    return container;
}

int twain_cap_supported(TW_UINT16 cap)
{
    // The source's whole list is fetched on every call. A failed request or an answer that is not
    // an array counts as not supported.
    const auto supported = twain_get_cap(CAP_SUPPORTEDCAPS, MSG_GET);
    if (!supported || supported->con_type != TWON_ARRAY)
        return 0;
    for (const std::string& item : supported->items)
        if (twain_low_word(item) == cap)
            return 1;
    return 0;
}

int twain_get_onevalue(TW_UINT16 cap, int& value)
{
    const auto container = twain_get_cap(cap, MSG_GET);
    if (!container)
        return 0;
    // An empty container still gives 1 and leaves value untouched, so callers set a starting value
    // first. The result is an unsigned 16-bit number: a stored 16-bit -1 comes back as 65535.
    const std::string item = twain::current_item(*container);
    if (!item.empty())
        value = twain_low_word(item);
    return 1;
}

int twain_set_onevalue(TW_UINT16 cap, int value)
{
    // The value is sent as TWTY_INT16 for every capability, flags included. The block belongs to
    // this function and is freed once the source has answered, whether or not it accepted.
    TW_CAPABILITY capability {cap, TWON_ONEVALUE,
        twain::container_block(twain::one_value(TWTY_INT16, twain::item_from_number(TWTY_INT16, value)))};
    const TW_UINT16 rc = twain_to_source(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability);
    sys::GlobalFree(capability.hContainer);
    // Anything but TWRC_SUCCESS counts as refused, including an answer that the value was only
    // approximated. Callers in this file ignore the result, so a refused setting does not stop a
    // scan.
    if (rc != TWRC_SUCCESS) {
        twain_check_status();
        return 0;
    }
    return 1;
}

// ---- Settings ------------------------------------------------------------------------------

namespace {

// The supported capabilities as an array, or the box and nullopt.
std::optional<twain::Container> twain_supported_for_settings()
{
    // Asked once for a whole save or load, so the loop over the saved capabilities can test
    // against one list instead of querying the source for each.
    auto supported = twain_get_cap(CAP_SUPPORTEDCAPS, MSG_GETCURRENT);
    if (!supported || supported->con_type != TWON_ARRAY) {
        win::MessageBox(nullptr, twain_caps_box_text, "ERROR", win::MB_OK);
        return std::nullopt;
    }
    return supported;
}

bool twain_listed(const twain::Container& supported, TW_UINT16 cap)
{
    return std::any_of(supported.items.begin(), supported.items.end(),
        [cap](const std::string& item) { return twain_low_word(item) == cap; });
}

} // namespace

void twain_save_caps(const std::string& file, const std::string& section, TW_UINT16 cap)
{
    // The raw container is needed to form the settings line, so twain_get_cap is not used. When
    // the source refuses or the container gives no line value, nothing is written and a line from
    // an earlier save stays.
    TW_CAPABILITY capability {cap, TWON_DONTCARE16, nullptr};
    if (twain_to_source(DG_CONTROL, DAT_CAPABILITY, MSG_GETCURRENT, &capability) != TWRC_SUCCESS) {
        twain_check_status();
        return;
    }
    if (const auto value = twain_cap_line_value(capability.ConType, capability.hContainer))
        twain_write_cap_line(file, section, cap, *value);
    if (capability.hContainer)
        sys::GlobalFree(capability.hContainer);
}

void twain_load_caps(const std::string& file, const std::string& section, TW_UINT16 cap)
{
    // Without a line in the file the source keeps its present value. The container built from the
    // line is owned here and freed after the source has answered.
    const auto line = twain_read_cap_line(file, section, cap);
    if (!line)
        return;
    TW_CAPABILITY capability {cap, TWON_ONEVALUE, twain_cap_line_container(*line)};
    if (!capability.hContainer)
        return;
    if (twain_to_source(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &capability) != TWRC_SUCCESS)
        twain_check_status();
    sys::GlobalFree(capability.hContainer);
}

void twain_save_settings(const std::string& file)
{
    TwainModuleState& s = twain_state();
    // Each source has a section of its own, so settings of several scanners can share one file.
    const std::string section = twain_section_name(s.source.ProductName);
    // The scan type and the interface choice are the driver's own values. They are written before
    // the capability list is asked for, so they are saved even when the source cannot give one.
    KelWritePrivateProfileString(section.c_str(), "ScanType", std::to_string(s.scan_type).c_str(), file.c_str(), 5);
    KelWritePrivateProfileString(section.c_str(), "USEOEM", s.own_interface != 0 ? "1" : "0", file.c_str(), 5);
    const auto supported = twain_supported_for_settings();
    if (!supported)
        return;
    for (const TW_UINT16 cap : twain_saved_caps)
        if (twain_listed(*supported, cap))
            twain_save_caps(file, section, cap);
}

void twain_load_settings(const std::string& file)
{
    TwainModuleState& s = twain_state();
    const std::string section = twain_section_name(s.source.ProductName);
    std::string value;
    // A missing entry reads as 0, which is the two-sided feeder type. The type is only remembered
    // here; the caller must run twain_apply_scan_type for the source to follow it.
    KelGetPrivateProfileString(section.c_str(), "ScanType", "0", value, 16, file.c_str(), 5);
    s.scan_type = std::atoi(value.c_str());
    KelGetPrivateProfileString(section.c_str(), "USEOEM", "0", value, 16, file.c_str(), 5);
    s.own_interface = static_cast<char>(std::atoi(value.c_str()));
    const auto supported = twain_supported_for_settings();
    if (!supported)
        return;
    // Capabilities are set in the order of the list, which puts the pixel type before the bit
    // depth and threshold that depend on it.
    for (const TW_UINT16 cap : twain_saved_caps)
        if (twain_listed(*supported, cap))
            twain_load_caps(file, section, cap);
}

namespace {

// Sets the feeder and duplex capabilities for a scan type.
void twain_apply_scan_type(int scan_type)
{
    // Type 0 is the feeder with both sides, 1 the feeder with front sides only and 2 the flatbed.
    // Any other number, such as one read from an edited settings file, leaves the source
    // unchanged.
    switch (scan_type) {
    case 0:
        twain_set_onevalue(CAP_DUPLEXENABLED, 1);
        twain_set_onevalue(CAP_FEEDERENABLED, 1);
        break;
    case 1:
        twain_set_onevalue(CAP_FEEDERENABLED, 1);
        twain_set_onevalue(CAP_DUPLEXENABLED, 0);
        break;
    case 2:
        twain_set_onevalue(CAP_FEEDERENABLED, 0);
        twain_set_onevalue(CAP_DUPLEXENABLED, 0);
        break;
    default:
        break;
    }
}

// Adds the scan types the source offers through add (a list or combo box message) and
// records them in the choice map; the number of entries.
int twain_fill_scan_types(bool feeder, const std::function<void(const char*)>& add)
{
    // The map turns a list position back into a scan type, since the list depends on the source.
    // With a feeder, positions 0, 1 and 2 mean types 0, 1 and 2; without one the single entry at
    // position 0 means type 2. The map must be refilled whenever the list is.
    TwainModuleState& s = twain_state();
    int count = 0;
    if (feeder) {
        add("ADF Front/Back");
        s.choice_map[count++] = 0;
        add("ADF Front");
        s.choice_map[count++] = 1;
    }
    add("Flatbed");
    s.choice_map[count++] = 2;
    return count;
}

void twain_ensure_open()
{
    // Failure is not reported: the triplets that follow are then refused, and the callers' values
    // stay at their starting zeros.
    TwainModuleState& s = twain_state();
    if (!s.dsm_open)
        twain_open_dsm();
    if (!s.source_open)
        twain_open_source();
}

} // namespace

// ---- Transfers -----------------------------------------------------------------------------

int twain_native_transfer(std::string* file_name)
{
    // Takes one page as a bitmap in memory and writes it over a temporary file made beforehand. On
    // failure the file is removed, but file_name may still hold its path, so callers must go by
    // the result. A null file_name means no page is fetched.
    TwainModuleState& s = twain_state();
    std::string path;
    if (file_name) {
        if (const std::optional<std::string> name = IuMakeTempName("psf")) {
            // Creating the file first shows that the path can be written before the source is
            // asked for a page. The stream closes at the end of this block, before the TIFF writer
            // opens the same path.
            std::ofstream created(*name, std::ios::binary | std::ios::trunc);
            if (created) {
                path = *name;
                *file_name = path;
            }
        }
    }
    bool done = false;
    if (!path.empty()) {
        TW_HANDLE block = nullptr;
        const TW_UINT16 rc = twain_to_source(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &block);
        // A finished transfer answers TWRC_XFERDONE, not TWRC_SUCCESS. The bitmap block then
        // belongs to the application, so it is freed here whether or not it could be written.
        if (rc == TWRC_XFERDONE && block) {
            const auto* dib = static_cast<const std::byte*>(sys::GlobalLock(block));
            done = dib && twain_dib_to_tiff(path, {dib, sys::GlobalSize(block)});
            sys::GlobalUnlock(block);
            sys::GlobalFree(block);
            if (!done)
                zun_logerr("The page the TWAIN source handed over is not a bitmap the driver can write: %s",
                    path.c_str());
        } else {
            twain_check_status();
        }
        if (!done) {
            std::error_code ignored;
            std::filesystem::remove(path, ignored);
        }
    }
    // Sent after failures too, because the source must be told that this page is over before it
    // can go on. It also refreshes s.pending, whose Count the callers read next to see whether
    // more pages wait.
    twain_to_source(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &s.pending);
    return done ? 1 : 0;
}

// ---- Table operations ----------------------------------------------------------------------

int TasTwainProcessMessage(const win::MSG* message, win::HWND)
{
    // Messages reach the source only while it is enabled and no transfer is running. The second
    // condition keeps messages handled during a transfer from starting another one.
    TwainModuleState& s = twain_state();
    if (!s.source_enabled || s.transfer_started || !message)
        return 0;
    // The source gets a copy because the event takes a writable MSG. TWMessage starts as MSG_NULL,
    // so a failed triplet falls through to the default case.
    win::MSG offered = *message;
    TW_EVENT event {&offered, MSG_NULL};
    const TW_UINT16 rc = twain_to_source(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event);
    switch (event.TWMessage) {
    case MSG_XFERREADY:
        // Set before the transfer, to shut out nested events and to end the loop in
        // twain_wait_for_page even when the transfer fails. The failure itself travels in
        // transfer_error. With more pages pending the source stays enabled, ready for the next
        // feeder page.
        s.transfer_started = true;
        if (!twain_native_transfer(s.page_file)) {
            s.transfer_error = KelErr(twain_error_source, 179, {}, 252);
            twain_disable_source();
        } else if (s.pending.Count == 0) {
            twain_disable_source();
        }
        break;
    case MSG_CLOSEDSREQ:
    case MSG_CLOSEDSOK:
        twain_disable_source();
        break;
    default:
        break;
    }
    // 1 tells the caller that the message belonged to the source and needs no further handling.
    return rc == TWRC_DSEVENT ? 1 : 0;
}

int TasTwainLoadScannerName(win::HWND)
{
    // Each step runs only if the one before succeeded. The result is 0 for success, while
    // driver_load_state keeps 2 for loaded or 1 for failed for TasTwainIsScannerLoaded.
    TwainModuleState& s = twain_state();
    if (twain_open_dsm() && twain_select_source(false) && twain_open_source()) {
        s.driver_load_state = 2;
        return 0;
    }
    s.driver_load_state = 1;
    return 1;
}

int TasTwainSelectScanner(win::HWND window)
{
    int result = 1;
    if (twain_open_dsm()) {
        twain_disable_source();
        twain_close_source();
        // The source picked in the dialog becomes the system default, so TasTwainLoadScannerName,
        // which selects the default without a dialog, opens the picked one.
        if (twain_select_source(true))
            result = TasTwainLoadScannerName(window);
    }
    // The null position handle puts the window back on top after the selection, without moving or
    // resizing it, and this happens on failure too.
    if (window)
        win::SetWindowPos(window, nullptr, 0, 0, 0, 0,
            win::SWP_NOMOVE | win::SWP_NOSIZE | win::SWP_SHOWWINDOW | twain_swp_no_owner_order);
    return result;
}

int TasTwainScannerSettings(win::HWND window, int own_interface)
{
    TwainModuleState& s = twain_state();
    if (!twain_open_dsm() || !twain_open_source()) {
        twain_close_source();
        twain_close_dsm();
    } else if (own_interface == 0) {
        twain_settings_dialog(window);
    } else {
        // The direct transfer of a later feeder page leaves this flag set. Left so,
        // TasTwainProcessMessage would ignore the source's events, and its window could not report
        // that it was closed.
        s.transfer_started = false;
        twain_enable_source(true);
    }
    twain_save_settings(twain_default_settings_file());
    return 0;
}

int TasTwainScannerOptions(win::HWND window, int mode, std::string* text)
{
    TwainModuleState& s = twain_state();
    twain_ensure_open();
    // Only the first character counts: "1" switches on, while null, empty or other text switches
    // off.
    const bool says_one = text && !text->empty() && (*text)[0] == '1';
    switch (mode) {
    case 0: {
        // All three capabilities must be listed before their values are read; a two-sided feeder
        // is then reported only if duplex and automatic feeding are both nonzero.
        if (!twain_cap_supported(CAP_FEEDERENABLED) || !twain_cap_supported(CAP_DUPLEX)
            || !twain_cap_supported(CAP_AUTOFEED))
            return 0;
        int duplex = 0, autofeed = 0;
        twain_get_onevalue(CAP_DUPLEX, duplex);
        twain_get_onevalue(CAP_AUTOFEED, autofeed);
        return duplex != 0 && autofeed != 0 ? 1 : 0;
    }
    case 1: {
        ScanOptionsChoice choice;
        choice.fill = [](win::HWND, win::HWND list) {
            int feeder = 0, autofeed = 0, duplex = 0;
            twain_get_onevalue(CAP_FEEDERENABLED, feeder);
            twain_get_onevalue(CAP_AUTOFEED, autofeed);
            twain_get_onevalue(CAP_DUPLEX, duplex);
            twain_fill_scan_types(duplex != 0 && autofeed != 0, [list](const char* name) {
                win::SendMessage(list, win::LB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(name));
            });
        };
        // The dialog reports a position in the list, which TasTwainSetScanType translates through
        // the map that fill has just written.
        choice.apply = [](win::HWND, int position) { TasTwainSetScanType(position); };
        return static_cast<int>(scan_options_dialog(window, choice));
    }
    case 2: {
        if (!twain_cap_supported(CAP_DUPLEXENABLED))
            return 0;
        int value = 0;
        twain_get_onevalue(CAP_DUPLEXENABLED, value);
        return value;
    }
    case 3:
        twain_set_onevalue(CAP_DUPLEXENABLED, says_one ? 1 : 0);
        twain_save_settings(twain_default_settings_file());
        return 0;
    case 4:
        if (twain_cap_supported(ICAP_BARCODEDETECTIONENABLED))
            twain_set_onevalue(ICAP_BARCODEDETECTIONENABLED, says_one ? 1 : 0);
        return 0;
    case 5:
        if (text && !text->empty()) {
            twain_save_settings(*text);
            // Three null names follow the profile convention for writing cached changes out to the
            // file, so that the named file is complete for its next reader.
            KelWritePrivateProfileString(nullptr, nullptr, nullptr, text->c_str(), 5);
        } else {
            twain_save_settings(twain_default_settings_file());
        }
        return 0;
    case 6:
        // The source is closed and opened again so that the settings go to a newly opened one.
        // Loading comes before twain_apply_scan_type, because it supplies the scan type to apply.
        twain_disable_source();
        twain_close_source();
        twain_open_source();
        twain_load_settings(text && !text->empty() ? *text : twain_default_settings_file());
        twain_apply_scan_type(s.scan_type);
        return 0;
    case 12: {
        int autofeed = 0, duplex = 0;
        twain_get_onevalue(CAP_AUTOFEED, autofeed);
        twain_get_onevalue(CAP_DUPLEX, duplex);
        const bool feeder = autofeed != 0 && duplex != 0 && twain_cap_supported(CAP_FEEDERENABLED);
        const int count = twain_fill_scan_types(feeder, [window](const char* name) {
            win::SendMessage(window, win::CB_ADDSTRING, 0, reinterpret_cast<win::LPARAM>(name));
        });
        // Looks the current type up in the map to preselect its entry. Type 2 is at position 2
        // with a feeder and at 0 without; a type that the list does not offer selects nothing.
        for (int position = 0; position < count; ++position)
            if (s.choice_map[static_cast<std::size_t>(position)] == s.scan_type)
                win::SendMessage(window, win::CB_SETCURSEL, static_cast<win::WPARAM>(position));
        return 0;
    }
    case 13:
        if (text && !text->empty())
            s.own_interface = (*text)[0];
        return static_cast<unsigned char>(s.own_interface);
    default:
        return 0;
    }
}

int TasTwainGetScannerName(std::string& name)
{
    // The name is given in its section form, with underscores for spaces. It comes from the stored
    // identity, so the source need not be open.
    name = twain_section_name(twain_state().source.ProductName);
    return name.empty() ? 0 : 1;
}

int TasTwainGetPaperSource(std::string& source)
{
    twain_ensure_open();
    source = "Flatbed";
    if (twain_cap_supported(CAP_FEEDERENABLED)) {
        int remembered = 0;
        twain_get_onevalue(CAP_FEEDERENABLED, remembered);
        // The feeder is switched on for a moment because its loaded state can be asked only while
        // it is enabled; the earlier setting is put back afterwards. "Adf" needs both paper in the
        // feeder and automatic feeding, and everything else stays "Flatbed".
        twain_set_onevalue(CAP_FEEDERENABLED, 1);
        int loaded = 0, autofeed = 0;
        twain_get_onevalue(CAP_FEEDERLOADED, loaded);
        if (loaded != 0) {
            twain_get_onevalue(CAP_AUTOFEED, autofeed);
            if (autofeed != 0)
                source = "Adf";
        }
        twain_set_onevalue(CAP_FEEDERENABLED, remembered);
    }
    return 1;
}

int TasTwainGetBarData(std::string& text, int size)
{
    const auto container = twain_get_cap(twain_cap_barcode_text, MSG_GET);
    // The range relies on the TWAIN string types having consecutive numbers. Text is cut to leave
    // room for a terminator, so a size of 10 keeps at most 9 characters; a size of 0 or less does
    // not cut. Without a string container, text stays unchanged.
    if (container && container->item_type >= TWTY_STR32 && container->item_type <= TWTY_STR255) {
        text = twain::item_text(twain::current_item(*container));
        if (size > 0 && text.size() > static_cast<std::size_t>(size - 1))
            text.resize(static_cast<std::size_t>(size - 1));
    }
    return 0;
}

int TasTwainSetScanType(int choice)
{
    // choice is a position in the list filled last, not a scan type: in a list with only the
    // flatbed, 0 selects type 2. The type is applied to the source before saving, so the saved
    // capabilities already reflect it.
    TwainModuleState& s = twain_state();
    // A position outside the map names no scan type: the current one stays.
    if (choice >= 0 && choice < static_cast<int>(s.choice_map.size()))
        s.scan_type = s.choice_map[static_cast<std::size_t>(choice)];
    twain_apply_scan_type(s.scan_type);
    twain_save_settings(twain_default_settings_file());
    return 0;
}

int TasTwainIsScannerLoaded()
{
    return twain_state().driver_load_state;
}

int TasTwainScanInit()
{
    return 0;
}

int TasTwainScanFree()
{
    // The order matters: the source must be disabled before it is closed, and both triplets need
    // the manager still open.
    twain_disable_source();
    twain_close_source();
    twain_close_dsm();
    return 0;
}

// ---- ScanFile ------------------------------------------------------------------------------

namespace {

// Sets up the feeder, duplex, count and transfer mechanism for the page or the run.
void twain_negotiate(int mode)
{
    TwainModuleState& s = twain_state();
    // The feeder is enabled first because its loaded state is meaningful only then. If it is empty
    // or cannot tell, the scan falls back to one page from the flatbed.
    twain_set_onevalue(CAP_FEEDERENABLED, 1);
    int loaded = 0;
    if (!twain_get_onevalue(CAP_FEEDERLOADED, loaded) || loaded == 0) {
        twain_set_onevalue(CAP_FEEDERENABLED, 0);
        twain_set_onevalue(CAP_DUPLEXENABLED, 0);
        twain_set_onevalue(CAP_XFERCOUNT, 1);
    } else {
        int duplex = 0, autofeed = 0;
        twain_get_onevalue(CAP_DUPLEXENABLED, duplex);
        twain_get_onevalue(CAP_AUTOFEED, autofeed);
        if (mode == scan_single_page)
            twain_set_onevalue(CAP_XFERCOUNT, 1);
        else if (autofeed == 0)
            twain_set_onevalue(CAP_AUTOFEED, 1);
        // Reached only with paper in the feeder. Scan type 0 needs both sides and any other type
        // one side, and duplex is set only when it differs from that.
        if (s.scan_type == 0) {
            if (duplex == 0)
                twain_set_onevalue(CAP_DUPLEXENABLED, 1);
        } else if (duplex != 0) {
            twain_set_onevalue(CAP_DUPLEXENABLED, 0);
        }
    }
    // twain_native_transfer accepts only a bitmap in memory, so this mechanism is required for
    // every page.
    twain_set_onevalue(ICAP_XFERMECH, TWSX_NATIVE);
}

// Waits in a message loop of all the thread's windows until the source has handed over a
// page. 0 when it has; else the error: the source asked to be closed first, or WM_QUIT came
// (posted again, so that the outer loop ends too).
ErrorWord twain_wait_for_page()
{
    TwainModuleState& s = twain_state();
    s.transfer_started = false;
    win::MSG msg;
    bool quit = false;
    while (!s.transfer_started && s.source_enabled) {
        // The null window takes messages for all windows of the thread, so the program stays
        // responsive while the scanner works. A result of 0 is WM_QUIT and -1 an error; only the
        // former is posted again below.
        const win::BOOL got = win::GetMessage(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            quit = got == 0;
            break;
        }
        win::TranslateMessage(&msg);
        win::DispatchMessage(&msg);
    }
    // Read before the flag is cleared, and tested before source_enabled matters: after the last
    // page the source is already disabled, yet a page was handed over. A failed transfer also
    // counts as started, so the caller must still look at transfer_error.
    const bool started = s.transfer_started;
    s.transfer_started = false;
    // The pointer refers to the caller's string and must not be used after the scan returns.
    s.page_file = nullptr;
    if (started)
        return 0;
    twain_disable_source();
    if (quit) {
        win::PostQuitMessage(static_cast<int>(msg.wParam));
        return KelErr(twain_error_source, twain_line_quit, {}, 252);
    }
    return KelErr(twain_error_source, twain_line_closed, {}, 252);
}

// Shows a scanned page: the first page of a run in a new "Scanned Image" window, later ones
// in the window created last.
void twain_display_page(const std::string& page_file)
{
    // count_page runs before the display step and the counter starts a run at 0, so the first page
    // arrives here with 1 and later pages with 2 or more.
    if (twain_state().page_counter == 1) {
        show_scanned_page(page_file);
        return;
    }
    FrameState& frame = frame_state();
    PageState* last = frame.last_created;
    if (!last || frame.page_windows == 0)
        return;
    set_active_page_state(last);
    // At most 127 characters of the path are kept. The page is redrawn only in a graphics view of
    // type 'T', with the zoom and rotation the window already has.
    last->local_file = page_file.substr(0, 127);
    if (last->view_kind == view_graphics && last->display_type == 'T')
        TasDisplayTIFF(last->local_file, static_cast<ScaleMode>(last->zoom), last->rotation);
}

} // namespace

ErrorWord TasTwainScanFile(win::HWND, std::string& file_name, int mode, const ScanAreaItem* area)
{
    TwainModuleState& s = twain_state();
    if (mode == scan_single_page || mode == scan_first_feeder_page)
        s.page_counter = 0;
    if (mode == scan_end_of_run) {
        twain_disable_source();
        return 0;
    }
    if (mode != scan_single_page && mode != scan_first_feeder_page && mode != scan_next_feeder_page)
        return 0;
    // Count is what the last transfer's MSG_ENDXFER left. At 0 the feeder run is over, which the
    // caller learns as error 67, and the source is disabled without being asked again.
    if (mode == scan_next_feeder_page && s.pending.Count == 0) {
        twain_disable_source();
        return KelErr(twain_error_source, 762, {}, 67);
    }
    if (!twain_open_dsm() || !twain_open_source())
        return KelErr(twain_error_source, twain_line_not_opened, {}, 252);
    twain_negotiate(mode);
    if (!twain_enable_source(false))
        return KelErr(twain_error_source, twain_line_not_enabled, {}, 252);
    // Lets TasTwainProcessMessage deliver the path into the caller's string from inside the
    // message loop. Both branches below clear the pointer again.
    s.page_file = &file_name;
    s.transfer_error = 0;
    if (mode == scan_next_feeder_page) {
        // The source does not announce a page that is already pending, so a later feeder page is
        // fetched at once instead of waited for. The flag keeps TasTwainProcessMessage from
        // starting a second transfer meanwhile.
        s.transfer_started = true;
        if (s.pending.Count == 0) {
            s.transfer_error = KelErr(twain_error_source, 867, {}, 67);
            twain_disable_source();
        } else if (!twain_native_transfer(&file_name)) {
            s.transfer_error = KelErr(twain_error_source, 848, {}, 252);
            twain_disable_source();
        } else if (s.pending.Count == 0) {
            twain_disable_source();
        }
        s.page_file = nullptr;
    } else if (const ErrorWord waited = twain_wait_for_page()) {
        return waited;
    }
    // A wait that ended with a started transfer reports 0 even if the page failed, so the error
    // left by either branch is picked up here, before the page steps touch the file.
    if (s.transfer_error != 0)
        return s.transfer_error;
    const ScanAreaItem no_area;
    ScanStepHooks hooks;
    hooks.count_page = [] { ++twain_state().page_counter; };
    hooks.display = [](const std::string& page_file, const ScanAreaItem&) { twain_display_page(page_file); };
    hooks.source = twain_error_source;
    hooks.blank_line = 911;
    // The result can be error 28 for a blank feeder page, whose file still exists. A null area is
    // replaced by a default one.
    return scan_page_steps(file_name, mode, area ? *area : no_area, hooks);
}

// ---- Names ---------------------------------------------------------------------------------

const char* twain_pixel_type_name(int pixel_type)
{
    static constexpr std::array<const char*, 9> names {
        "Black/White", "Grayscale", "RGB", "PALETTE", "CMY", "CMYK", "YUV", "YUVK", "CIEXYZ"};
    // Numbers outside 0 to 8 give an empty string, never null; 2, for example, gives "RGB".
    if (pixel_type < 0 || pixel_type >= static_cast<int>(names.size()))
        return "";
    return names[static_cast<std::size_t>(pixel_type)];
}

std::string twain_section_name(const std::string& product_name)
{
    std::string section = product_name;
    // Only spaces change, so "Desk Scanner 2" becomes "Desk_Scanner_2". Saving and loading must
    // both use this form, or the settings would not be found again.
    std::replace(section.begin(), section.end(), ' ', '_');
    return section;
}

void twain_scanner_reset()
{
    // Closing comes first, because its triplets need the manager and identities that the
    // assignment below wipes out.
    TasTwainScanFree();
    TwainModuleState& s = twain_state();
    s = TwainModuleState {};
}
