// A host's devices and their options. Devices of a class (F fax, I search, O optical,
// P printer, R recognition, S scanner) are the host's RESOURCE_<class> setup rows, keyed
// "host!device"; the scanner class also offers the virtual scanner. Options are kept per
// user, class, device and option name over the defaults and choices of the host's settings
// file; a class may also hold one whole option text, set and read without an option name.
// Users may keep a default device per class. Kept in a file (keep_in), the values, whole
// texts and user defaults are written there as they change, each change on disk before the
// call that made it returns, and read back at the next start.
#pragma once

#include "base/ini_document.h"
#include "outside/kelsvr/server/host_tables.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kelsvr {

inline constexpr std::string_view virtual_scanner_name = "ZUN Virtual Scanner";

struct Device {
    char device_class = 0;
    std::string name; // "host!device"
    std::string type;
    std::string description;
};

// What a change of the stored options came to.
enum class OptionChange {
    stored,
    unknown_option, // nothing changed
    not_written, // the file could not be written; nothing changed
};

struct OptionChoice {
    std::string value;
    int number = 0; // 1-based
};

class DeviceOptions {
public:
    DeviceOptions(const IniDocument& settings, std::string host_name);

    // The devices of a class in key order; the virtual scanner last for class S.
    std::vector<Device> devices(HostTables& tables, char device_class) const;
    // The device named so in the class; nullopt when the host has none.
    std::optional<Device> find_device(
        HostTables& tables, char device_class, std::string_view name) const;

    // True when the settings give the option of the class a default.
    bool known(char device_class, std::string_view name) const;
    std::optional<std::string> default_value(char device_class, std::string_view name) const;
    std::vector<OptionChoice> choices(char device_class, std::string_view name) const;

    // The user's value of the option on the device, else its default; nullopt for an option
    // the host does not know. Without a name, the class's whole option text (empty when
    // none was stored).
    std::optional<std::string> value(std::string_view user, char device_class,
        std::string_view device, std::optional<std::string_view> name) const;
    // Stores the user's value. Without a name the text becomes the class's whole option
    // text, and an empty text also resets every option of the class on that device to its
    // default.
    OptionChange set_value(std::string_view user, char device_class, std::string_view device,
        std::optional<std::string_view> name, std::string_view text);

    // Everything the user set for the class on the device, as one text that apply_settings
    // takes back (on this host or another one).
    std::string settings_text(
        std::string_view user, char device_class, std::string_view device) const;
    // Lines of unknown options are passed over; the rest is written at once (not_written:
    // nothing changed).
    OptionChange apply_settings(
        std::string_view user, char device_class, std::string_view device, std::string_view text);

    // Reads what the file holds (a missing file holds nothing) and writes every later change
    // to it; false when the file exists but cannot be read.
    bool keep_in(std::string path);

    std::optional<std::string> user_default(std::string_view user, char device_class) const;
    // An empty name removes the user's default.
    OptionChange set_user_default(std::string_view user, char device_class, std::string_view device);

private:
    // Changes the values in memory; false for an unknown option.
    bool change(std::string_view user, char device_class, std::string_view device,
        std::optional<std::string_view> name, std::string_view text);
    // Writes every value; false when the file could not be written.
    bool save() const;
    // Saves, or puts the values kept before the change back when that fails.
    struct Kept;
    OptionChange commit(Kept before);

    using OptionKey = std::tuple<std::string, char, std::string, std::string>;

    const IniDocument& settings_;
    std::string host_name_;
    std::map<OptionKey, std::string> values_;
    std::map<std::tuple<std::string, char, std::string>, std::string> whole_texts_;
    std::map<std::tuple<std::string, char>, std::string> user_defaults_;
    std::string path_;
};

} // namespace kelsvr
