/*
 * Replaces a file's contents by filling a freshly named file beside it and renaming that into
 * place, with helpers for reading files and making folders. write_file_atomically works out
 * target, mode and folder, then takes an AtomicFileWriter through open, write_all and commit, in
 * that order. FileReplacement does the same job for callers that stream into a descriptor, but its
 * commit renames without a flush. Flushes go through sync_to_disk, which reports each success to
 * one process-wide observer kept behind a mutex.
 */
#include "platform/sys/atomic_file.h"

#include "platform/sys/beneath.h"
#include "platform/sys/file_system.h"
#include "platform/sys/private_folder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace sys {

namespace {

namespace fs = std::filesystem;

struct SyncObserver {
    std::mutex mutex;
    std::function<void(const std::string&)> observer;
};

SyncObserver& sync_observer()
{
    // Built on first use, so a flush during static initialisation elsewhere finds it ready.
    static SyncObserver kept;
    return kept;
}

// Where the name finally points when it is a link; the name itself otherwise.
std::string link_target(const std::string& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
        return path;
    char resolved[PATH_MAX];
    // For a dangling link realpath fails and the link's own path is kept, so the later rename
    // replaces the link itself.
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

} // namespace

bool sync_to_disk(int fd, const std::string& path)
{
    int rc = 0;
    // A signal can interrupt fsync before it is done, so EINTR is tried again; any other error is
    // final.
    do
        rc = ::fsync(fd);
    while (rc != 0 && errno == EINTR);
    if (rc != 0)
        return false;
    SyncObserver& kept = sync_observer();
    // The lock is held while the observer runs, so an observer must not flush through here or set
    // another observer: either would lock the same mutex again.
    std::lock_guard lock(kept.mutex);
    if (kept.observer)
        kept.observer(path);
    return true;
}

bool sync_folder(int folder, const std::string& path)
{
    // An O_PATH descriptor cannot be flushed: the folder is opened for reading through it.
    const UniqueFd readable(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable && sync_to_disk(readable.get(), path);
}

bool sync_folder(const std::string& path)
{
    const UniqueFd readable(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return readable && sync_to_disk(readable.get(), path);
}

void set_sync_observer(std::function<void(const std::string& path)> observer)
{
    SyncObserver& kept = sync_observer();
    std::lock_guard lock(kept.mutex);
    kept.observer = std::move(observer);
}

AtomicFileWriter::~AtomicFileWriter()
{
    // fresh_ is set from the creation of the file until its rename, so a committed file is not
    // touched here. folder_ is borrowed and must still be open now.
    if (!fresh_.empty())
        ::unlinkat(folder_, fresh_.c_str(), 0);
}

bool AtomicFileWriter::open(
    int folder, const std::string& folder_path, const std::string& name, mode_t mode, Bits bits)
{
    folder_ = folder;
    folder_path_ = folder_path;
    name_ = name;
    constexpr std::size_t longest_prefix = 200;
    // Common file systems limit a name to 255 bytes. A 200-byte name makes a 203-byte prefix,
    // which leaves room for the random part; a longer name is left out.
    const std::string prefix = name.size() <= longest_prefix ? ".~" + name + "." : ".~";
    constexpr int attempts = 100;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        std::string fresh = prefix + random_hex(12);
        // O_EXCL fails on any existing entry, a link included. With exact bits the file starts as
        // 0600, and fchmod then sets the mode without the umask taking part.
        const int fd = ::openat(folder, fresh.c_str(),
            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, bits == Bits::exact ? 0600 : mode);
        if (fd >= 0) {
            file_.reset(fd);
            fresh_ = std::move(fresh);
            // Exact bits are set before anything is written.
            return bits != Bits::exact || ::fchmod(fd, mode) == 0;
        }
        // Another random name helps just when this one was taken. After 100 taken names errno is
        // still EEXIST.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool AtomicFileWriter::commit(ExistingFile existing)
{
    // A writer that was not opened, or was already committed, has nothing to rename; errno is not
    // set for this case.
    if (!file_ || fresh_.empty())
        return false;
    const std::string folder_name = folder_path_.empty() || folder_path_.back() == '/'
        ? folder_path_
        : folder_path_ + "/";
    // The contents must be on disk before the rename, or a power loss could leave the new name on
    // an incomplete file. close is checked because some file systems report write errors there;
    // release gives up ownership first, so the descriptor is not closed twice.
    if (!sync_to_disk(file_.get(), folder_name + fresh_) || ::close(file_.release()) != 0)
        return false;
    // With the flag the kernel checks and renames in one step, so a file that appeared after an
    // earlier check still gives EEXIST.
    const unsigned flags = existing == ExistingFile::keep ? RENAME_NOREPLACE : 0;
    int rc = ::renameat2(folder_, fresh_.c_str(), folder_, name_.c_str(), flags);
    if (rc != 0 && flags != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // File systems without the flag: a hard link fails when the name is taken.
        rc = ::linkat(folder_, fresh_.c_str(), folder_, name_.c_str(), 0);
        // Both names now refer to the same file, so dropping the fresh one completes the move.
        if (rc == 0)
            ::unlinkat(folder_, fresh_.c_str(), 0);
    }
    if (rc != 0)
        return false;
    // The destructor has nothing to remove from here on. If the folder flush below fails, commit
    // returns false although the name already holds the new contents.
    fresh_.clear();
    // The new name is on disk only once its folder is.
    return sync_folder(folder_, folder_path_);
}

namespace {

bool write_atomically(const std::string& path, std::string_view bytes, ExistingFile existing,
    FileRole role, unsigned permissions)
{
    const bool private_store = role == FileRole::private_store;
    struct stat status { };
    // lstat counts a dangling link as taken too. This check saves the work of writing; the
    // deciding one is made by commit.
    if (existing == ExistingFile::keep && ::lstat(path.c_str(), &status) == 0) {
        errno = EEXIST;
        return false;
    }
    // With keep the name was just found free, so there is no link to resolve. A private store
    // keeps the path as given, so that a link there is replaced.
    const std::string target
        = existing == ExistingFile::replace && !private_store ? link_target(path) : path;
    // "a/b.txt" gives "a/" and "b.txt", and "b.txt" gives "./" and "b.txt". Keeping the slash
    // makes the folder of "/x" come out as "/" and not empty.
    const auto slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "./" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    const bool replacing
        = !private_store && ::stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode);
    // A new settings file gets what the umask leaves of 0666, a replaced one keeps its bits,
    // unless bits were chosen.
    const bool exact = private_store || replacing || permissions != 0;
    // The first case that fits wins: a private store ignores chosen permissions, and chosen
    // permissions override the old bits. Replacing a 0640 file with permissions 0 gives 0640
    // again; the mask strips the file type from st_mode.
    const mode_t mode = private_store ? 0600
        : permissions != 0            ? static_cast<mode_t>(permissions & 07777)
        : replacing                   ? status.st_mode & 07777
                                      : 0666;
    // Declared before the writer and so destroyed after it: the writer's destructor still needs
    // this descriptor to remove the fresh file on an early return.
    const UniqueFd opened(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!opened)
        return false;
    AtomicFileWriter writer;
    if (!writer.open(opened.get(), folder, name, mode,
            exact ? AtomicFileWriter::Bits::exact : AtomicFileWriter::Bits::less_umask)
        || !write_all(writer.fd(), bytes))
        return false;
    return writer.commit(existing);
}

} // namespace

bool write_file_atomically(
    const std::string& path, std::string_view bytes, ExistingFile existing, FileRole role)
{
    return write_atomically(path, bytes, existing, role, 0);
}

bool write_file_atomically(
    const std::string& path, std::string_view bytes, ExistingFile existing, unsigned permissions)
{
    return write_atomically(path, bytes, existing, FileRole::user_settings, permissions);
}

std::optional<std::string> read_file_no_follow(const std::string& path)
{
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file)
        return std::nullopt;
    // fstat asks about the opened file, so the type checked belongs to what is read, even if the
    // name changes meanwhile.
    struct stat status { };
    if (::fstat(file.get(), &status) != 0)
        return std::nullopt;
    if (!S_ISREG(status.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    std::string text;
    char chunk[16384];
    for (;;) {
        // A read may return less than a full chunk, so the loop runs until 0. An empty file gives
        // an empty string, not nullopt.
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            return text;
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

// Walks down one component at a time and resolves each from the descriptor of the folder reached,
// so renaming a folder higher up does not divert the walk.
UniqueFd make_folders_beneath(const std::string& root, const std::string& path, mode_t mode)
{
    std::error_code error;
    const fs::path top = fs::absolute(fs::path(root), error).lexically_normal();
    const fs::path wanted = fs::absolute(fs::path(path), error).lexically_normal();
    if (error) {
        errno = EINVAL;
        return UniqueFd();
    }
    // Below "/srv", "/srv/a/b" gives "a/b", while "/etc" gives "../etc" and is refused. The root
    // itself gives ".", which the loop skips.
    fs::path relative = wanted.lexically_relative(top);
    if (relative.empty() || *relative.begin() == "..") {
        errno = EXDEV;
        return UniqueFd();
    }
    // Links in the root's own path are followed; the rule against links starts below it.
    UniqueFd folder(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    fs::path reached = top;
    for (const fs::path& part : relative) {
        if (!folder)
            return folder;
        if (part.empty() || part == ".")
            continue;
        UniqueFd next(
            ::openat(folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next && errno == ENOENT) {
            // EEXIST is accepted because another process may have made the folder since the openat
            // above. The second openat still refuses a link or a plain file.
            if (::mkdirat(folder.get(), part.c_str(), mode) != 0 && errno != EEXIST)
                return UniqueFd();
            // The new entry reaches the disk with the folder that holds it.
            if (!sync_folder(folder.get(), reached.string()))
                return UniqueFd();
            next = UniqueFd(::openat(
                folder.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        }
        if (!next)
            return next;
        folder = std::move(next);
        // Names the folder for the sync observer; no folder is opened by it.
        reached /= part;
    }
    return folder;
}

FileReplacement::FileReplacement(std::string path, ReplaceOver over)
    : path_(std::move(path))
    , over_(over)
{
}

FileReplacement::~FileReplacement() { discard(); }

// The source is left without a temporary name or descriptor, so its destructor removes and closes
// nothing.
FileReplacement::FileReplacement(FileReplacement&& other) noexcept
    : path_(std::move(other.path_))
    , over_(other.over_)
    , temporary_(std::exchange(other.temporary_, {}))
    , fd_(std::exchange(other.fd_, -1))
{
}

FileReplacement& FileReplacement::operator=(FileReplacement&& other) noexcept
{
    if (this != &other) {
        // The fresh file still held here must go before its name is overwritten, or it would stay
        // on disk with no owner.
        discard();
        path_ = std::move(other.path_);
        over_ = other.over_;
        temporary_ = std::exchange(other.temporary_, {});
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool FileReplacement::final_name_allowed() const
{
    struct stat status { };
    // A free name passes under both rules; any other lstat error refuses it.
    if (::lstat(path_.c_str(), &status) != 0)
        return errno == ENOENT;
    if (over_ == ReplaceOver::any_entry)
        return !S_ISDIR(status.st_mode);
    // lstat describes a link itself, so a link is not a regular file here, even one that points to
    // the user's own file.
    return S_ISREG(status.st_mode) && status.st_uid == ::geteuid();
}

bool FileReplacement::create(mode_t mode)
{
    // A second create starts over and drops the first fresh file.
    discard();
    const auto slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    constexpr std::size_t longest_prefix = 200;
    const std::string prefix = name.size() <= longest_prefix ? ".~" + name + "." : ".~";
    auto created = create_unique_file(folder, prefix, mode);
    if (!created)
        return false;
    temporary_ = std::move(created->path);
    fd_ = created->fd.release();
    return true;
}

int FileReplacement::fd() const { return fd_; }

// The caller must close the descriptor from now on; with -1 kept here, commit and discard skip
// their close.
int FileReplacement::release_fd() { return std::exchange(fd_, -1); }

bool FileReplacement::commit()
{
    if (temporary_.empty()) {
        errno = EINVAL;
        return false;
    }
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    // The refusal is reported as EEXIST whatever its cause, set after the check since lstat may
    // have left another value.
    if (!final_name_allowed()) {
        discard();
        errno = EEXIST;
        return false;
    }
    if (::rename(temporary_.c_str(), path_.c_str()) != 0) {
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    // Keeps the destructor's discard from unlinking the old temporary name.
    temporary_.clear();
    return true;
}

void FileReplacement::discard()
{
    // close and unlink may change errno, which callers read after a failed commit. A repeated
    // discard finds nothing left to do.
    const int error = errno;
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
    errno = error;
}

} // namespace sys
