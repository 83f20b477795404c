/*
 * Turns the text of a queue row into owner, state and file name, and reads, writes and deletes the
 * fixed-size job files that such rows name. The file operations share one path: the name is
 * checked, the folder is opened, and the file is then reached relative to that folder's
 * descriptor. Nothing is kept between calls, and descriptors close when their holder leaves scope.
 */
#include "spi/ocr/job/ocr_job_store.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Owns one descriptor and closes it at the end of its scope. A value of -1 means the open failed,
// and nothing is closed. Copying is deleted because two owners would close the same number twice.
struct JobFd {
    int fd = -1;
    explicit JobFd(int value)
        : fd(value)
    {
    }
    JobFd(const JobFd&) = delete;
    JobFd& operator=(const JobFd&) = delete;
    ~JobFd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

JobFd open_folder(const std::string& folder)
{
    return JobFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Reads at most limit bytes; -1 on a read error.
long long read_up_to(int fd, char* into, std::size_t limit)
{
    std::size_t done = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the limit or the end
    // of the file. An interrupted read is simply tried again.
    while (done < limit) {
        const ssize_t got = ::read(fd, into + done, limit - done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<long long>(done);
}

} // namespace

std::string ocr_job_key(long number)
{
    char key[32];
    std::snprintf(key, sizeof key, "%05ld", number);
    return key;
}

OcrJobOwner split_ocr_job_value(std::string_view value)
{
    OcrJobOwner owner;
    const std::size_t bang = value.find('!');
    // Without a '!' the position is npos, so the whole value becomes the computer and the user
    // stays empty. "PC1!ann!x" gives "PC1" and "ann".
    owner.computer = std::string(value.substr(0, bang));
    if (bang != std::string_view::npos) {
        const std::string_view rest = value.substr(bang + 1);
        owner.user = std::string(rest.substr(0, rest.find('!')));
    }
    return owner;
}

char ocr_job_state(std::string_view value2)
{
    return value2.empty() ? '\0' : value2.front();
}

std::string ocr_job_file_name(std::string_view value2)
{
    // The name starts at index 2: "W 00012.job" gives "00012.job". Two characters or fewer give an
    // empty name, which usable_ocr_job_name turns down.
    return value2.size() > 2 ? std::string(value2.substr(2)) : std::string();
}

bool usable_ocr_job_name(std::string_view name)
{
    // A NUL is refused because c_str() would end the name there, and a different name from the
    // checked one would be opened.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos
        && name.find('\\') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string ocr_job_folder(std::string_view omra)
{
    return std::string(omra) + "/ocr";
}

JobFileRead read_ocr_job_file_in(const std::string& folder, const std::string& name, OcrJobFile& job)
{
    if (!usable_ocr_job_name(name))
        return JobFileRead::refused;
    const JobFd dir = open_folder(folder);
    if (dir.fd < 0)
        return errno == ENOENT ? JobFileRead::missing : JobFileRead::refused;
    // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from waiting on a FIFO
    // without a writer. The type is then tested on the open descriptor, so it belongs to the very
    // file that is read.
    const JobFd file(::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.fd < 0)
        return errno == ENOENT ? JobFileRead::missing : JobFileRead::refused;
    struct stat info {};
    if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        return JobFileRead::refused;
    std::array<std::uint8_t, ocr_job_file_size> bytes {};
    const long long got = read_up_to(file.fd, reinterpret_cast<char*>(bytes.data()), bytes.size());
    if (got < 0)
        return JobFileRead::refused;
    // Only the record's size is read, so extra bytes at the end of a longer file are ignored.
    if (static_cast<std::size_t>(got) < bytes.size())
        return JobFileRead::short_file;
    // The caller's record is assigned only here; with any result other than read it keeps its old
    // content.
    job = *read_ocr_job_file(bytes);
    return JobFileRead::read;
}

bool write_ocr_job_file_in(const std::string& folder, const std::string& name, const OcrJobFile& job)
{
    if (!usable_ocr_job_name(name))
        return false;
    const JobFd dir = open_folder(folder);
    if (dir.fd < 0)
        return false;
    ::unlinkat(dir.fd, name.c_str(), 0);
    // O_EXCL fails when the name exists, which is why the old file is unlinked first. The job thus
    // goes into a newly created file with mode 0600, not into an old one with its own permissions.
    const JobFd file(::openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.fd < 0)
        return false;
    const std::array<std::uint8_t, ocr_job_file_size> bytes = ocr_job_file_bytes(job);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes also counts as a failure, otherwise the loop could run forever.
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool delete_ocr_job_file_in(const std::string& folder, const std::string& name)
{
    if (!usable_ocr_job_name(name))
        return false;
    const JobFd dir = open_folder(folder);
    return dir.fd >= 0 && ::unlinkat(dir.fd, name.c_str(), 0) == 0;
}

std::optional<std::string> read_ocr_folder_file(const std::string& folder, std::string_view path,
    std::size_t limit)
{
    std::string name(path);
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        // The folders are compared as text after "." and ".." are resolved. For "/r/ocr" both
        // "/r/./ocr/a" and "/r/ocr//a" pass; the second leaves "/r/ocr/", which is what the
        // comparison with a trailing slash is for.
        const std::filesystem::path given = std::filesystem::path(name.substr(0, slash)).lexically_normal();
        const std::filesystem::path ours = std::filesystem::path(folder).lexically_normal();
        if (given != ours && given != ours / "")
            return std::nullopt;
        name = name.substr(slash + 1);
    }
    if (!usable_ocr_job_name(name))
        return std::nullopt;
    const JobFd dir = open_folder(folder);
    if (dir.fd < 0)
        return std::nullopt;
    const JobFd file(::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info {};
    // A file larger than the limit is refused, not cut.
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)
        || static_cast<std::uintmax_t>(info.st_size) > limit)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(info.st_size), '\0');
    const long long got = read_up_to(file.fd, text.data(), text.size());
    if (got < 0)
        return std::nullopt;
    // The file may have shrunk since fstat, so the text is trimmed to what was really read.
    text.resize(static_cast<std::size_t>(got));
    return text;
}
