/*
 * Answers questions about files and moves their bytes, with std::filesystem for kinds, sizes and
 * folders and C streams for content. Whole-file copies and appends go through copy_stream, which
 * reports read and write errors; byte ranges go through copy_range, which reports nothing and
 * leaves a failed write in the target stream's error flag. Where a function opened the target
 * itself, close_written turns that flag and the results of flushing and closing into the return
 * value. Paths given by callers pass through native_path or make_fullpath before use.
 */
#include "base/files.h"

#include "platform/sys/file_system.h"
#include "base/paths.h"

#include <array>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr std::size_t copy_block = 65536;
constexpr std::size_t check_sum_block = 4096;
constexpr std::string_view copy_temp_prefix = ".~copy_";
constexpr std::uintmax_t megabyte = 1048576;

struct CloseFile {
    void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

File open_file(const std::string& path, const char* mode)
{
    return File(std::fopen(path.c_str(), mode));
}

// Closes the stream and reports whether everything written to it reached the file.
bool close_written(File file)
{
    // The stream must not be null. Buffered data may fail to be written only at the flush or
    // close, for instance on a full disk, so both results count along with earlier errors;
    // release() keeps the deleter from closing the stream twice.
    const bool flushed = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    return std::fclose(file.release()) == 0 && flushed;
}

// Copies from the current position of from to its end. false on a read or write error.
bool copy_stream(std::FILE* from, std::FILE* to)
{
    std::array<char, copy_block> block;
    while (true) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), from);
        if (got > 0 && std::fwrite(block.data(), 1, got, to) != got)
            return false;
        // A short read means either end of file or an error, and only ferror tells them apart. The
        // bytes that did arrive have been written by then.
        if (got < block.size())
            return !std::ferror(from);
    }
}

bool same_file(const std::string& a, const std::string& b)
{
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

// The folder part of a native path: "." for a bare name, "/" for a name in the root.
std::string folder_of(const std::string& path)
{
    const auto at = path.rfind('/');
    if (at == std::string::npos)
        return ".";
    return at == 0 ? "/" : path.substr(0, at);
}

void copy_range(std::FILE* from, std::int64_t start, std::int64_t end, std::FILE* to)
{
    if (!from || !to || start >= end)
        return;
    // The caller goes on reading from this stream, so its position is noted here and restored at
    // the end. A stream that cannot seek yields -1, and then nothing is copied either.
    const off_t position = ftello(from);
    if (fseeko(from, static_cast<off_t>(start), SEEK_SET) == 0) {
        std::array<char, copy_block> block;
        std::int64_t left = end - start;
        while (left > 0) {
            // The last read is cut to what is left: the range [0, 150000) is read as 65536, 65536
            // and 18928 bytes.
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, block.size()));
            const std::size_t got = std::fread(block.data(), 1, want, from);
            if (got == 0)
                break;
            std::fwrite(block.data(), 1, got, to);
            left -= static_cast<std::int64_t>(got);
        }
    }
    std::clearerr(from);
    if (position >= 0)
        fseeko(from, position, SEEK_SET);
}

} // namespace

std::int64_t getfilesize(std::string_view path)
{
    if (path.empty())
        return 0;
    const std::string native = native_path(path);
    std::error_code error;
    if (!fs::is_regular_file(fs::status(native, error)))
        return 0;
    const auto size = fs::file_size(native, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

int getfiletype(std::string_view path)
{
    if (path.empty())
        return file_kind::missing;
    std::error_code error;
    switch (fs::status(native_path(path), error).type()) {
    case fs::file_type::regular:
        return file_kind::regular;
    case fs::file_type::directory:
        return file_kind::directory;
    case fs::file_type::character:
        return file_kind::character_device;
    // Pipes, sockets and block devices land here too, so file_kind::missing does not prove that
    // the name is free.
    default:
        return file_kind::missing;
    }
}

int mkdir_fullpath(std::string_view path)
{
    const std::string native = native_path(path);
    if (native.empty())
        return 0;
    std::string prefix = native.front() == '/' ? "/" : "";
    std::size_t at = 0;
    while (at < native.size()) {
        auto next = native.find('/', at);
        if (next == std::string::npos)
            next = native.size();
        if (next > at) {
            if (!prefix.empty() && prefix.back() != '/')
                prefix += '/';
            prefix.append(native, at, next - at);
            // The error is ignored because a folder that already exists may still refuse creation,
            // for example under a read-only parent; the check after the loop decides.
            std::error_code ignored;
            fs::create_directory(prefix, ignored);
        }
        at = next + 1;
    }
    std::error_code error;
    return fs::is_directory(native, error) ? 1 : 0;
}

int parent_dir(std::string_view file_path)
{
    const std::string native = native_path(file_path);
    std::size_t from = 1;
    if (native.size() >= 2 && native[0] == '/' && native[1] == '/') {
        // A network path: its server and share are not folders we could make.
        const auto server_end = native.find('/', 2);
        const auto share_end
            = server_end == std::string::npos ? server_end : native.find('/', server_end + 1);
        if (share_end == std::string::npos)
            return 0;
        // For "//srv/share/a/x.frm" the search starts at "a", so the first folder examined is
        // "//srv/share/a".
        from = share_end + 1;
    }
    for (auto at = native.find('/', from); at != std::string::npos; at = native.find('/', at + 1)) {
        const std::string folder = native.substr(0, at);
        std::error_code error;
        const auto status = fs::status(folder, error);
        const bool missing
            = error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory;
        const bool other = !error && status.type() != fs::file_type::directory;
        if (!missing && !other)
            continue;
        // Only the first part of a relative path has no separator. If "a" is missing in
        // "a/b/x.frm", it is passed over here and creating "a/b" then fails with 1.
        if (folder.find('/') == std::string::npos)
            continue;
        std::error_code create_error;
        // create_directory also gives false when another process made the folder since the status
        // check; is_directory accepts that case and rejects a file standing in the way.
        if (!fs::create_directory(folder, create_error) && !fs::is_directory(folder, create_error))
            return 1;
    }
    return 0;
}

int copy_file(std::string_view source, std::string_view target)
{
    const std::string from_path = native_path(source);
    const std::string to_path = native_path(target);
    File from = open_file(from_path, "rb");
    if (!from || same_file(from_path, to_path))
        return 1;
    // The temporary file must be in the target's own folder, because rename works only within one
    // file system.
    auto temp = sys::create_unique_file(folder_of(to_path), copy_temp_prefix, 0666);
    if (!temp)
        return 1;
    File to(sys::stream_from_descriptor(temp->fd, "wb"));
    bool copied = to && copy_stream(from.get(), to.get());
    // Closing comes first in the expression so that it happens even after a failed copy, and
    // before the rename, so that an incomplete file never replaces the target.
    if (to)
        copied = close_written(std::move(to)) && copied;
    if (copied && std::rename(temp->path.c_str(), to_path.c_str()) == 0)
        return 0;
    std::remove(temp->path.c_str());
    return 1;
}

int append_file(std::string_view source, std::string_view target)
{
    const std::string from_path = native_path(source);
    const std::string to_path = native_path(target);
    // Appending a file to itself would read its own growing end for ever.
    if (same_file(from_path, to_path))
        return 1;
    // The source is opened before the target because "ab" creates a missing target: an unreadable
    // source thus leaves no empty file behind. A failure during the copy leaves the bytes appended
    // so far.
    File from = open_file(from_path, "rb");
    if (!from)
        return 1;
    File to = open_file(to_path, "ab");
    if (!to)
        return 1;
    const bool copied = copy_stream(from.get(), to.get());
    return close_written(std::move(to)) && copied ? 0 : 1;
}

int append_file_chunk(std::FILE* from, std::int64_t start, std::int64_t end, std::FILE* to)
{
    copy_range(from, start, end, to);
    return 0;
}

int append_file_chunk_with_formfeed(
    std::FILE* from, std::int64_t start, std::int64_t end, std::FILE* to)
{
    copy_range(from, start, end, to);
    // The line is written even when the range is empty or from is null.
    if (to)
        std::fputs("formfeed()\n", to);
    return 0;
}

int create_file_from_chunk(
    std::FILE* from, std::int64_t start, std::int64_t end, std::string_view path)
{
    // Opening empties the file before anything is read, so path must not name the file behind
    // from. A null from or an empty range leaves an empty file and still returns 0.
    File to = open_file(native_path(path), "wb");
    if (!to)
        return 1;
    copy_range(from, start, end, to.get());
    return close_written(std::move(to)) ? 0 : 1;
}

std::uint32_t get_check_sum(std::string_view path)
{
    File file = open_file(native_path(path), "rb");
    if (!file)
        return 0;
    std::array<unsigned char, check_sum_block> block;
    std::uint32_t sum = 0;
    while (true) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), file.get());
        // Since each block is taken backwards, the sum depends on check_sum_block; another size
        // would give other sums for files longer than one block. Bytes 01 02 give 2 first, then
        // rotl(2) ^ 1 = 5. The cast through signed char makes byte 0x80 count as 0xFFFFFF80
        // whatever the sign of plain char.
        for (std::size_t i = got; i-- > 0;) {
            const auto extended = static_cast<std::uint32_t>(
                static_cast<std::int32_t>(static_cast<signed char>(block[i])));
            sum = ((sum << 1) | (sum >> 31)) ^ extended;
        }
        if (got < block.size())
            break;
    }
    if (std::ferror(file.get()))
        return 0;
    return sum == 0 ? 1 : sum;
}

std::int64_t GetDiskFreeSpaceInMB(std::string_view path)
{
    if (path.empty())
        return -1;
    fs::path folder = make_fullpath(path);
    while (true) {
        std::error_code error;
        const fs::space_info space = fs::space(folder, error);
        if (!error)
            return static_cast<std::int64_t>(space.free / megabyte);
        if (error != std::errc::no_such_file_or_directory && error != std::errc::not_a_directory)
            return -1;
        // The climb ends at the root, which has no relative part and no folder above it; without
        // this test "/" would be tried for ever.
        if (!folder.has_relative_path())
            return -1;
        folder = folder.parent_path();
    }
}
