#include "outside/kelsvr/server/private_store.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <system_error>

namespace kelsvr {

namespace {

// Keys and values are kept one pair a line; a backslash, a line feed and a tab are escaped.
std::string escaped(std::string_view text)
{
    std::string out;
    for (char c : text) {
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
    std::error_code ec;
    if (!std::filesystem::exists(path_, ec))
        return true;
    std::ifstream in(path_, std::ios::binary);
    if (!in)
        return false;
    std::string line;
    while (std::getline(in, line)) {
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

// The whole store goes to a new file, made private before anything is written into it, that
// then replaces the old one.
bool PrivateStore::set(std::string_view key, std::string_view value)
{
    auto changed = values_;
    if (value.empty())
        changed.erase(std::string(key));
    else
        changed[std::string(key)] = std::string(value);
    std::ostringstream text;
    for (const auto& [k, v] : changed)
        text << escaped(k) << '\t' << escaped(v) << '\n';
    const std::string fresh = path_ + ".new";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        if (!out)
            return false;
        ::chmod(fresh.c_str(), 0600);
        out << text.str();
        if (!out.flush())
            return false;
    }
    std::error_code ec;
    std::filesystem::rename(fresh, path_, ec);
    if (ec)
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
    return store.set(cabinet_key(cabinet, number),
        password.form.empty() ? std::string() : password.key + "|" + password.form);
}

} // namespace kelsvr
