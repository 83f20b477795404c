/*
 * Builds the paths and named mutexes of one fax folder, removes job folders from it, and converts
 * the small text fields its files use. Removal opens the area once and then works downwards
 * through directory descriptors, so a link met on the way is never followed. Entries that are
 * already gone count as removed, which lets a removal be repeated.
 */
#include "platform/fax/fax_folder.h"

#include "base/env_overlay.h"
#include "platform/sys/beneath.h"

#include <cerrno>
#include <charconv>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace fax {

FaxFolder::FaxFolder(std::string root)
    : root_(std::move(root))
{
    // "/fax//" becomes "/fax", so path() adds a single slash. The size check keeps a root of "/"
    // from becoming empty.
    while (root_.size() > 1 && (root_.back() == '/' || root_.back() == '\\'))
        root_.pop_back();
}

std::optional<FaxFolder> FaxFolder::from_environment()
{
    const auto value = zun_getenv("FAX");
    if (!value || value->empty())
        return std::nullopt;
    return FaxFolder(*value);
}

std::string FaxFolder::path(std::string_view below) const
{
    return root_ + "/" + std::string(below);
}

sys::NamedMutex FaxFolder::mutex(std::string_view name) const
{
    std::error_code ignored;
    // A failure to make the folder is not reported here; the mutex is built either way.
    std::filesystem::create_directories(locks_folder(), ignored);
    return sys::NamedMutex(name, locks_folder());
}

bool take(sys::NamedMutex& mutex)
{
    return mutex.lock_for(mutex_wait) == sys::MutexWait::acquired;
}

namespace {

// Removes the entry name of the folder at folder_fd; a folder with everything in it, through
// descriptors only, so that no link is followed on the way down.
bool remove_entry(int folder_fd, const char* name, int depth)
{
    struct stat info {};
    if (::fstatat(folder_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(info.st_mode))
        return ::unlinkat(folder_fd, name, 0) == 0 || errno == ENOENT;
    // The job folder itself is depth 0, so folders down to depth 32 are entered. This bounds the
    // recursion and the descriptors, one of which stays open per level.
    if (depth > 32)
        return false;
    // O_NOFOLLOW makes the open fail if the entry was replaced by a link after the check above.
    const int inner = ::openat(folder_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (inner < 0)
        return false;
    DIR* listing = ::fdopendir(inner);
    // On success the listing owns inner and closedir closes it; only on failure must it be closed
    // here.
    if (!listing) {
        ::close(inner);
        return false;
    }
    bool removed = true;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view child = entry->d_name;
        if (child == "." || child == "..")
            continue;
        // The recursive call stands before && so that the remaining entries are still removed
        // after one has failed.
        removed = remove_entry(::dirfd(listing), entry->d_name, depth + 1) && removed;
    }
    ::closedir(listing);
    return removed && (::unlinkat(folder_fd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

} // namespace

JobFolders::JobFolders(const FaxFolder& folder, std::string_view area)
{
    std::string name;
    // The area is the folder that holds a name inside it.
    area_ = sys::open_parent_beneath(folder.root(), folder.path(std::string(area) + "/x"), name);
    // Only a missing area lets remove() answer true without an open area; any other failure to
    // open it makes remove() false.
    area_missing_ = !area_ && errno == ENOENT;
}

bool JobFolders::remove(int id) const
{
    if (!area_)
        return area_missing_;
    const std::string name = std::to_string(id);
    struct stat info {};
    if (::fstatat(area_.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    // remove_entry would unlink a file or link of this name, so it has to be turned away before
    // the call.
    if (!S_ISDIR(info.st_mode))
        return false;
    return remove_entry(area_.get(), name.c_str(), 0);
}

bool remove_job_folder(const FaxFolder& folder, std::string_view area, int id)
{
    return JobFolders(folder, area).remove(id);
}

std::optional<int> parse_job_id(std::string_view text)
{
    // Ten digits are enough for 2147483647. "2147483648" passes this check too, but from_chars
    // then reports it as out of range. "007" gives 7, and "0" is refused.
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    for (const char c : text)
        if (c < '0' || c > '9')
            return std::nullopt;
    int id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (error != std::errc() || end != text.data() + text.size() || id <= 0)
        return std::nullopt;
    return id;
}

namespace {

std::tm local_time(std::time_t moment)
{
    std::tm local {};
    localtime_r(&moment, &local);
    return local;
}

} // namespace

std::string date_text(std::time_t moment)
{
    const std::tm local = local_time(moment);
    char text[40];
    // tm_mon counts from 0 and tm_year from 1900, so 0, 5 and 124 give "01/05/2024".
    std::snprintf(text, sizeof text, "%02d/%02d/%04d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
    return text;
}

std::string time_text(std::time_t moment)
{
    const std::tm local = local_time(moment);
    char text[40];
    std::snprintf(text, sizeof text, "%02d%02d", local.tm_hour, local.tm_min);
    return text;
}

std::string clean_field(std::string_view text)
{
    std::string clean;
    clean.reserve(text.size());
    // The characters are dropped, not replaced: "a:b" becomes "ab", and a text made only of them
    // becomes empty.
    for (const char c : text)
        if (c != ':' && c != '\r' && c != '\n')
            clean.push_back(c);
    return clean;
}

} // namespace fax
