/*
 * Scans paper through an ISIS driver into temporary files and, when asked, shows the pages as they
 * come in. One module-wide state holds the kit's libraries, the driver, the pipe it feeds and the
 * live image. TasPixmScanInit must come first, since entries are looked up only in a library
 * already loaded; the scanning and option calls then go through ScanMaybeLoad, which loads the
 * current driver or keeps it. A feeder run calls TasPixmScanFile for the first page, for each next
 * page and for the end of the run, and the pipe built by the first call lives until the last.
 */
#include "client/viewer/drivers/isis_scanner.h"

#include "base/profile.h"
#include "base/profile_folders.h"
#include "client/lib/taswcf/trap.h"
#include "client/lib/tasutil/temp_names.h"
#include "client/viewer/display/page_state.h"
#include "client/viewer/drivers/scan_options_dialog.h"
#include "client/viewer/drivers/scan_steps.h"
#include "client/viewer/frame/display_frame.h"
#include "client/viewer/kit/kit_filters.h"
#include "client/viewer/kit/kit_page_views.h"
#include "client/viewer/kit/kit_start.h"
#include "client/viewer/kit/kit_tiff_operations.h"
#include "client/viewer/views/page_views.h"
#include "platform/imaging/isis.h"
#include "platform/imaging/isis_entries.h"
#include "outside/kellist/kellist.h"
#include "platform/win/win.h"

#include <dlfcn.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

using imaging::FilterRecord;
using imaging::KitStatus;

constexpr const char* pixmscan_source = "pixmscan";
constexpr std::uint8_t no_source = 255;
// Bits 0 and 1 together put "Automatic" in the source list, bit 1 decides whether the names
// mention the feeder, and bit 16 makes TasPixmGetPaperSource ask for the feeder's status.
constexpr std::uint32_t feeder_bit_0 = 1;
constexpr std::uint32_t feeder_bit_1 = 2;
constexpr std::uint32_t feeder_bit_16 = 0x10000;

// The kit's entries, one cached pointer each, looked up in the first module on first use.
struct KitEntries {
    imaging::PixDrvGetScanNameEntry get_scan_name = nullptr;
    imaging::PixDrvLoadEntry load = nullptr;
    imaging::PixDrvInitializeEntry initialize = nullptr;
    imaging::PixDrvSetScanNameEntry set_scan_name = nullptr;
    imaging::PixDrvUnloadEntry unload = nullptr;
    imaging::PixDrvLoadInitPipeEntry load_init_pipe = nullptr;
    imaging::PixAutoPipeIsisEntry auto_pipe = nullptr;
    imaging::PixRunZoneEntry run_zone = nullptr;
    imaging::PixDrvUnloadPipeEntry unload_pipe = nullptr;
};

// Kept between calls: one driver, one pipe and one live image at a time. A record with a null
// instance stands for nothing loaded, which is why records are emptied after an unload.
struct IsisState {
    void* modules[2] = {nullptr, nullptr};
    bool load_tried = false;
    KitEntries entries;
    FilterRecord driver;
    // Stays set after an unload, so it does not show by itself that a driver is loaded.
    std::string loaded_name;
    int load_state = driver_not_loaded;
    SupportedSourceList sources {no_source, no_source, no_source, no_source, no_source, no_source, no_source};
    std::uint32_t feeder_flags = 0; // read when the Scanning Options dialog opens
    std::array<char, imaging::isis_pipe_text_bytes> pipe_text {};
    // Entry 0 holds the number of tag and value pairs that follow, at most 8: 1 + 2 * 8 = 17.
    std::array<std::int32_t, 17> pipe_tags {};
    FilterRecord load_pipe;
    // The display sink's target during a scan; a page window may take it over afterwards.
    std::unique_ptr<imaging::KitPage> live_image;
    // Counts on over all runs; only isis_scanner_reset sets it back to 0.
    int pages = 0;
};

IsisState& isis()
{
    static IsisState state;
    return state;
}

ErrorWord pixmscan_error(int line, int number, int detail = 0)
{
    // Only the low 16 bits of the detail are merged in, so a negative status such as -1 adds
    // 0xFFFF and leaves the upper half alone.
    return KelErr(pixmscan_source, line, {}, number) | (static_cast<std::uint32_t>(detail) & 0xFFFF);
}

// The driver settings file: the client settings file in the user's profile folder.
std::string driver_settings_file()
{
    const std::string& name = display_settings_file();
    // An empty result makes the save and load functions below answer bad_parameter without asking
    // the driver.
    if (name.empty())
        return {};
    return KelGetINIPathAppend(2, name.c_str()).value_or("");
}

void ScanKitLoad()
{
    IsisState& s = isis();
    if (s.load_tried)
        return;
    // Set before the attempt, so that a failed load is not tried again until TasPixmScanFree
    // clears the mark.
    s.load_tried = true;
    const std::string folder = imaging::isis_module_folder();
    s.modules[0] = dlopen((folder + "/pixdfltn.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!s.modules[0])
        return;
    s.modules[1] = dlopen((folder + "/pixmdln.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    // Both libraries or none: with the first one closed and null again, ScanKitEntry reports the
    // entries as missing.
    if (!s.modules[1]) {
        dlclose(s.modules[0]);
        s.modules[0] = nullptr;
    }
}

// 1 when the entry is available. Every entry is in the first module.
template <class Entry> int ScanKitEntry(Entry& cache, int, const char* name)
{
    // A name that is not found leaves the cache null, so the next call looks it up again.
    if (cache)
        return 1;
    void* module = isis().modules[0];
    if (!module)
        return 0;
    cache = reinterpret_cast<Entry>(dlsym(module, name));
    return cache ? 1 : 0;
}

KitStatus send(const FilterRecord& record, int message, int number, imaging::FilterValue value)
{
    return imaging::filter_message(record, message, number, value);
}

bool isis_driver_present()
{
    return isis().driver.instance != nullptr;
}

// Gives 0 without a driver or when the query fails, which the callers read as no feeder bits set.
std::uint32_t read_feeder_flags()
{
    std::int32_t flags = 0;
    if (!isis_driver_present() || send(isis().driver, imaging::kit_message_query, imaging::isis_tag_feeder_flags, &flags) < 0)
        return 0;
    return static_cast<std::uint32_t>(flags);
}

int save_driver_settings(const std::string& path)
{
    if (path.empty())
        return imaging::kit_status(imaging::KitError::bad_parameter);
    return send(isis().driver, imaging::isis_message_save_settings, 0, std::string_view(path));
}

int load_driver_settings(const std::string& path)
{
    if (path.empty())
        return imaging::kit_status(imaging::KitError::bad_parameter);
    return send(isis().driver, imaging::isis_message_load_settings, 0, std::string_view(path));
}

// The 1-based position of the value in SupportedSources; 0 when absent.
int ScanSourcePos(int value)
{
    // With sources {2, 3, 4} the value 3 gives 2.
    const SupportedSourceList& sources = isis().sources;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        if (sources[i] == value)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

// Both bits are needed: flags 3 list "Automatic", flags 1 or 2 do not. The list, its selection and
// source_entry_of must share this test, or rows and sources shift by one.
bool automatic_listed(std::uint32_t flags)
{
    return (flags & (feeder_bit_0 | feeder_bit_1)) == (feeder_bit_0 | feeder_bit_1);
}

// The list position chosen in the Scanning Options list (or a scan type) as an entry of
// SupportedSources: one further when value 0 is supported but "Automatic" was not listed.
// -1 for a position past the list.
int source_entry_of(int position, std::uint32_t flags)
{
    // With sources {0, 3, 4} and flags 2 the list names only 3 and 4, so position 0 becomes entry
    // 1, value 3. This relies on the sources being in ascending order, as the list is built from 0
    // up to 6.
    if (ScanSourcePos(0) != 0 && !automatic_listed(flags))
        ++position;
    if (position < 0 || position >= static_cast<int>(isis().sources.size()) || isis().sources[static_cast<std::size_t>(position)] == no_source)
        return -1;
    return isis().sources[static_cast<std::size_t>(position)];
}

// Fills a combo box (mode 12) or the dialog's list box with the paper source names and
// selects the current source.
void fill_source_list(win::HWND list, win::UINT add, win::UINT select, std::uint32_t flags)
{
    for (const PaperSourceEntry& entry : isis_paper_source_list(isis().sources, flags))
        win::SendMessage(list, add, 0, reinterpret_cast<win::LPARAM>(entry.name));
    std::int32_t current = 0;
    send(isis().driver, imaging::kit_message_query, imaging::isis_tag_paper_source, &current);
    // The reverse of source_entry_of. With sources {0, 3, 4}, no "Automatic" and current source 4:
    // place 3, less 1 is 2, less 1 for the hidden entry is row 1. A source that is not listed
    // gives a negative row.
    int position = ScanSourcePos(current) - 1;
    if (ScanSourcePos(0) != 0 && !automatic_listed(flags))
        --position;
    win::SendMessage(list, select, static_cast<win::WPARAM>(static_cast<win::LPARAM>(position)), 0);
}

// Builds the pipe tag list from the driver's image form and the pipe text from it.
ErrorWord ScanAutoPipe(win::HWND window)
{
    IsisState& s = isis();
    std::array<std::int32_t, 17>& tags = s.pipe_tags;
    // Cleared because the one-bit list is shorter than the other and would leave old pairs behind
    // it.
    tags.fill(0);
    tags[1] = 1687;
    tags[2] = 1;
    tags[3] = 1688;
    tags[4] = 1;
    tags[5] = 1685;
    tags[6] = 1;
    std::int32_t samples = 1;
    std::int32_t bits = 1;
    // A driver that does not answer is taken as one sample of one bit, which picks the short list
    // below.
    if (send(s.driver, imaging::kit_message_query, imaging::tag_samples_per_pixel, &samples) < 0)
        samples = 1;
    if (send(s.driver, imaging::kit_message_query, imaging::tag_bits_per_sample, &bits) < 0)
        bits = 1;
    // One further pair is enough here: tags 1 to 8 are 4 pairs, hence the count 4.
    if (samples == 1 && bits == 1) {
        tags[7] = imaging::tag_compression;
        tags[8] = 4;
        tags[0] = 4;
    } else {
        char name[imaging::isis_driver_name_bytes] = {};
        // Three samples give photometric 2 with compression 32773, but 120 with 6 when the driver
        // is named FCPA. If the name cannot be read, the general values stay.
        std::int32_t photometric = samples == 3 ? 2 : 0;
        std::int32_t compression = 32773;
        if (ScanKitEntry(s.entries.get_scan_name, 0, "PixDrvGetScanName") && s.entries.get_scan_name(window, name) >= 0
            && std::strcmp(name, "FCPA") == 0) {
            photometric = samples == 3 ? 120 : 1;
            compression = 6;
        }
        std::int32_t planar = 1;
        if (send(s.driver, imaging::kit_message_query, imaging::tag_planar, &planar) < 0)
            planar = 1;
        const std::int32_t more[] = {imaging::tag_samples_per_pixel, samples, imaging::tag_bits_per_sample, bits,
            imaging::tag_photometric, photometric, imaging::tag_compression, compression, imaging::tag_planar, planar};
        // Five more pairs go to tags 7 to 16, the end of the array; with the three fixed pairs
        // that makes 8.
        std::copy(std::begin(more), std::end(more), tags.begin() + 7);
        tags[0] = 8;
    }
    // Emptied first, so that a missing entry leaves an empty text and not the last driver's pipe.
    s.pipe_text[0] = '\0';
    KitStatus status = isis_entry_missing;
    if (ScanKitEntry(s.entries.auto_pipe, 0, "PixAutoPipeIsis"))
        status = s.entries.auto_pipe(&s.driver, tags.data(), s.pipe_text.data());
    // The forced terminator keeps the later strlen and string copy inside the buffer.
    s.pipe_text.back() = '\0';
    if (status < 0)
        return pixmscan_error(966, 236, Check(s.driver.instance, status, 1));
    return 0;
}

// Initialises the sink again without a page, so that it no longer refers to a live image that may
// be moved or freed next. Does nothing while there is no sink.
void clear_live_image_target()
{
    IsisState& s = isis();
    if (kit_filters().sink.instance && ScanKitEntry(s.entries.initialize, 0, "PixDrvInitialize"))
        s.entries.initialize(&kit_filters().sink, nullptr, nullptr);
}

// The display rule of scanned pages: the first page (or any page while no page window
// exists) opens a page window; later pages put the live image into the window created last.
void display_scanned_page(const std::string& file_name, const ScanAreaItem& area)
{
    IsisState& s = isis();
    PageState* last = last_created_page_state();
    if (s.pages == 1 || !last) {
        // The page window's list must be one of the list library's, not a local one.
        const bool local = SpiIsLocalList() != 0;
        // Local lists are off only while the window is opened, and come back on only if they were
        // on before.
        if (local)
            SpiSetLocalList(0);
        show_scanned_page(file_name);
        if (local)
            SpiSetLocalList(1);
        return;
    }
    if (!s.live_image)
        return;
    // The scale and refresh calls below take no page state argument, so the window must be made
    // active before them.
    set_active_page_state(last);
    // Ownership moves: the window's former page is freed and live_image is null until the next
    // scan makes a new one.
    last->kit.page = std::move(s.live_image);
    if (!last->kit.options)
        last->kit.options = imaging::kit_attributes_create();
    TasPixmSetScaleRotate(last->zoom, area.rotation, 0, last->client_width, last->client_height);
    TasRefreshGraphics(1);
}

// The ISIS procedure of the Scanning Options dialog.
ScanOptionsChoice isis_scan_options_choice()
{
    ScanOptionsChoice choice;
    choice.fill = [](win::HWND, win::HWND list) {
        // Kept for apply, so that the chosen row is read with the flags the list was built with,
        // even if the driver would report others by then.
        isis().feeder_flags = read_feeder_flags();
        fill_source_list(list, win::LB_ADDSTRING, win::LB_SETCURSEL, isis().feeder_flags);
    };
    choice.apply = [](win::HWND, int position) {
        const int value = source_entry_of(position, isis().feeder_flags);
        // A row that maps to no source leaves the driver and the settings file as they are.
        if (value < 0)
            return;
        send(isis().driver, imaging::kit_message_integer, imaging::isis_tag_paper_source, value);
        save_driver_settings(driver_settings_file());
    };
    return choice;
}

} // namespace

// Names the supported sources in the order of their values, whatever their order in the argument.
// With {2, 3, 4} and bit 1 set the names are "Flatbed", "Feeder (Front Only)" and "Feeder (Front
// Back)"; with it clear they are "Flatbed", "Front Only" and "Front Back". Unused slots hold 255
// and match nothing.
std::vector<PaperSourceEntry> isis_paper_source_list(const SupportedSourceList& sources, std::uint32_t flags)
{
    auto supported = [&](int value) { return std::find(sources.begin(), sources.end(), value) != sources.end(); };
    const bool feeder = (flags & feeder_bit_1) != 0;
    std::vector<PaperSourceEntry> list;
    for (int value = 0; value <= 6; ++value) {
        if (!supported(value))
            continue;
        switch (value) {
        case 0:
            // A supported 0 can stay out of the list; source_entry_of and fill_source_list make up
            // for the gap.
            if (automatic_listed(flags))
                list.push_back({0, "Automatic"});
            break;
        case 1:
            list.push_back({1, "Transparency unit"});
            break;
        case 2:
            list.push_back({2, "Flatbed"});
            break;
        case 3:
            // Without source 4 there are no sides to tell apart, so 3 is called "Feeder" whether
            // or not bit 1 is set.
            list.push_back({3, !supported(4) ? "Feeder" : feeder ? "Feeder (Front Only)" : "Front Only"});
            break;
        case 4:
            list.push_back({4, feeder ? "Feeder (Front Back)" : "Front Back"});
            break;
        case 5:
            list.push_back({5, feeder ? "Feeder (Back Front)" : "Back Front"});
            break;
        case 6:
            list.push_back({6, feeder ? "Feeder (Back Only)" : "Back Only"});
            break;
        }
    }
    return list;
}

// Can be called with no driver loaded. The loaded name and the source list stay as they were, but
// the load state always ends as not loaded.
int ScanMaybeUnload()
{
    IsisState& s = isis();
    if (isis_driver_present()) {
        // Cuts the driver's link to its pipe before the driver goes.
        send(s.driver, imaging::kit_message_link, 0, {});
        if (ScanKitEntry(s.entries.unload, 0, "PixDrvUnload"))
            s.entries.unload(&s.driver);
        s.driver = FilterRecord {};
    }
    s.load_state = driver_not_loaded;
    return 0;
}

// Makes the current scanner's driver the loaded one: 0 when it already is or has just been loaded,
// else isis_load_failed. A changed scanner name leads to an unload and a fresh load, so callers
// can run this before each operation.
int ScanMaybeLoad(win::HWND window)
{
    IsisState& s = isis();
    char name[imaging::isis_driver_name_bytes] = {};
    KitStatus status = isis_entry_missing;
    if (ScanKitEntry(s.entries.get_scan_name, 0, "PixDrvGetScanName"))
        status = s.entries.get_scan_name(window, name);
    if (status < 0) {
        // No current driver: the one loaded is let go (its record would be lost otherwise),
        // and the load state stays as it was.
        if (isis_driver_present() && ScanKitEntry(s.entries.unload, 0, "PixDrvUnload")) {
            send(s.driver, imaging::kit_message_link, 0, {});
            s.entries.unload(&s.driver);
        }
        s.driver = FilterRecord {};
        return isis_load_failed;
    }
    // Also ends the nested call: TasPixmScannerOptions below calls this function again, and by
    // then the driver is present under this name.
    if (isis_driver_present() && s.loaded_name == name)
        return 0;
    TasTimeoutCursor(window, 1);
    ScanMaybeUnload();
    status = isis_entry_missing;
    if (ScanKitEntry(s.entries.load, 0, "PixDrvLoad"))
        status = s.entries.load(window, name, &s.driver, 0);
    if (status < 0) {
        TasTimeoutCursor(window, 0);
        s.driver = FilterRecord {};
        Check(nullptr, status, 0);
        s.load_state = driver_load_failed;
        return isis_load_failed;
    }
    // Must precede the options call below, whose own ScanMaybeLoad would otherwise see a different
    // name and load the driver again.
    s.loaded_name = name;
    status = isis_entry_missing;
    if (ScanKitEntry(s.entries.initialize, 0, "PixDrvInitialize"))
        status = s.entries.initialize(&s.driver, name, nullptr);
    if (status < 0) {
        TasTimeoutCursor(window, 0);
        Check(s.driver.instance, status, 1);
        ScanMaybeUnload();
        // Comes after ScanMaybeUnload, which sets the state to not loaded and would hide the
        // failure.
        s.load_state = driver_load_failed;
        return isis_load_failed;
    }
    // The result is not looked at, so a failure to load the settings does not stop the driver from
    // loading.
    load_driver_settings(driver_settings_file());
    // Called for its side effect: the duplex question fills the list of supported sources.
    TasPixmScannerOptions(window, scanner_option_can_duplex, nullptr);
    TasTimeoutCursor(window, 0);
    s.load_state = driver_loaded;
    return 0;
}

int TasPixmProcessMessage(const win::MSG*, win::HWND)
{
    return 0;
}

int TasPixmSelectScanner(win::HWND window)
{
    IsisState& s = isis();
    // The old driver goes before the choice is made. If the choice ends with a nonzero status, no
    // driver is loaded until the next ScanMaybeLoad.
    ScanMaybeUnload();
    if (!ScanKitEntry(s.entries.set_scan_name, 0, "PixDrvSetScanName"))
        return isis_entry_missing;
    const KitStatus status = s.entries.set_scan_name(window);
    if (status != 0)
        return status;
    return ScanMaybeLoad(window);
}

int TasPixmScannerSettings(win::HWND window, int)
{
    const int loaded = ScanMaybeLoad(window);
    // The settings are saved only when the dialog answers 0. The function's result tells of the
    // load, not of the dialog.
    if (isis_driver_present()
        && send(isis().driver, imaging::isis_message_settings_dialog, 6, static_cast<void*>(window)) == 0)
        save_driver_settings(driver_settings_file());
    return loaded;
}

// Runs one query or command on the driver. The mode decides what the result means: a yes or no, a
// kit status or, when filling a combo box, the feeder flags. The text is input for some modes and
// output for others, and may be null.
int TasPixmScannerOptions(win::HWND window, int mode, std::string* text)
{
    IsisState& s = isis();
    const int loaded = ScanMaybeLoad(window);
    // Modes 0 to 11 need a driver, and without one the duplex question is answered with no.
    // Filling the combo box makes its own check further down.
    if (loaded != 0 && mode >= 0 && mode <= 11)
        return mode == scanner_option_can_duplex ? 0 : loaded;
    const bool text_given = text && !text->empty();
    switch (mode) {
    case scanner_option_can_duplex: {
        // Cleared first, so that a driver with fewer sources does not keep entries of the one
        // before.
        s.sources.fill(no_source);
        std::int32_t count = 0;
        if (send(s.driver, imaging::isis_message_allowed_count, imaging::isis_tag_paper_source, &count) < 0)
            count = 0;
        count = static_cast<std::int16_t>(count);
        // A driver may allow more values than the list holds: the first 7 are kept.
        const int kept = std::clamp<int>(count, 0, static_cast<int>(s.sources.size()));
        for (int i = 0; i < kept; ++i) {
            // Starts as no_source, so that an entry the driver leaves unwritten counts as unused.
            // The entry's index goes into the upper half of the number: index 2 adds 0x20000.
            std::int32_t value = no_source;
            send(s.driver, imaging::isis_message_allowed_value, imaging::isis_tag_paper_source | i << 16, &value);
            s.sources[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xFF);
        }
        // Source 4 settles it. Otherwise flags 0x3 give 1, while 0x10003 and 0x1 give 0.
        if (ScanSourcePos(4) != 0)
            return 1;
        const std::uint32_t flags = read_feeder_flags();
        return automatic_listed(flags) && !(flags & feeder_bit_16) ? 1 : 0;
    }
    case scanner_option_dialog:
        return static_cast<int>(scan_options_dialog(window, isis_scan_options_choice()));
    case scanner_option_duplex_on: {
        std::int32_t source = 0;
        send(s.driver, imaging::kit_message_query, imaging::isis_tag_paper_source, &source);
        return source == 4 || source == 5 ? 1 : 0;
    }
    case scanner_option_set_duplex: {
        // A text beginning with 1 selects front and back; a null, empty or other text selects the
        // front only.
        const std::int32_t source = text && !text->empty() && (*text)[0] == '1' ? 4 : 3;
        const KitStatus status = send(s.driver, imaging::kit_message_integer, imaging::isis_tag_paper_source, source);
        if (status != 0)
            return status;
        save_driver_settings(driver_settings_file());
        return 0;
    }
    case scanner_option_barcodes: {
        const std::int32_t on = text && !text->empty() && (*text)[0] == '1' ? 1 : 0;
        const KitStatus status = send(s.driver, imaging::kit_message_integer, imaging::isis_tag_barcodes, on);
        if (status != 0)
            return status;
        // The kind is sent whether reading was switched on or off, and its status is the result.
        return send(s.driver, imaging::kit_message_integer, imaging::isis_tag_barcode_kind, 19);
    }
    case scanner_option_save_settings: {
        if (!text_given)
            return save_driver_settings(driver_settings_file());
        const int saved = save_driver_settings(*text);
        KelWritePrivateProfileString(nullptr, nullptr, nullptr, text->c_str(), 5);
        return saved;
    }
    case scanner_option_load_settings:
        return load_driver_settings(text_given ? *text : driver_settings_file());
    case scanner_option_letter_size:
    case scanner_option_legal_size: {
        // Finds the first size whose name contains the word in any letter case, so "US Letter"
        // matches. On a hit the text keeps the driver's own spelling; without one it ends empty.
        const char* word = mode == scanner_option_letter_size ? "letter" : "legal";
        std::int32_t count = 0;
        if (send(s.driver, imaging::isis_message_allowed_count, imaging::isis_tag_paper_size, &count) < 0)
            count = 0;
        count = static_cast<std::int16_t>(count);
        for (int i = 0; i < count; ++i) {
            std::int32_t value = 0;
            // An entry that cannot be read, or whose value is 128 or more, is passed over and the
            // search goes on.
            if (send(s.driver, imaging::isis_message_allowed_short, imaging::isis_tag_paper_size | i << 16, &value) < 0
                || value >= 128)
                continue;
            std::string name;
            if (send(s.driver, imaging::isis_message_allowed_name, imaging::isis_tag_paper_size | i << 16, &name) < 0)
                continue;
            std::string lower = name;
            for (char& c : lower)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (text)
                *text = name;
            if (lower.find(word) != std::string::npos)
                return 1;
        }
        if (text)
            text->clear();
        return 0;
    }
    case scanner_option_paper_size: {
        std::string size;
        const KitStatus status = send(s.driver, imaging::isis_message_text_query, 0x80050E, &size);
        if (text)
            *text = status < 0 ? std::string {} : size;
        // A failure keeps its negative status; any other status becomes 0.
        return status < 0 ? status : 0;
    }
    case scanner_option_set_paper_size:
        // The temporary string lives until the call returns, so the view into it stays valid.
        return send(s.driver, imaging::kit_message_text, imaging::isis_tag_paper_size,
            std::string_view(text ? *text : std::string {}));
    case scanner_option_brightness: {
        const std::string wanted = text ? *text : std::string {};
        // The words are compared exactly; anything else, also a null text, gives -1.
        const std::int32_t value = wanted == "darken" ? 0 : wanted == "lighten" ? -2 : -1;
        return send(s.driver, imaging::kit_message_integer, imaging::isis_tag_brightness, value);
    }
    case scanner_option_fill_scan_types: {
        if (!isis_driver_present())
            return 0;
        const std::uint32_t flags = read_feeder_flags();
        // Here the window argument is the combo box itself.
        fill_source_list(window, win::CB_ADDSTRING, win::CB_SETCURSEL, flags);
        return static_cast<int>(flags);
    }
    default:
        return -1;
    }
}

int TasPixmLoadScannerName(win::HWND window)
{
    return ScanMaybeLoad(window);
}

int TasPixmGetScannerName(std::string& name)
{
    // The name outlives an unload, so 1 does not mean that a driver is loaded now.
    name = isis().loaded_name;
    return name.empty() ? 0 : 1;
}

// Gives "Flatbed" or "Adf" with 1, or an empty text with 0. A failed feeder query gives an empty
// text and the error word instead.
int TasPixmGetPaperSource(std::string& text)
{
    IsisState& s = isis();
    if (ScanMaybeLoad(nullptr) != 0) {
        text.clear();
        return 0;
    }
    ScanAutoPipe(nullptr);
    std::int32_t source = 0;
    send(s.driver, imaging::kit_message_query, imaging::isis_tag_paper_source, &source);
    if (source == 1 || source == 2) {
        text = "Flatbed";
        return 1;
    }
    // Only source 0 can fall back to the flatbed; with source 3 and no feeder bit set the text
    // stays empty.
    const std::string fallback = source == 0 ? "Flatbed" : "";
    const std::uint32_t flags = read_feeder_flags();
    // With bit 16 the feeder's status decides, without it flag bit 0 does. For source 0, flags
    // 0x10001 with status 0 give "Flatbed", while flags 0x1 give "Adf".
    if (flags & feeder_bit_16) {
        std::int32_t status = 0;
        const KitStatus asked = send(s.driver, imaging::isis_message_feeder_status, 1, &status);
        if (asked < 0) {
            text.clear();
            return static_cast<int>(pixmscan_error(621, 236, Check(s.driver.instance, asked, 1)));
        }
        text = status & 2 ? "Adf" : fallback;
    } else {
        text = flags & feeder_bit_0 ? "Adf" : fallback;
    }
    return text.empty() ? 0 : 1;
}

// Scans one page or closes a run. A single page builds the pipe, scans and takes the pipe down in
// one call. In a feeder run the first page builds it, next pages use it again, and the end of the
// run takes it down without scanning. The file name is replaced just before a page is scanned and
// left alone by the closing call.
ErrorWord TasPixmScanFile(win::HWND window, std::string& file_name, int mode, const ScanAreaItem* area_given)
{
    IsisState& s = isis();
    const ScanAreaItem area = area_given ? *area_given : ScanAreaItem {};
    const int loaded = ScanMaybeLoad(window);
    if (loaded != 0)
        return pixmscan_error(652, 236, loaded);
    auto kit_failure = [&](const void* object, KitStatus status, int line) {
        return pixmscan_error(line, 236, Check(object, status, 1));
    };

    if (mode == scan_single_page || mode == scan_first_feeder_page) {
        ScanAutoPipe(window);
        const std::size_t length = std::strlen(s.pipe_text.data());
        // The writer goes to the end of the pipe, without the bar when the pipe is empty. After
        // 100 characters, 9 more are copied and the terminator lands at index 109, so the sum must
        // stay below the buffer's size.
        const std::string_view writer = length ? "|PIXFPACK" : "PIXFPACK";
        if (length + writer.size() >= s.pipe_text.size())
            return kit_failure(nullptr, imaging::kit_status(imaging::KitError::text_too_long), 668);
        std::memcpy(s.pipe_text.data() + length, writer.data(), writer.size());
        s.pipe_text[length + writer.size()] = '\0';
        KitStatus status = isis_entry_missing;
        if (ScanKitEntry(s.entries.load_init_pipe, 0, "PixDrvLoadInitPipe"))
            status = s.entries.load_init_pipe(window, s.pipe_text.data(), &s.load_pipe, 0);
        if (status < 0)
            return kit_failure(s.load_pipe.instance, status, 668);
        status = send(s.load_pipe, imaging::kit_message_integer, imaging::attribute_file_format, 0x30000);
        if (status < 0)
            return kit_failure(s.load_pipe.instance, status, 672);
        // The driver is linked to the pipe and, for display, the pipe to the shared sink as well,
        // so one scan serves both the file and the live image.
        send(s.driver, imaging::kit_message_link, 0, &s.load_pipe);
        if (area.display)
            send(s.load_pipe, imaging::kit_message_link_second, 0, &kit_filters().sink);
        // Set to 0 explicitly for a single page, since the driver may still have it on.
        status = send(s.driver, imaging::kit_message_integer, imaging::isis_tag_batch,
            mode == scan_first_feeder_page ? 1 : 0);
        if (status < 0)
            return kit_failure(s.driver.instance, status, 685);
    }

    // Checked before a temporary name is made: without the status bit of value 2 the call ends
    // with error 67 and the file name unchanged.
    if (mode == scan_next_feeder_page) {
        std::int32_t status_word = 0;
        const KitStatus status = send(s.driver, imaging::isis_message_feeder_status, 1, &status_word);
        if (status < 0) {
            Check(s.driver.instance, status, 1);
            return pixmscan_error(697, 252);
        }
        if (!(status_word & 2))
            return pixmscan_error(700, 67);
    }

    ErrorWord result = 0;
    if (mode != scan_end_of_run) {
        const std::optional<std::string> name = IuMakeTempName("psf");
        if (!name)
            return pixmscan_error(708, 236);
        file_name = *name;
        KitStatus status = send(s.driver, imaging::kit_message_text, imaging::attribute_output_path,
            std::string_view(file_name));
        if (status < 0)
            return kit_failure(s.driver.instance, status, 708);
        if (area.display) {
            // A new page for each scan; an earlier one that no window took over is freed here.
            s.live_image = imaging::kit_page_create();
            if (!s.live_image)
                return kit_failure(nullptr, imaging::kit_status(imaging::KitError::no_memory), 714);
            status = isis_entry_missing;
            if (ScanKitEntry(s.entries.initialize, 0, "PixDrvInitialize"))
                status = s.entries.initialize(&kit_filters().sink, nullptr, s.live_image.get());
            if (status < 0) {
                s.live_image.reset();
                return kit_failure(kit_filters().sink.instance, status, 720);
            }
        }
        status = isis_entry_missing;
        if (ScanKitEntry(s.entries.run_zone, 0, "PixRunZone"))
            status = s.entries.run_zone(&s.driver, s.pipe_text.data(), static_cast<int>(s.pipe_text.size()));
        // The sink keeps no pointer to the live image past the run.
        if (area.display)
            clear_live_image_target();
        if (status < 0) {
            result = pixmscan_error(727, 252, Check(s.driver.instance, status, 1));
        } else {
            std::int32_t batch = 0;
            send(s.driver, imaging::kit_message_query, imaging::isis_tag_batch, &batch);
            // A driver that reports batch off after a feeder page gets it switched on again before
            // the next call.
            if (mode != scan_single_page && batch == 0) {
                status = send(s.driver, imaging::kit_message_integer, imaging::isis_tag_batch, 1);
                if (status < 0)
                    return kit_failure(s.driver.instance, status, 736);
            }
            // The steps after the scan get this driver's page counter and display function;
            // display_scanned_page reads the counter to tell the first page from later ones.
            ScanStepHooks hooks;
            hooks.count_page = [] { ++isis().pages; };
            hooks.display = display_scanned_page;
            hooks.source = pixmscan_source;
            hooks.blank_line = 769;
            result = scan_page_steps(file_name, mode, area, hooks);
        }
    }

    // A single page comes here even when its scan failed. The links are cut before the pipe is
    // unloaded, so the driver is not left linked to a freed pipe.
    if (mode == scan_end_of_run || mode == scan_single_page) {
        if (mode == scan_end_of_run) {
            TasPixmTiffClipRotate("", "", 0, 0, 0, 0, 0, 2);
            send(s.driver, imaging::isis_message_end_batch, 0, 0);
        }
        send(s.driver, imaging::kit_message_link, 0, {});
        if (area.display)
            send(s.load_pipe, imaging::kit_message_link_second, 0, {});
        if (s.load_pipe.instance && ScanKitEntry(s.entries.unload_pipe, 0, "PixDrvUnloadPipe"))
            s.entries.unload_pipe(&s.load_pipe);
        s.load_pipe = FilterRecord {};
        s.live_image.reset();
    }
    return result;
}

int TasPixmGetBarData(std::string& text, int index)
{
    if (!isis_driver_present())
        return imaging::kit_status(imaging::KitError::no_driver);
    // The index goes into the upper half of the number, so index 1 adds 0x10000.
    return send(isis().driver, imaging::isis_message_text_query, imaging::isis_tag_barcode_text | index << 16, &text);
}

int TasPixmSetScanType(int choice)
{
    if (!isis_driver_present())
        return 0;
    // The choice counts rows as the source list shows them. One past the list sends nothing, yet
    // the settings are saved and the result is 0 either way.
    const int value = source_entry_of(choice, read_feeder_flags());
    if (value >= 0)
        send(isis().driver, imaging::kit_message_integer, imaging::isis_tag_paper_source, value);
    save_driver_settings(driver_settings_file());
    return 0;
}

int TasPixmIsScannerLoaded()
{
    return isis().load_state;
}

// Gives 1 even when the libraries cannot be loaded; that shows later, when an entry is missing.
int TasPixmScanInit()
{
    ScanKitLoad();
    return 1;
}

int TasPixmScanFree()
{
    IsisState& s = isis();
    // Must come before the libraries are closed, because the unload entry is code inside them.
    ScanMaybeUnload();
    for (void*& module : s.modules) {
        if (module)
            dlclose(module);
        module = nullptr;
    }
    // Lets a later TasPixmScanInit load the libraries again.
    s.load_tried = false;
    // The cached entries pointed into the modules just freed.
    s.entries = KitEntries {};
    return 1;
}

const SupportedSourceList& isis_supported_sources()
{
    // Filled when a driver loads and not cleared by an unload; before the first load it holds 255
    // in all slots.
    return isis().sources;
}

std::string isis_pipe_text()
{
    return isis().pipe_text.data();
}

const std::array<std::int32_t, 17>& isis_pipe_tags()
{
    return isis().pipe_tags;
}

int isis_pages_scanned()
{
    return isis().pages;
}

void isis_scanner_reset()
{
    IsisState& s = isis();
    // The pipe of an open run is unloaded while the libraries are still there. The fresh state
    // assigned at the end then frees the live image and sets the page count to 0.
    if (s.load_pipe.instance)
        imaging::kit_unload_filter(s.load_pipe);
    TasPixmScanFree();
    s = IsisState {};
}
