/*
 * Answers questions about a host's devices and keeps what users set for them. Devices are built
 * from the setup rows on each call, while option values are looked up in the in-memory maps first
 * and then in the settings. Every public change copies the three maps, alters the live ones and
 * ends in commit(), which saves them or puts the copies back. save() and keep_in() share one line
 * format, so a change to either needs the same change in the other. Until keep_in() has supplied a
 * path, changes live in memory only.
 */
#include "outside/kelsvr/server/device_options.h"

#include "platform/sys/atomic_file.h"

#include <cerrno>
#include <sstream>

namespace kelsvr {

namespace {

// Builds the section name in the settings: kind "Options" and class 'P' give "Options P".
std::string section(std::string_view kind, char device_class)
{
    return std::string(kind) + " " + std::string(1, device_class);
}

// One entry a line; a backslash, a line feed and '=' in names and values are escaped so
// that any text comes back as it went.
std::string escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '=')
            out += "\\e";
        else
            out.push_back(c);
    }
    return out;
}

// Reverses escaped(): "a\eb" becomes "a=b". A backslash before any other character yields that
// character, which is how a doubled backslash becomes one; a lone backslash at the end is kept.
std::string unescaped(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        // Stepping past the escaped character keeps the second backslash of a pair from starting
        // an escape of its own.
        const char next = text[++i];
        out.push_back(next == 'n' ? '\n' : next == 'e' ? '=' : next);
    }
    return out;
}

} // namespace

// The settings are held by reference, so the document must outlive this object.
DeviceOptions::DeviceOptions(const IniDocument& settings, std::string host_name)
    : settings_(settings)
    , host_name_(std::move(host_name))
{
}

std::vector<Device> DeviceOptions::devices(HostTables& tables, char device_class) const
{
    std::vector<Device> found;
    for (const abva_t& row : tables.setup_rows("RESOURCE_" + std::string(1, device_class))) {
        Device device;
        device.device_class = device_class;
        device.name = std::string(row.abva_key.view());
        device.description = std::string(row.abva_value.view());
        device.type = std::string(row.abva_value2.view());
        found.push_back(std::move(device));
    }
    // Added after the setup rows, so that a caller taking the first device, as choose_device does,
    // gets a real scanner when the host has one. Its type stays empty.
    if (device_class == 'S') {
        Device scanner;
        scanner.device_class = 'S';
        scanner.name = host_name_ + "!" + std::string(virtual_scanner_name);
        scanner.description = std::string(virtual_scanner_name);
        found.push_back(std::move(scanner));
    }
    return found;
}

std::optional<Device> DeviceOptions::find_device(
    HostTables& tables, char device_class, std::string_view name) const
{
    for (Device& device : devices(tables, device_class))
        if (device.name == name)
            return std::move(device);
    return std::nullopt;
}

// Only an entry in the Options section makes an option known; one in Choices alone does not.
bool DeviceOptions::known(char device_class, std::string_view name) const
{
    return settings_.value(section("Options", device_class), name).has_value();
}

std::optional<std::string> DeviceOptions::default_value(
    char device_class, std::string_view name) const
{
    std::optional<std::string_view> value = settings_.value(section("Options", device_class), name);
    if (!value)
        return std::nullopt;
    return std::string(*value);
}

std::vector<OptionChoice> DeviceOptions::choices(char device_class, std::string_view name) const
{
    std::vector<OptionChoice> found;
    std::optional<std::string_view> list = settings_.value(section("Choices", device_class), name);
    if (!list)
        return found;
    std::string_view rest = *list;
    int number = 0;
    // Splits at each bar and trims spaces: "300 | 600|" gives "300" as 1 and "600" as 2. A bar at
    // the end adds no item, but an empty item between two bars is kept and takes a number.
    while (!rest.empty()) {
        const std::size_t bar = rest.find('|');
        std::string_view item = rest.substr(0, bar);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        found.push_back({std::string(item), ++number});
        if (bar == std::string_view::npos)
            break;
        rest.remove_prefix(bar + 1);
    }
    return found;
}

std::optional<std::string> DeviceOptions::value(std::string_view user, char device_class,
    std::string_view device, std::optional<std::string_view> name) const
{
    if (!name) {
        auto found = whole_texts_.find({std::string(user), device_class, std::string(device)});
        // An empty string, not nullopt, because callers report nullopt as an unknown option.
        return found != whole_texts_.end() ? found->second : std::string();
    }
    // Checked before the stored values, so a value kept for an option that the settings no longer
    // list is not returned.
    if (!known(device_class, *name))
        return std::nullopt;
    auto found
        = values_.find({std::string(user), device_class, std::string(device), std::string(*name)});
    if (found != values_.end())
        return found->second;
    return default_value(device_class, *name);
}

// The values as they were before a change.
struct DeviceOptions::Kept {
    std::map<OptionKey, std::string> values;
    std::map<std::tuple<std::string, char, std::string>, std::string> whole_texts;
    std::map<std::tuple<std::string, char>, std::string> user_defaults;
};

// The change must already be in the live maps, since save() writes from them. When the save fails,
// the copies replace all three maps, so no caller sees a value that was reported as not written.
OptionChange DeviceOptions::commit(Kept before)
{
    if (save())
        return OptionChange::stored;
    values_ = std::move(before.values);
    whole_texts_ = std::move(before.whole_texts);
    user_defaults_ = std::move(before.user_defaults);
    return OptionChange::not_written;
}

// Alters memory only; the caller must have taken its Kept copy before and must call commit()
// afterwards. The whole text is stored without asking known(), as it belongs to no option.
bool DeviceOptions::change(std::string_view user, char device_class, std::string_view device,
    std::optional<std::string_view> name, std::string_view text)
{
    if (!name) {
        whole_texts_[{std::string(user), device_class, std::string(device)}] = std::string(text);
        if (text.empty()) {
            // Removing the entries is what resets the options, because value() then falls through
            // to the defaults. The empty whole text itself stays in its map.
            std::erase_if(values_, [&](const auto& entry) {
                const auto& [key_user, key_class, key_device, key_name] = entry.first;
                return key_user == user && key_class == device_class && key_device == device;
            });
        }
        return true;
    }
    if (!known(device_class, *name))
        return false;
    values_[{std::string(user), device_class, std::string(device), std::string(*name)}]
        = std::string(text);
    return true;
}

OptionChange DeviceOptions::set_value(std::string_view user, char device_class,
    std::string_view device, std::optional<std::string_view> name, std::string_view text)
{
    Kept before {values_, whole_texts_, user_defaults_};
    // A refused change has touched no map, so the copy can simply be dropped without a save.
    if (!change(user, device_class, device, name, text))
        return OptionChange::unknown_option;
    return commit(std::move(before));
}

std::string DeviceOptions::settings_text(
    std::string_view user, char device_class, std::string_view device) const
{
    std::string text;
    // The whole text has an empty name and must come first. When it is empty, apply_settings
    // clears the device's options on reaching it, which would wipe any named values applied before
    // it.
    auto whole = whole_texts_.find({std::string(user), device_class, std::string(device)});
    if (whole != whole_texts_.end())
        text += "=" + escaped(whole->second) + "\n";
    for (const auto& [key, value] : values_) {
        const auto& [key_user, key_class, key_device, key_name] = key;
        if (key_user == user && key_class == device_class && key_device == device)
            text += escaped(key_name) + "=" + escaped(value) + "\n";
    }
    return text;
}

OptionChange DeviceOptions::apply_settings(
    std::string_view user, char device_class, std::string_view device, std::string_view text)
{
    // One copy covers all the lines and one commit follows them, so a failed save undoes the
    // entire text. Options that the text does not name keep their values, unless an empty whole
    // text resets them.
    Kept before {values_, whole_texts_, user_defaults_};
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Names are escaped, so the first '=' is always the separator: "a\eb=c" sets option "a=b"
        // to "c".
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const std::string name = unescaped(line.substr(0, equals));
        const std::string value = unescaped(line.substr(equals + 1));
        // The result of change() is ignored on purpose of the format: a text from another host may
        // name options this one lacks, and the remaining lines still apply.
        if (name.empty())
            change(user, device_class, device, std::nullopt, value);
        else
            change(user, device_class, device, name, value);
    }
    return commit(std::move(before));
}

std::optional<std::string> DeviceOptions::user_default(
    std::string_view user, char device_class) const
{
    auto found = user_defaults_.find({std::string(user), device_class});
    if (found == user_defaults_.end())
        return std::nullopt;
    return found->second;
}

OptionChange DeviceOptions::set_user_default(
    std::string_view user, char device_class, std::string_view device)
{
    Kept before {values_, whole_texts_, user_defaults_};
    // Erasing a default that was never set does nothing, and the save still follows. The name is
    // not compared with the host's devices here; the request handler does that first.
    if (device.empty())
        user_defaults_.erase({std::string(user), device_class});
    else
        user_defaults_[{std::string(user), device_class}] = std::string(device);
    return commit(std::move(before));
}

namespace {

// The fields of a kept line, split at the '=' that escaped() never leaves in a field.
std::vector<std::string> kept_fields(std::string_view line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        // Splitting comes before unescaping, or an '=' inside a value would divide it. The last
        // field is added even when empty, so "W=ann=P=h!lp=" still gives the five fields that
        // keep_in() asks for.
        const std::size_t end = line.find('=', start);
        fields.push_back(unescaped(line.substr(start, end - start)));
        if (end == std::string_view::npos)
            return fields;
        start = end + 1;
    }
}

} // namespace

bool DeviceOptions::keep_in(std::string path)
{
    path_ = std::move(path);
    const std::optional<std::string> text = sys::read_file_no_follow(path_);
    // A missing file is the normal first start and counts as success. errno has to be read before
    // another call can change it.
    if (!text)
        return errno == ENOENT;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        const std::vector<std::string> f = kept_fields(line);
        // Guards the indexing below: the class must be exactly one character, and the shortest
        // kind of line, D, has four fields.
        if (f.size() < 4 || f[2].size() != 1)
            continue;
        const char device_class = f[2][0];
        if (f[0] == "O" && f.size() == 6)
            values_[{f[1], device_class, f[3], f[4]}] = f[5];
        else if (f[0] == "W" && f.size() == 5)
            whole_texts_[{f[1], device_class, f[3]}] = f[4];
        else if (f[0] == "D")
            user_defaults_[{f[1], device_class}] = f[3];
    }
    return true;
}

// Writes everything to a new private file that then replaces the kept one, so that a stop or
// a power loss midway leaves the old file whole.
bool DeviceOptions::save() const
{
    // Without a path there is nothing to write, and commit() reports the change as stored.
    if (path_.empty())
        return true;
    std::ostringstream out;
    // The '=' goes before each field, so the kind letter is field 0 on reading. The order of the
    // calls below fixes the indexes in keep_in(): user 1, class 2, device 3, then name and value
    // or the whole text.
    auto field = [&](std::string_view text) { out << '=' << escaped(text); };
    for (const auto& [key, value] : values_) {
        const auto& [user, device_class, device, name] = key;
        out << 'O';
        field(user);
        field(std::string(1, device_class));
        field(device);
        field(name);
        field(value);
        out << '\n';
    }
    for (const auto& [key, text] : whole_texts_) {
        const auto& [user, device_class, device] = key;
        out << 'W';
        field(user);
        field(std::string(1, device_class));
        field(device);
        field(text);
        out << '\n';
    }
    for (const auto& [key, device] : user_defaults_) {
        const auto& [user, device_class] = key;
        out << 'D';
        field(user);
        field(std::string(1, device_class));
        field(device);
        out << '\n';
    }
    return sys::write_file_atomically(
        path_, out.str(), sys::ExistingFile::replace, sys::FileRole::private_store);
}

} // namespace kelsvr
