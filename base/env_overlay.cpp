/*
 * Layers a private list of "NAME=value" entries over the process environment and translates
 * between paths and variable references. Lookups try the overlay first and then the process, while
 * zun_putenv changes the overlay alone. One function shortens a path by putting a variable in
 * place of its beginning, and fill_env_vars does the reverse. Values may hold an instance
 * placeholder, which is replaced by a word picked from a blank-separated list by instance number.
 * The overlay and that number live in one static object shared by these functions.
 */
#include "base/env_overlay.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

// POSIX leaves this declaration to the program. The array ends with a null pointer.
extern char** environ;

namespace {

constexpr std::string_view instance_placeholder = "$KELINSTANCE_BASE";
constexpr std::size_t path_area = 1024;      // str2env and instance2path work areas
constexpr std::size_t max_entry_length = 10239;
constexpr std::size_t max_chosen_name = 255;
constexpr std::size_t max_reference_name = 63;

struct EnvOverlayState {
    std::vector<std::string> entries;
    // A negative number makes instance2path return nullopt, so placeholders stay as they are until
    // an instance is set.
    int instance = -1;
};

EnvOverlayState& env_overlay_state()
{
    static EnvOverlayState overlay;
    return overlay;
}

bool entry_has_name(std::string_view entry, std::string_view name)
{
    // The size check makes sure there is a character after the name, and the '=' keeps "PATH" from
    // matching "PATHX=1".
    return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0
        && entry[name.size()] == '=';
}

// Every overlay entry, then every process entry, in their order.
std::vector<std::string> all_entries()
{
    std::vector<std::string> result = env_overlay_state().entries;
    for (char** entry = environ; entry && *entry; ++entry)
        result.emplace_back(*entry);
    return result;
}

bool is_name_char(char c)
{
    // isalnum is undefined for negative values other than EOF, so a char above 127 must be cast
    // first.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

std::string replace_first(std::string_view text, std::string_view pattern, std::string_view by)
{
    const auto at = text.find(pattern);
    if (at == std::string_view::npos)
        return std::string(text);
    std::string result(text.substr(0, at));
    result += by;
    result += text.substr(at + pattern.size());
    return result;
}

} // namespace

std::optional<std::string> zun_getenv(std::string_view name)
{
    // An overlay entry with an empty value, such as "A=", counts as set and hides the process
    // variable.
    for (const auto& entry : env_overlay_state().entries) {
        if (entry_has_name(entry, name))
            return entry.substr(name.size() + 1);
    }
    const std::string key(name);
    if (const char* value = std::getenv(key.c_str()))
        return std::string(value);
    return std::nullopt;
}

int zun_putenv(std::string_view entry)
{
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos)
        return -1;
    const auto name = entry.substr(0, equals);
    for (auto& existing : env_overlay_state().entries) {
        if (entry_has_name(existing, name)) {
            existing = entry;
            return 0;
        }
    }
    env_overlay_state().entries.emplace_back(entry);
    return 0;
}

// Process variables hidden by overlay entries show again. The instance number is kept;
// env_overlay_reset clears that too.
int zun_clearenv()
{
    env_overlay_state().entries.clear();
    return 0;
}

void env_overlay_reset()
{
    env_overlay_state() = EnvOverlayState{};
}

// Replaces the longest matching value at the start of path by its variable: with KELHOME=/opt/kel,
// "/opt/kel/bin" becomes "$KELHOME/bin". In mode 0 the value must end at a slash or backslash, in
// other modes at a '.'; a value equal to the whole path fits in both. Without a match the path
// keeps its text, cut to 1023 characters.
void str2env(std::string& path, int mode)
{
    if (path.size() >= path_area)
        path.resize(path_area - 1);
    std::size_t best = 0;
    std::string chosen;
    for (const auto& entry : all_entries()) {
        if (entry.size() > max_entry_length)
            continue;
        const auto equals = entry.find('=');
        const std::string_view name = std::string_view(entry).substr(0, equals);
        const std::string_view value = equals == std::string::npos
            ? std::string_view()
            : std::string_view(entry).substr(equals + 1);
        // These two follow the current directory, so a reference to them would soon mean another
        // path.
        if (name == "PWD" || name == "OLDPWD")
            continue;
        const std::size_t length = value.size();
        if (length < best)
            continue;
        // On equal length the first entry found stays, unless the newcomer's name starts with
        // "KEL"; among several of those the last wins.
        if (length == best && name.substr(0, 3) != "KEL")
            continue;
        if (value == path) {
            chosen = name;
            best = length;
            continue;
        }
        // Values of one character, such as "/", would fit nearly any path, so they count only as
        // an exact match above. The size test makes path[length] below a real character.
        if (length <= 1 || path.compare(0, length, value) != 0 || path.size() <= length)
            continue;
        const char next = path[length];
        if (mode != 0) {
            if (next == '.') {
                chosen = name;
                best = length;
            }
            continue;
        }
        if (next == '/' || next == '\\') {
            chosen = name;
            // A single trailing separator is taken along, so "/opt/kel/" becomes "$KELHOME"
            // without the slash.
            best = length + 1 == path.size() ? length + 1 : length;
        }
    }
    if (best == 0)
        return;
    if (chosen.size() > max_chosen_name)
        chosen.resize(max_chosen_name);
    std::string result = "$" + chosen + path.substr(best);
    if (result.size() >= path_area)
        result.resize(path_area - 1);
    path = std::move(result);
}

// Gives word n, counted from 0; a number past the end gives the last word, so 5 in "/a /b" yields
// "/b". Each blank separates, so two in a row enclose an empty word.
std::optional<std::string> instance2path(int n, std::string_view list)
{
    if (n < 0 || list.empty())
        return std::nullopt;
    std::size_t at = 0;
    for (int step = 0; step < n; ++step) {
        const auto blank = list.find(' ', at);
        if (blank == std::string_view::npos)
            break;
        at = blank + 1;
    }
    std::string_view rest = list.substr(at);
    if (rest.size() >= path_area)
        rest = rest.substr(0, path_area - 1);
    return std::string(rest.substr(0, rest.find(' ')));
}

void instance2env(int n, std::string_view list, std::string_view pattern)
{
    const auto word = instance2path(n, list);
    if (!word || pattern.empty())
        return;
    for (auto& entry : env_overlay_state().entries) {
        if (entry.find(pattern) != std::string::npos)
            entry = replace_first(entry, pattern, *word);
    }
    // The entries are copied first because setenv may move or change environ during the walk.
    std::vector<std::string> process_entries;
    for (char** entry = environ; entry && *entry; ++entry)
        process_entries.emplace_back(*entry);
    for (const auto& entry : process_entries) {
        if (entry.find(pattern) == std::string::npos)
            continue;
        const std::string replaced = replace_first(entry, pattern, *word);
        const auto equals = replaced.find('=');
        // setenv refuses an empty name, and an entry without '=' has no value to set.
        if (equals == std::string::npos || equals == 0)
            continue;
        setenv(replaced.substr(0, equals).c_str(), replaced.c_str() + equals + 1, 1);
    }
}

// Expands "$NAME" in a single pass, so a '$' inside an inserted value is not expanded again. An
// unknown name vanishes: "$NOPE/x" gives "/x". With instance 1, INSTANCE2BASE "/a /b" and KELLOG
// "$KELINSTANCE_BASE/log", the text "$KELLOG/x" gives "/b/log/x".
std::string fill_env_vars(std::string_view text, int size)
{
    if (size <= 0)
        return std::string(text);
    // One place of size is kept for a terminator, as in a C buffer, so size 1 gives an empty
    // string.
    const std::size_t limit = static_cast<std::size_t>(size) - 1;
    std::string out;
    auto emit = [&](std::string_view piece) {
        // No step takes out past limit, so the subtraction cannot wrap.
        out.append(piece.substr(0, limit - out.size()));
    };
    std::size_t at = 0;
    while (at < text.size() && out.size() < limit) {
        if (text[at] != '$') {
            out.push_back(text[at++]);
            continue;
        }
        ++at;
        const std::size_t start = at;
        // A name ends after 63 characters; what follows is copied as plain text.
        while (at < text.size() && at - start < max_reference_name && is_name_char(text[at]))
            ++at;
        const std::string_view name = text.substr(start, at - start);
        if (auto value = zun_getenv(name)) {
            std::optional<std::string> base;
            if (value->find(instance_placeholder) != std::string::npos) {
                if (auto list = zun_getenv("INSTANCE2BASE"))
                    base = instance2path(env_overlay_state().instance, *list);
            }
            emit(base ? replace_first(*value, instance_placeholder, *base) : *value);
        }
        // The character that ended the name is copied as it stands, even another '$'.
        if (at < text.size() && out.size() < limit)
            out.push_back(text[at++]);
    }
    return out;
}

int fill_env_vars_set_instance(int n)
{
    env_overlay_state().instance = n;
    return n;
}

// Like fgets, it reads at most size - 1 characters and leaves the rest of a longer line for the
// next call. A blank line gives an empty string, while the end of the stream gives nullopt. With
// size 1 or less nothing is read and the result is an empty string.
std::optional<std::string> zun_fgets(int size, std::FILE* stream)
{
    if (!stream)
        return std::nullopt;
    std::string line;
    if (size > 1) {
        line.resize(static_cast<std::size_t>(size));
        if (!std::fgets(line.data(), size, stream))
            return std::nullopt;
        // Drops the unused part of the buffer behind the terminator that fgets wrote.
        line.resize(std::strlen(line.c_str()));
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}
