/*
 * Connects scanner drivers to the filter pipeline and keeps the registry they are loaded from.
 * Loading a driver by name wraps it in a filter, so the kit's messages become calls on the driver
 * and a run pulls a scanned page out of it. A second step turns a tag list into a pipe description
 * whose last converter stamps the compression on each page. The expected order is load,
 * initialize, build and load the pipe, link it to the driver, then run. Registrations, the module
 * folder and the last load failure live in one shared state; the chosen driver's name lives in the
 * settings file.
 */
#include "platform/imaging/isis.h"

#include "base/ini_file.h"
#include "platform/imaging/kit_state.h"
#include "platform/sys/windows_folder.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace imaging {

namespace {

constexpr const char* isis_settings_file = "pixisis.ini";
constexpr const char* isis_settings_section = "ISIS";

struct IsisState {
    // The transparent comparator lets find take a string_view, so lookups by name build no
    // temporary string.
    std::map<std::string, IsisDriverFactory, std::less<>> drivers;
    std::map<std::string, IsisDriverFamily, std::less<>> families;
    std::string module_folder;
    // Cleared at the start of each load and handed to a family's open to fill, so it speaks only
    // of the latest load.
    std::string load_failure;
};

// Built on first use, so a driver that registers itself during static initialization already finds
// the maps constructed.
IsisState& isis_state()
{
    static IsisState state;
    return state;
}

int isis_tag_of(int number)
{
    return number & 0xFFFF;
}

int isis_index_of(int number)
{
    // The shift is done unsigned so that an index with its top bit set does not come out negative.
    // For example 132372 is 2 * 65536 + 1300, giving index 2 here and tag 1300 from isis_tag_of.
    return static_cast<int>(static_cast<std::uint32_t>(number) >> 16);
}

// A loaded driver: answers the kit's messages through the driver and keeps what belongs to
// the kit (the output path, and the form the pipe asks of the pages).
class DriverFilter final : public Filter {
public:
    DriverFilter(std::string name, std::unique_ptr<IsisDriver> driver)
        : name_(std::move(name))
        , driver_(std::move(driver))
    {
    }

    IsisDriver& driver() { return *driver_; }
    const std::string& output_path() const { return output_path_; }

    KitStatus set_text(int number, std::string_view text) override
    {
        // The output path stops here and never reaches the driver; isis_run_zone passes it down
        // the pipe. Setting an empty text clears it.
        if (isis_tag_of(number) == attribute_output_path) {
            output_path_ = std::string(text);
            return kit_ok;
        }
        return driver_->set_text(isis_tag_of(number), text);
    }
    KitStatus set_integer(int number, std::int32_t value) override
    {
        // Only the tag is passed on: an entry index in the high bits is dropped when setting,
        // whereas query hands it to the driver.
        return driver_->set_integer(isis_tag_of(number), value);
    }
    KitStatus query(int number, std::int32_t& value) override
    {
        return driver_->get_integer(isis_tag_of(number), isis_index_of(number), value);
    }
    KitStatus command(int message, int number, FilterValue value) override
    {
        // get_if yields null when the value holds another type, so each case below tests both the
        // variant's type and the pointer inside it before writing through it.
        auto* integer = std::get_if<std::int32_t*>(&value);
        auto* text = std::get_if<std::string*>(&value);
        const int tag = isis_tag_of(number);
        const int index = isis_index_of(number);
        switch (message) {
        case isis_message_text_query:
            if (!text || !*text)
                return kit_status(KitError::bad_parameter);
            if (tag == attribute_output_path) {
                **text = output_path_;
                return kit_ok;
            }
            return driver_->get_text(tag, index, **text);
        case isis_message_settings_dialog: {
            auto* const* window = std::get_if<void*>(&value);
            // A value that is not a window pointer still opens the dialog, with a null window.
            return driver_->settings_dialog(window ? *window : nullptr);
        }
        case isis_message_save_settings:
        case isis_message_load_settings: {
            const auto* path = std::get_if<std::string_view>(&value);
            if (!path || path->empty())
                return kit_status(KitError::bad_parameter);
            // The driver's registered name serves as the settings section, so several drivers can
            // share one file.
            return message == isis_message_save_settings ? driver_->save_settings(name_, std::string(*path))
                                                         : driver_->load_settings(name_, std::string(*path));
        }
        case isis_message_allowed_count:
            return integer && *integer ? driver_->allowed_count(tag, **integer) : kit_status(KitError::bad_parameter);
        case isis_message_allowed_value:
        case isis_message_allowed_short: {
            if (!integer || !*integer)
                return kit_status(KitError::bad_parameter);
            const KitStatus status = driver_->allowed_value(tag, index, **integer);
            // Narrowed only after success, since a failed call may leave the value unset. Values
            // above 32767 wrap: 40000 comes back as -25536.
            if (status >= 0 && message == isis_message_allowed_short)
                **integer = static_cast<std::int16_t>(**integer);
            return status;
        }
        case isis_message_allowed_name:
            return text && *text ? driver_->allowed_name(tag, index, **text) : kit_status(KitError::bad_parameter);
        case isis_message_feeder_status:
            return integer && *integer ? driver_->feeder_status(**integer) : kit_status(KitError::bad_parameter);
        case isis_message_end_batch:
            return driver_->end_batch();
        default:
            return kit_status(KitError::bad_parameter);
        }
    }
    KitStatus produce(PipelinePage& page, std::span<std::byte>) override
    {
        const KitStatus status = driver_->scan_page(page);
        if (status < 0)
            return status;
        // A driver may report success yet deliver no pixels; that becomes no_page here, so the
        // next filter is never handed an empty raster.
        if (page.raster.empty())
            return kit_status(KitError::no_page);
        return kit_ok;
    }

private:
    std::string name_;
    std::unique_ptr<IsisDriver> driver_;
    std::string output_path_;
};

// The pipe's last converter: gives the pages the compression the writer is to use.
class PageForm final : public Filter {
public:
    explicit PageForm(std::uint32_t compression)
        : compression_(compression)
    {
    }
    KitStatus consume(PipelinePage&& page, std::span<std::byte> work) override
    {
        if (!next)
            return kit_status(KitError::not_linked);
        // Only the tag changes, not the pixels; the encoding is left to the writer further down
        // the chain.
        page.tags[tag_compression] = compression_;
        return next->consume(std::move(page), work);
    }

private:
    std::uint32_t compression_;
};

// The form converter that a compression asks for.
const char* form_module(std::int32_t compression)
{
    switch (compression) {
    case 2:
    case 3:
    case 4:
        return "PIXISG4";
    case 6:
    case 7:
        return "PIXISJPG";
    // Values without a case of their own, such as 1, land here too, so a description always ends
    // in a form converter.
    default:
        return "PIXISPB";
    }
}

// Called from isis_auto_pipe, so a description naming these modules relies on that call having
// come first.
void register_form_modules()
{
    kit_register_module("PIXISG4", [] { return std::make_unique<PageForm>(compression_group4); });
    kit_register_module("PIXISJPG", [] { return std::make_unique<PageForm>(compression_jpeg); });
    kit_register_module("PIXISPB", [] { return std::make_unique<PageForm>(compression_packbits); });
}

std::string settings_path()
{
    return sys::windows_folder_path(isis_settings_file);
}

} // namespace

IsisDriver::~IsisDriver() = default;

void isis_register_driver(const std::string& name, IsisDriverFactory factory)
{
    // Registering a name again replaces its factory.
    isis_state().drivers[name] = std::move(factory);
}

void isis_unregister_driver(std::string_view name)
{
    const auto it = isis_state().drivers.find(name);
    if (it != isis_state().drivers.end())
        isis_state().drivers.erase(it);
}

void isis_register_family(const std::string& key, IsisDriverFamily family)
{
    isis_state().families[key] = std::move(family);
}

void isis_unregister_family(std::string_view key)
{
    const auto it = isis_state().families.find(key);
    if (it != isis_state().families.end())
        isis_state().families.erase(it);
}

std::vector<std::string> isis_driver_names()
{
    std::vector<std::string> names;
    for (const auto& [name, factory] : isis_state().drivers)
        names.push_back(name);
    for (const auto& [key, family] : isis_state().families) {
        if (!family.names)
            continue;
        // The list is a fresh temporary, so its strings can be moved out. A name already listed by
        // a single driver or an earlier family is skipped.
        for (std::string& name : family.names()) {
            if (std::find(names.begin(), names.end(), name) == names.end())
                names.push_back(std::move(name));
        }
    }
    return names;
}

// A stored name is returned without checking that it is installed, so isis_driver_load may still
// answer no_driver for it. Families are listed only when nothing is stored.
KitStatus isis_current_driver(std::string& name)
{
    name.clear();
    ini_get_string(isis_settings_section, "Driver", "", name, 260, settings_path());
    if (!name.empty())
        return kit_ok;
    const auto names = isis_driver_names();
    if (names.empty())
        return kit_status(KitError::no_driver);
    name = names.front();
    return kit_ok;
}

void isis_set_current_driver(std::string_view name)
{
    // The writer takes a zero-terminated string, which a string_view does not promise. Storing an
    // empty name brings back the fallback to the first installed driver.
    const std::string text(name);
    ini_write_string(isis_settings_section, "Driver", text.c_str(), settings_path());
}

std::string isis_module_folder()
{
    return isis_state().module_folder.empty() ? sys::windows_folder() : isis_state().module_folder;
}

void isis_set_module_folder(std::string_view folder)
{
    isis_state().module_folder = std::string(folder);
}

KitStatus isis_driver_load(std::string_view name, FilterRecord& record)
{
    // The record is overwritten without unloading what it held, so it must come in empty.
    record = FilterRecord {};
    isis_state().load_failure.clear();
    if (!kit_started())
        return kit_status(KitError::not_started);
    std::unique_ptr<IsisDriver> driver;
    // Single drivers take precedence. An empty factory, or one that returns null, lets the search
    // go on to the families.
    if (const auto it = isis_state().drivers.find(name); it != isis_state().drivers.end() && it->second)
        driver = it->second();
    // Families are tried in key order until one returns a driver; one that fails to open does not
    // end the search.
    for (auto family = isis_state().families.begin(); !driver && family != isis_state().families.end(); ++family) {
        const IsisDriverFamily& f = family->second;
        // An empty prefix would match every name, so such a family is passed over. A name shorter
        // than the prefix simply compares unequal.
        if (f.open && !f.prefix.empty() && name.substr(0, f.prefix.size()) == f.prefix)
            driver = f.open(std::string(name), isis_state().load_failure);
    }
    if (!driver)
        return kit_status(KitError::no_driver);
    return kit_adopt_filter(std::make_unique<DriverFilter>(std::string(name), std::move(driver)), record);
}

std::string isis_load_failure()
{
    return isis_state().load_failure;
}

// Only whether name is null matters; its text is not compared with the loaded driver's name.
KitStatus isis_driver_initialize(const FilterRecord& record, const char* name, KitPage* page)
{
    if (!record.instance)
        return kit_status(KitError::no_module);
    if (!name)
        return kit_set_target(record, page);
    auto* filter = dynamic_cast<DriverFilter*>(record.instance);
    if (!filter)
        return kit_status(KitError::no_driver);
    return filter->driver().initialize();
}

KitStatus isis_auto_pipe(const FilterRecord& driver, const std::int32_t* tag_list, char* text, std::size_t size)
{
    if (!text || size == 0)
        return kit_status(KitError::bad_parameter);
    // From here on every refusal leaves the caller an empty string rather than old text.
    text[0] = '\0';
    // The cast also yields null for a record with nothing loaded, so that case is answered with
    // no_driver too.
    auto* filter = dynamic_cast<DriverFilter*>(driver.instance);
    if (!filter)
        return kit_status(KitError::no_driver);
    if (!tag_list || tag_list[0] < 0 || tag_list[0] > 8)
        return kit_status(KitError::bad_parameter);
    AttributeList request;
    // Pair i sits at 1 + 2i and 2 + 2i: in {4, 1687, 1, 1688, 1, 1685, 1, 259, 4} the last pair, i
    // = 3, is read from places 7 and 8. The caller's array must hold 1 + 2 * count numbers.
    for (std::int32_t i = 0; i < tag_list[0]; ++i)
        request.set(tag_list[1 + 2 * i], tag_list[2 + 2 * i]);
    // Read before the request is rewritten below, because form_module needs the compression
    // originally asked for; a list without one counts as PackBits.
    const std::int32_t compression = request.get_or(tag_compression, static_cast<std::int32_t>(compression_packbits));
    // The fax compressions are the writer's own for bilevel pages: no converter is needed.
    if (compression == 2 || compression == static_cast<std::int32_t>(compression_group3)
        || compression == static_cast<std::int32_t>(compression_group4))
        request.set(tag_compression, static_cast<std::int32_t>(compression_packbits));
    std::string names;
    const KitStatus status = kit_converters(request, names);
    if (status < 0)
        return status;
    register_form_modules();
    names += (names.empty() ? "" : "|") + std::string(form_module(compression));
    // Equality is refused as well, to leave room for the terminating zero: "PIXISG4" has 7
    // characters and needs a size of 8.
    if (names.size() >= size)
        return kit_status(KitError::text_too_long);
    std::memcpy(text, names.c_str(), names.size() + 1);
    return kit_ok;
}

KitStatus isis_load_pipe(std::string_view description, FilterRecord& record)
{
    return kit_load_filter(description, record);
}

KitStatus isis_run_zone(const FilterRecord& driver, std::span<std::byte> work)
{
    auto* filter = dynamic_cast<DriverFilter*>(driver.instance);
    if (!filter)
        return kit_status(KitError::no_driver);
    if (!filter->next)
        return kit_status(KitError::not_linked);
    // Sent before the run, so the path is in place when the page arrives. With no path set on the
    // driver, whatever the pipe was given directly stays in force.
    if (!filter->output_path().empty()) {
        const KitStatus status = filter->next->set_text(attribute_output_path, filter->output_path());
        if (status < 0)
            return status;
    }
    return kit_run(driver, work);
}

// Loaded drivers stay with their filters, and the driver name in the settings file is untouched.
void isis_reset()
{
    isis_state().drivers.clear();
    isis_state().module_folder.clear();
}

} // namespace imaging
