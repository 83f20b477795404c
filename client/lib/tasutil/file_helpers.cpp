/*
 * Moves whole texts between strings and files and finds help files along a folder list. The
 * description functions report failures as error words through KelErr, while the load, save and
 * help functions answer with nullopt or 0. Files are opened in binary mode, so line ends pass
 * through unchanged.
 */
#include "client/lib/tasutil/file_helpers.h"

#include "base/env_overlay.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

constexpr const char* file_helpers_source = "desc";
constexpr std::size_t help_path_limit = 511;

bool regular_file(const std::string& path)
{
    // The error_code overload makes a missing or unreachable path count as false instead of
    // throwing.
    std::error_code error;
    return fs::is_regular_file(path, error);
}

std::optional<std::string> read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return std::nullopt;
    return text;
}

} // namespace

ErrorWord IuDescToFile(const char* text, const char* path)
{
    std::ofstream out(path ? path : "", std::ios::binary | std::ios::trunc);
    if (!out)
        return KelErr(file_helpers_source, 34, path ? path : "", 3);
    if (text && *text)
        out << text;
    return 0;
}

ErrorWord IuFileToDesc(std::optional<std::string>& text, const char* path)
{
    text.reset();
    const std::string name = path ? path : "";
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return KelErr(file_helpers_source, 74, name, 3);
    // A name that opens but cannot be read (a folder) is a read error: the stream buffer
    // reports it by throwing.
    std::string read;
    try {
        read.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
        return KelErr(file_helpers_source, 81, {}, 82);
    }
    if (in.bad())
        return KelErr(file_helpers_source, 81, {}, 82);
    // An empty file leaves text as nullopt but still returns 0, so callers must tell it from a
    // failure by the error word.
    if (!read.empty())
        text = std::move(read);
    return 0;
}

std::optional<std::string> IuLoadFile(const char* path)
{
    // The check comes before the read because a folder can open as a stream and then throw when
    // read. An empty regular file gives an empty string, not nullopt.
    if (!path || !regular_file(path))
        return std::nullopt;
    return read_whole(path);
}

int IuSaveFile(const char* path, const char* text)
{
    if (!path || !text)
        return 0;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return 0;
    out << text;
    // Flushing here makes a write that fails late, as on a full disk, count in the result.
    return out.flush() ? 1 : 0;
}

std::optional<std::string> IuGetHelpFile(const char* name)
{
    if (!name || !*name)
        return std::nullopt;
    const std::string wanted = name;
    if (wanted.front() == '/')
        return regular_file(wanted) ? std::optional<std::string>(wanted) : std::nullopt;
    std::string folders = zun_getenv("HELPDIR").value_or("");
    folders.resize(std::min(folders.size(), help_path_limit));
    std::size_t at = 0;
    while (at <= folders.size()) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string candidate = folders.substr(at, end - at) + "/" + wanted;
        // An empty folder between two colons is skipped; otherwise its candidate would be "/" plus
        // the name, in the root folder.
        if (end > at && regular_file(candidate))
            return candidate;
        at = end + 1;
    }
    return std::nullopt;
}
