// ISIS scanning in the kit: scanner drivers behind one in-process interface, the kit's
// current driver (kept in the kit's settings file "pixisis.ini" of the Windows folder), and
// the scan pipeline. A driver is loaded into a filter record and driven by messages with its
// tags, which a message may carry with an entry index in the high 16 bits:
//   784 read an integer tag (int32*)        786 read a text tag (std::string*)
//   800 set a text tag                      801 set an integer tag
//   288 the driver's settings dialog        838 / 839 save / load settings (the file's path)
//   1040 count of allowed values (int32*)   1041, 1044 allowed value   1043 its name
//   1540 feeder status (int32*, bit 1: paper present)   1542 end of a feeder batch
//   272 link the driver's output to the load pipeline; 273 on the load pipeline links a
//   second output (the "PIXMISIS" sink of a live image).
// The kit's scanning modules "pixdfltn" and "pixmdln" (shared libraries in the kit's module
// folder) export these calls to programs by name; "pixmdln" brings the SANE drivers.
//
//   FilterRecord driver {}, pipe {};
//   isis_driver_load(isis_current_driver(), driver);
//   const std::int32_t tags[] = {4, 1687, 1, 1688, 1, 1685, 1, 259, 4};
//   char text[8192];  isis_auto_pipe(driver, tags, text, sizeof text);   // then "|PIXFPACK"
//   isis_load_pipe(std::string(text) + "|PIXFPACK", pipe);  filter_message(driver, 272, 0, &pipe);
//   filter_message(driver, 800, 1664, "/tmp/page.tif");  isis_run_zone(driver, work);
#pragma once

#include "platform/imaging/filters.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace imaging {

inline constexpr int isis_message_settings_dialog = 288;
inline constexpr int isis_message_text_query = 786;
inline constexpr int isis_message_save_settings = 838;
inline constexpr int isis_message_load_settings = 839;
inline constexpr int isis_message_allowed_count = 1040;
inline constexpr int isis_message_allowed_value = 1041;
inline constexpr int isis_message_allowed_name = 1043;
inline constexpr int isis_message_allowed_short = 1044;
inline constexpr int isis_message_feeder_status = 1540;
inline constexpr int isis_message_end_batch = 1542;

inline constexpr int isis_tag_paper_source = 1300;
inline constexpr int isis_tag_feeder_flags = 1283;
inline constexpr int isis_tag_paper_size = 1294;
inline constexpr int isis_tag_brightness = 1282;
inline constexpr int isis_tag_barcodes = 1691;
inline constexpr int isis_tag_barcode_kind = 1692;
inline constexpr int isis_tag_barcode_text = 1735;
inline constexpr int isis_tag_batch = 1293;
inline constexpr int isis_tag_resolution = 282;
inline constexpr int tag_planar = 284;

// The longest pipe description the kit makes (with its terminating zero).
inline constexpr std::size_t isis_pipe_text_bytes = 8192;

// One scanner driver. Tags arrive without their entry index; index is that index.
class IsisDriver {
public:
    virtual ~IsisDriver();
    IsisDriver() = default;
    IsisDriver(const IsisDriver&) = delete;
    IsisDriver& operator=(const IsisDriver&) = delete;

    virtual KitStatus initialize() = 0;
    virtual KitStatus get_integer(int tag, int index, std::int32_t& value) = 0;
    virtual KitStatus get_text(int tag, int index, std::string& text) = 0;
    virtual KitStatus set_integer(int tag, std::int32_t value) = 0;
    virtual KitStatus set_text(int tag, std::string_view text) = 0;
    virtual KitStatus allowed_count(int tag, std::int32_t& count) = 0;
    virtual KitStatus allowed_value(int tag, int index, std::int32_t& value) = 0;
    virtual KitStatus allowed_name(int tag, int index, std::string& name) = 0;
    // Settings are one section (the section name) in a settings file.
    virtual KitStatus save_settings(const std::string& section, const std::string& path) = 0;
    virtual KitStatus load_settings(const std::string& section, const std::string& path) = 0;
    // 0 when the user confirmed the dialog.
    virtual KitStatus settings_dialog(void* window) = 0;
    virtual KitStatus feeder_status(std::int32_t& status) = 0;
    virtual KitStatus end_batch() = 0;
    // Scans one page.
    virtual KitStatus scan_page(PipelinePage& page) = 0;
};

using IsisDriverFactory = std::function<std::unique_ptr<IsisDriver>()>;

// Installed drivers: single ones by name, and families (the SANE devices) that list their
// names when asked and open a driver by name.
void isis_register_driver(const std::string& name, IsisDriverFactory factory);
void isis_unregister_driver(std::string_view name);
// A family's drivers' names begin with its prefix: a driver is opened by the family whose
// prefix its name has, without listing the family. A device that cannot be opened gives no
// driver and says why in failure.
struct IsisDriverFamily {
    std::string prefix;
    std::function<std::vector<std::string>()> names;
    std::function<std::unique_ptr<IsisDriver>(const std::string& name, std::string& failure)> open;
};
void isis_register_family(const std::string& key, IsisDriverFamily family);
void isis_unregister_family(std::string_view key);
// The installed drivers' names: single ones in name order, then each family's.
std::vector<std::string> isis_driver_names();

// The kit's current driver: the name chosen last, else the first installed one; no_driver
// when none is installed.
KitStatus isis_current_driver(std::string& name);
void isis_set_current_driver(std::string_view name);

// The folder the scanning modules are loaded from: the Windows folder unless set (empty
// sets it back).
std::string isis_module_folder();
void isis_set_module_folder(std::string_view folder);

// Loads the named driver into a zeroed record (no_driver when there is none of that name,
// or its device cannot be opened).
KitStatus isis_driver_load(std::string_view name, FilterRecord& record);
// Why the last load found a family's device but could not open it (the device's own words);
// empty after a load that succeeded or found no driver of its name.
std::string isis_load_failure();
// With a name: the driver is made ready for its first message. Without: the record is an
// image sink and the page becomes its target.
KitStatus isis_driver_initialize(const FilterRecord& record, const char* name, KitPage* page);
// The pipe description for a tag list (a count, then that many tag and value pairs, at most
// 8): the converter modules, ending in the one that gives the pages the list's compression
// ("PIXISG4" Group 4, "PIXISPB" PackBits, "PIXISJPG" JPEG), written with a terminating zero
// into text, which holds size bytes. text_too_long when it would not fit, bad_parameter for
// a count outside 0 to 8, refused for a form the kit cannot make.
KitStatus isis_auto_pipe(const FilterRecord& driver, const std::int32_t* tag_list, char* text, std::size_t size);
// Loads the file-writing pipeline a pipe description names ("...|PIXFPACK").
KitStatus isis_load_pipe(std::string_view description, FilterRecord& record);
// Scans a page through the driver's pipeline: the driver's output path (tag 1664) goes to
// the pipeline's writer, the page to the pipeline and its second output.
KitStatus isis_run_zone(const FilterRecord& driver, std::span<std::byte> work);

// A scripted driver for tests: its tags, allowed values and names, feeder status, pages and
// faults, and what it was asked.
struct IsisScriptAllowed {
    std::int32_t value = 0;
    std::string name;
};
struct IsisScript {
    std::map<int, std::int32_t> integers; // tag -> value
    std::map<int, std::string> texts; // tag | index << 16 -> text
    std::map<int, std::vector<IsisScriptAllowed>> allowed; // tag -> allowed values
    std::int32_t feeder_status = 2;
    std::vector<PipelinePage> pages; // one a page scanned; none left: no_paper
    std::set<std::pair<int, int>> faults; // (message, tag) answered with device_failed; tag -1: any
    bool fail_initialize = false;
    bool fail_scan = false;
    std::int32_t dialog_answer = 0;

    int initializations = 0;
    int dialogs = 0;
    int batch_ends = 0;
    int pages_scanned = 0;
    std::vector<std::pair<int, int>> messages; // (message, tag) in order
};
// The script stays shared with the test that wrote it.
std::unique_ptr<IsisDriver> make_scripted_driver(std::shared_ptr<IsisScript> script);

// Forgets the single drivers and the module folder (for tests); families stay with the
// modules that registered them.
void isis_reset();

} // namespace imaging
