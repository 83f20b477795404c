/*
 * Settings are built in layers: defaults, then environment values, then command-line options, with
 * later layers winning. Port, limits and the key file name are held as text until every option has
 * been read, and only then parsed and checked. The data roots come last and are replaced by their
 * resolved paths. The first fault ends the reading with a message in error and no settings.
 * roots_setting() joins the roots again in the form split_list() takes apart.
 */
#include "outside/dbsvr/server_settings.h"

#include "base/env_overlay.h"
#include "platform/sys/private_file.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <utility>
#include <filesystem>
#include <system_error>

namespace dbsvr {

namespace {

std::vector<std::string> split_list(const std::string& list)
{
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        // Without a further separator find gives npos, which min turns into the end of the list;
        // start then passes the end and the loop stops. Empty pieces are skipped, so "a;;b;" gives
        // "a" and "b".
        const std::size_t end = std::min(list.find(';', start), list.size());
        if (end > start)
            items.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

std::optional<std::uint16_t> port_of(const std::string& text)
{
    unsigned value = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits: "80x" stops early, "-1" and an empty text do not parse, and
    // 70000 is above the range. 0 is accepted.
    if (fault != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<int> count_of(const std::string& text)
{
    int value = 0;
    const auto [end, fault] = std::from_chars(text.data(), text.data() + text.size(), value);
    // As with the port, trailing characters are refused; 0 passes because it is a meaningful
    // limit.
    if (fault != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// The serving limits by option and environment name.
struct Limit {
    const char* option;
    const char* variable;
    // The member pointer lets one loop store any of the limits, so a new one needs only a row in
    // the table and its field.
    int ServerSettings::*field;
};
constexpr Limit limits[] = {
    {"--max-connections", "DBSVR_MAX_CONNECTIONS", &ServerSettings::max_connections},
    {"--idle-seconds", "DBSVR_IDLE_SECONDS", &ServerSettings::idle_seconds},
    {"--stall-seconds", "DBSVR_STALL_SECONDS", &ServerSettings::stall_seconds},
    {"--call-back-seconds", "DBSVR_CALL_BACK_SECONDS", &ServerSettings::call_back_seconds},
};

} // namespace

std::string roots_setting(const std::vector<std::string>& roots)
{
    std::string value;
    for (const std::string& root : roots)
        value += (value.empty() ? "" : ";") + root;
    return value;
}

std::optional<ServerSettings> read_settings(
    const std::vector<std::string>& arguments, std::string& error)
{
    ServerSettings settings;
    settings.data_roots = split_list(zun_getenv("DBSVR_DATA_ROOTS").value_or(""));
    std::string port_text = zun_getenv("DBSVR_PORT").value_or("");
    // A variable that is set but empty leaves the default in place.
    if (auto address = zun_getenv("DBSVR_ADDRESS"); address && !address->empty())
        settings.address = *address;
    if (auto plugin = zun_getenv("DBSVR_PLUGIN"); plugin && !plugin->empty())
        settings.plugin = *plugin;
    if (auto stop = zun_getenv("DBSVR_STOP_FROM"))
        settings.stop_from = split_list(*stop);
    std::string key_file = zun_getenv("DBSVR_STOP_KEY_FILE").value_or("");

    // Environment texts go in first and command-line ones are appended, so the last one stored
    // wins. Every entry is still parsed: a malformed variable is an error even when an option
    // overrides it.
    std::vector<std::pair<const Limit*, std::string>> limit_texts;
    for (const Limit& limit : limits)
        if (auto text = zun_getenv(limit.variable); text && !text->empty())
            limit_texts.emplace_back(&limit, *text);

    // Collected apart from the settings so that options replace the environment's list instead of
    // adding to it: one --root drops all the roots of DBSVR_DATA_ROOTS.
    std::vector<std::string> roots;
    std::vector<std::string> stop_from;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Every option takes a value, so a last word standing alone is refused here before its
        // name is looked at.
        if (i + 1 >= arguments.size()) {
            error = "option " + option + " needs a value";
            return std::nullopt;
        }
        const std::string& value = arguments[++i];
        if (option == "--root")
            roots.push_back(value);
        else if (option == "--port")
            port_text = value;
        else if (option == "--address")
            settings.address = value;
        else if (option == "--plugin")
            settings.plugin = value;
        else if (option == "--stop-from")
            stop_from.push_back(value);
        else if (option == "--stop-key-file")
            key_file = value;
        else if (auto limit = std::find_if(std::begin(limits), std::end(limits),
                     [&option](const Limit& l) { return option == l.option; });
                 limit != std::end(limits))
            limit_texts.emplace_back(limit, value);
        else {
            error = "unknown option " + option;
            return std::nullopt;
        }
    }
    if (!roots.empty())
        settings.data_roots = roots;
    if (!stop_from.empty())
        settings.stop_from = stop_from;
    if (!port_text.empty()) {
        const auto port = port_of(port_text);
        if (!port) {
            error = "port " + port_text + " is not a port number";
            return std::nullopt;
        }
        settings.port = *port;
    }

    for (const auto& [limit, text] : limit_texts) {
        const auto value = count_of(text);
        if (!value) {
            // Adding 2 skips the leading dashes, giving for instance "max-connections abc is not a
            // number of 0 or more".
            error = std::string(limit->option + 2) + " " + text + " is not a number of 0 or more";
            return std::nullopt;
        }
        settings.*(limit->field) = *value;
    }

    if (!key_file.empty()) {
        // The key never travels in a setting; only the server's own user may read its file.
        const sys::PrivateFileText key = sys::read_private_file(key_file);
        std::string text = key.text;
        // Line ends at the end of the file are not part of the key: "open sesame\n" gives "open
        // sesame", with the inner space kept.
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // An empty key is refused because an empty stop_key already means that no key file was
        // named.
        if (!key.refusal.empty() || text.empty()) {
            error = "stop key file " + key_file + " cannot be used: "
                + (key.refusal.empty() ? std::string("it is empty") : key.refusal);
            return std::nullopt;
        }
        settings.stop_key = std::move(text);
    }

    if (settings.data_roots.empty()) {
        error = "no data root: give --root <folder> or set DBSVR_DATA_ROOTS";
        return std::nullopt;
    }
    for (std::string& root : settings.data_roots) {
        std::error_code fault;
        // canonical needs an existing path and resolves links, ".." and relative parts, so what is
        // kept names the real folder.
        const auto folder = std::filesystem::canonical(root, fault);
        if (fault || !std::filesystem::is_directory(folder, fault)) {
            // fault is clear when the path exists but is something other than a folder, hence the
            // separate text.
            error = "data root " + root
                + " cannot be used: " + (fault ? fault.message() : std::string("not a folder"));
            return std::nullopt;
        }
        root = folder.string();
    }
    return settings;
}

} // namespace dbsvr
