/*
 * Holds key and value texts in a map and rewrites the whole file on each change, one escaped pair
 * per line with a tab between. load has to run before the first set, or the file would be replaced
 * by the new entries alone. Cabinet passwords are stored on top of this as a single value,
 * "key|form".
 */
#include "outside/kelsvr/server/private_store.h"

#include "platform/sys/atomic_file.h"

#include <cerrno>
#include <sstream>

namespace kelsvr {

namespace {

// Keys and values are kept one pair a line; a backslash, a line feed and a tab are escaped.
std::string escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
        // The backslash itself must be escaped, or a text holding a backslash followed by n would
        // come back as a line feed.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else
            out.push_back(c);
    }
    return out;
}

std::string unescaped(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the end of the text has nothing to escape and is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out.push_back(text[i]);
            continue;
        }
        const char next = text[++i];
        out.push_back(next == 'n' ? '\n' : next == 't' ? '\t' : next);
    }
    return out;
}

std::string cabinet_key(std::string_view cabinet, int number)
{
    return "cabinet:" + std::string(cabinet) + ":" + std::to_string(number);
}

} // namespace

PrivateStore::PrivateStore(std::string path)
    : path_(std::move(path))
{
}

bool PrivateStore::load()
{
    values_.clear();
    const std::optional<std::string> text = sys::read_file_no_follow(path_);
    if (!text)
        return errno == ENOENT;
    std::istringstream in(*text);
    std::string line;
    while (std::getline(in, line)) {
        // Tabs inside keys are escaped, so the first raw tab is the separator; a line without one
        // is skipped.
        const std::size_t tab = line.find('\t');
        if (tab != std::string::npos)
            values_[unescaped(line.substr(0, tab))] = unescaped(line.substr(tab + 1));
    }
    return true;
}

std::optional<std::string> PrivateStore::get(std::string_view key) const
{
    auto found = values_.find(key);
    if (found == values_.end())
        return std::nullopt;
    return found->second;
}

bool PrivateStore::set(std::string_view key, std::string_view value)
{
    return set({{std::string(key), std::string(value)}});
}

// The whole store goes to a new private file that then replaces the old one; the change is on
// disk when this returns.
bool PrivateStore::set(const std::vector<std::pair<std::string, std::string>>& changes)
{
    auto changed = values_;
    // Changes apply in order, so the last one wins when a key occurs twice. Working on a copy
    // leaves values_ untouched if the write fails.
    for (const auto& [key, value] : changes) {
        if (value.empty())
            changed.erase(key);
        else
            changed[key] = value;
    }
    std::ostringstream text;
    for (const auto& [k, v] : changed)
        text << escaped(k) << '\t' << escaped(v) << '\n';
    if (!sys::write_file_atomically(
            path_, text.str(), sys::ExistingFile::replace, sys::FileRole::private_store))
        return false;
    values_ = std::move(changed);
    return true;
}

std::optional<CabinetPassword> cabinet_password(
    const PrivateStore& store, std::string_view cabinet, int number)
{
    const std::optional<std::string> kept = store.get(cabinet_key(cabinet, number));
    if (!kept)
        return std::nullopt;
    // The split is at the first bar, so the form may contain bars but the key may not, which is
    // why set_cabinet_password refuses such a key.
    const std::size_t bar = kept->find('|');
    if (bar == std::string::npos)
        return std::nullopt;
    return CabinetPassword {kept->substr(0, bar), kept->substr(bar + 1)};
}

bool set_cabinet_password(
    PrivateStore& store, std::string_view cabinet, int number, const CabinetPassword& password)
{
    if (password.key.find('|') != std::string::npos)
        return false;
    // An empty form becomes an empty value, which makes the store remove the entry instead of
    // keeping a key without a password.
    return store.set(cabinet_key(cabinet, number),
        password.form.empty() ? std::string() : password.key + "|" + password.form);
}

} // namespace kelsvr
