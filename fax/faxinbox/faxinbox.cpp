// faxinbox: the routing extension that files each received fax into the inbound fax queue:
// inbound/<job id>/ with the fax's pages as page.aaa, page.aab ..., and one line in
// inbound/inbound.txt. The filing runs under the fax folder's "faxinbox" mutex: the
// environment set-up changes state of the whole process, and the fax service calls the
// method on several threads. Files are made by full path; the current folder is never
// changed. A fax that was not filed is answered FALSE, after what was made for it is gone,
// so that the service keeps it and offers it again.
#include "fax/faxinbox/page_split.h"
#include "fax/faxinbox/utf16_text.h"

#include "api/core/services/dates.h"
#include "api/core/services/setup_env.h"
#include "base/env_overlay.h"
#include "base/log.h"
#include "platform/fax/fax_folder.h"
#include "platform/fax/routing.h"
#include "platform/fax/service.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#define FAXINBOX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr std::size_t longest_file_name = 255; // the received path's buffer, end mark aside
constexpr std::size_t longest_tsid = 127;
constexpr std::size_t longest_text = 4096; // units read of a TSID at most

struct Module {
    HANDLE heap = nullptr;
    PFAXROUTEGETFILE get_file = nullptr;
};

Module& module()
{
    static Module state;
    return state;
}

// The server's settings when this machine runs the server, else the client's.
bool set_up_environment()
{
    bool server = KelSetupWinEnv("kelsvr") == 0;
    if (server) {
        const std::string omra = zun_getenv("OMRA").value_or("");
        struct stat info {};
        server = !omra.empty() && ::stat((omra + "/bin/kelsvr").c_str(), &info) == 0;
    }
    if (!server && KelSetupWinEnv("trelm") != 0) {
        zun_logerr("Error setting up environment: %d", errno);
        return false;
    }
    return true;
}

std::optional<std::string> fax_root()
{
    const auto fax = zun_getenv("FAX");
    if (!fax || fax->empty()) {
        zun_logerr("'FAX' not defined: %d", errno);
        return std::nullopt;
    }
    return *fax;
}

// The sending station's id as it may stand in the list: UTF-8 without ':' and control
// characters, at most 127 characters; "Not Given" when there is none.
std::string station_id(const WCHAR* tsid)
{
    if (!tsid)
        return "Not Given";
    std::string clean;
    for (const char c : utf8_from_utf16(tsid, longest_text).utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c != ':' && byte >= 0x20 && byte != 0x7F)
            clean.push_back(c);
    }
    clean = first_characters(clean, longest_tsid);
    return clean.empty() ? "Not Given" : clean;
}

// The received file's name through the service's callback, in a zeroed block of its heap.
std::optional<std::string> received_file(DWORD job_id)
{
    const Module& m = module();
    if (!m.get_file || !m.heap)
        return std::nullopt;
    DWORD size = 0;
    m.get_file(job_id, 1, nullptr, &size);
    if (size < sizeof(WCHAR) || size > 65536)
        return std::nullopt;
    auto* name = static_cast<WCHAR*>(HeapAlloc(m.heap, HEAP_ZERO_MEMORY, size));
    if (!name)
        return std::nullopt;
    std::optional<std::string> result;
    if (m.get_file(job_id, 1, name, &size)) {
        const Utf16Text text = utf8_from_utf16(name, size / sizeof(WCHAR));
        // A cut path names another file: a longer one is refused.
        if (text.units > longest_file_name)
            zun_logerr("faxinbox: the name of received fax %u is longer than %zu characters; not filed",
                static_cast<unsigned>(job_id), longest_file_name);
        else
            result = text.utf8;
    }
    HeapFree(m.heap, 0, name);
    return result;
}

// page.tiff in the job's folder, never over an existing file: the received file itself
// (one more name of it, when it lies on the same file system: it is only read), else a copy.
bool copy_received(const std::string& from, int folder_fd)
{
    struct stat source {};
    if (::stat(from.c_str(), &source) != 0 || !S_ISREG(source.st_mode))
        return false;
    if (::linkat(AT_FDCWD, from.c_str(), folder_fd, "page.tiff", 0) == 0)
        return true;
    if (errno == EEXIST)
        return false;
    const int in = ::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (in < 0)
        return false;
    struct stat info {};
    bool copied = ::fstat(in, &info) == 0 && S_ISREG(info.st_mode);
    const int out = copied ? ::openat(folder_fd, "page.tiff", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644) : -1;
    copied = out >= 0;
    char buffer[65536];
    while (copied) {
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            copied = got == 0;
            break;
        }
        for (ssize_t put = 0; copied && put < got;) {
            const ssize_t wrote = ::write(out, buffer + put, static_cast<std::size_t>(got - put));
            if (wrote < 0 && errno == EINTR)
                continue;
            copied = wrote > 0;
            put += wrote > 0 ? wrote : 0;
        }
    }
    const int error = errno;
    if (out >= 0 && ::close(out) != 0)
        copied = false;
    ::close(in);
    errno = error;
    return copied;
}

bool append_list_line(const std::string& path, const std::string& line)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    written = ::close(fd) == 0 && written;
    return written;
}

// Files the fax while the caller holds the mutex: true when it is in the inbound queue.
bool file_fax(const fax::FaxFolder& folder, const FAX_ROUTE_RECORD& route)
{
    const auto received = received_file(route.JobId);
    if (!received)
        return false;
    const int id = static_cast<int>(route.JobId);
    std::error_code ignored;
    std::filesystem::create_directories(folder.inbound_folder(), ignored);
    const std::string job = folder.inbound_job(id);
    if (::mkdir(job.c_str(), 0755) != 0) {
        zun_logerr("Unable to create a new directory for inbound fax: %d", errno);
        return false;
    }
    // From here on, a fax that is not filed leaves nothing behind.
    const auto give_up = [&] {
        fax::remove_job_folder(folder, "inbound", id);
        return false;
    };
    const int job_fd = ::open(job.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (job_fd < 0)
        return give_up();
    if (!copy_received(*received, job_fd)) {
        zun_logerr("Unable to copy inbound fax (%s) to new directory: %d", received->c_str(), errno);
        ::close(job_fd);
        return give_up();
    }
    const PageSplit split = split_pages(job + "/page.tiff", job_fd);
    ::unlinkat(job_fd, "page.tiff", 0);
    ::close(job_fd);
    if (!split.error.empty()) {
        zun_logerr("faxinbox: the received fax %d (%s) cannot be split: %s", id, received->c_str(), split.error.c_str());
        return give_up();
    }

    fax::FaxServerHandle server = nullptr;
    if (!fax::FaxConnectFaxServer(nullptr, &server)) {
        zun_logerr("Unable to connect to fax Service: %d", errno);
        return give_up();
    }
    char line[64];
    const KelTime now = KelSysTime();
    std::snprintf(line, sizeof line, ":%02d%02d:O:%d:N:N:", now / 3600, now % 3600 / 60, static_cast<int>(route.PageCount));
    const std::string text = std::to_string(id) + ":" + KelDateToStr(KelSysDate(), "MM/DD/YYYY") + line
        + station_id(route.Tsid) + "\n";
    const bool listed = append_list_line(folder.inbound_file(), text);
    fax::FaxClose(server);
    if (!listed) {
        zun_logerrno("faxinbox: cannot write %s", folder.inbound_file().c_str());
        return give_up();
    }
    return true;
}

} // namespace

FAXINBOX_EXPORT BOOL FaxRouteInitialize(HANDLE heap, const FAX_ROUTE_CALLBACKS* callbacks)
{
    set_up_environment();
    if (!fax_root())
        return TRUE;
    module().heap = heap;
    module().get_file = callbacks ? callbacks->FaxRouteGetFile : nullptr;
    return TRUE;
}

FAXINBOX_EXPORT BOOL FaxRouteMethod1(const FAX_ROUTE_RECORD* route, void** failure_data, DWORD* failure_size)
{
    if (failure_data)
        *failure_data = nullptr;
    if (failure_size)
        *failure_size = 0;
    if (!route)
        return FALSE;
    const auto root = fax_root();
    if (!root)
        return FALSE;
    const fax::FaxFolder folder(*root);
    sys::NamedMutex inbox = folder.mutex("faxinbox");
    if (!fax::take(inbox))
        return FALSE;
    if (!set_up_environment() || !fax_root())
        return FALSE;
    return file_fax(folder, *route) ? TRUE : FALSE;
}

FAXINBOX_EXPORT BOOL FaxRouteDeviceEnable(const WCHAR* /*method*/, DWORD /*device_id*/, long /*enabled*/)
{
    return TRUE;
}

FAXINBOX_EXPORT BOOL FaxRouteDeviceChangeNotification(DWORD /*device_id*/, BOOL /*new_device*/)
{
    return TRUE;
}

FAXINBOX_EXPORT BOOL FaxRouteGetRoutingInfo(const WCHAR* /*method*/, DWORD /*device_id*/, std::uint8_t* /*info*/, DWORD* size)
{
    if (size)
        *size = 0;
    return TRUE;
}

FAXINBOX_EXPORT BOOL FaxRouteSetRoutingInfo(
    const WCHAR* /*method*/, DWORD /*device_id*/, const std::uint8_t* /*info*/, DWORD /*size*/)
{
    return TRUE;
}
