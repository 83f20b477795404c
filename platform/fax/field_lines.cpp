/*
 * Splits and joins the records of the list files and moves those files between disk and memory.
 * Readers keep a missing file, which counts as an empty list, apart from one that cannot be read,
 * so that a caller does not rewrite a list it failed to load. Writers first try to make the parent
 * folder and then either replace the whole file or add one line. Nothing here takes a lock, so a
 * caller holds the guarding mutex across its whole read, change and write.
 */
#include "platform/fax/field_lines.h"

#include "platform/sys/atomic_file.h"

#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fax {

void split_fields(std::string_view line, std::span<std::string> fields)
{
    // A start beyond line.size() means the line is used up, while a start equal to it is an empty
    // field after a closing ':'. Split into three, "14:a" gives "14", "a" and "", and "14:a:b:c"
    // gives "14", "a" and "b:c".
    std::size_t start = 0;
    for (std::size_t index = 0; index < fields.size(); ++index) {
        if (start > line.size()) {
            fields[index].clear();
            continue;
        }
        const bool last = index + 1 == fields.size();
        const std::size_t colon = last ? std::string_view::npos : line.find(':', start);
        const std::size_t stop = colon == std::string_view::npos ? line.size() : colon;
        fields[index] = std::string(line.substr(start, stop - start));
        start = stop + 1;
    }
}

std::string join_fields(std::span<const std::string> fields)
{
    std::string text;
    for (std::size_t index = 0; index < fields.size(); ++index) {
        if (index)
            text.push_back(':');
        text += fields[index];
    }
    return text;
}

int field_number(std::string_view text, int fallback)
{
    // std::from_chars takes a '-' but no '+', so the plus is removed first. The whole text must be
    // used up: "12a", a lone "+" and a value too large for int give the fallback.
    if (!text.empty() && text.front() == '+')
        text.remove_prefix(1);
    int value = 0;
    const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || stop != text.data() + text.size())
        return fallback;
    return value;
}

std::optional<std::vector<std::string>> read_lines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // The stream does not tell why it failed to open, so stat separates a missing file from an
        // unreadable one.
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 && errno == ENOENT)
            return lines;
        return std::nullopt;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    if (in.bad())
        return std::nullopt;
    return lines;
}

bool write_lines(const std::string& path, const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text.push_back('\n');
    }
    // A failure to make the folder is not reported by itself; the result is that of the write.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    return sys::write_file_atomically(path, text, sys::ExistingFile::replace);
}

std::optional<std::string> read_list(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 && errno == ENOENT)
            return std::string();
        return std::nullopt;
    }
    std::string text;
    in.seekg(0, std::ios::end);
    const auto size = in.tellg();
    in.seekg(0, std::ios::beg);
    if (size > 0)
        text.resize(static_cast<std::size_t>(size));
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A read shorter than the measured size counts as a failure, so a caller does not take part of
    // a list for the whole.
    if (in.bad() || in.gcount() != static_cast<std::streamsize>(text.size()))
        return std::nullopt;
    return text;
}

bool write_list(const std::string& path, std::string_view text)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    return sys::write_file_atomically(path, text, sys::ExistingFile::replace);
}

bool append_line(const std::string& path, std::string_view line)
{
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ignored);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    std::string text(line);
    text.push_back('\n');
    const char* at = text.data();
    std::size_t left = text.size();
    bool written = true;
    // write may take fewer bytes than asked, so the loop goes on from where it stopped, and a call
    // interrupted by a signal is repeated.
    while (left > 0) {
        const ssize_t count = ::write(fd, at, left);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            written = false;
            break;
        }
        at += count;
        left -= static_cast<std::size_t>(count);
    }
    // close comes first in the condition so that the descriptor is released even after a failed
    // write.
    return ::close(fd) == 0 && written;
}

std::optional<std::size_t> find_line(const std::vector<std::string>& lines, int id)
{
    // The id is compared as text up to the first ':', so 14 matches neither "140:" nor "014:".
    const std::string wanted = std::to_string(id);
    for (std::size_t at = 0; at < lines.size(); ++at) {
        const std::string_view line = lines[at];
        if (line.substr(0, line.find(':')) == wanted)
            return at;
    }
    return std::nullopt;
}

} // namespace fax
