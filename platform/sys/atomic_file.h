// Giving a file new contents all at once: the bytes go to a fresh file in the same folder,
// reach the disk, and the fresh file is renamed over the old name; the folder then reaches
// the disk too. Readers, other writers and a crash or power loss at any moment see the old
// file or the new one, never a part of either, and once the call returns the new one stays.
//
// Settings of a user follow a link at their name (the file it names gets the contents) and
// keep the bits of the file they replace. Private stores (what a server keeps for itself:
// credentials, options, cabinet passwords, counts) never follow a link: the fresh file is
// made with O_CREAT | O_EXCL | O_NOFOLLOW, owner-only, and a link at the name is replaced
// by the new file, its target left alone. They are read with read_file_no_follow.
//
//   if (!sys::write_file_atomically(root + "/options", text, sys::ExistingFile::replace,
//           sys::FileRole::private_store))
//       return error;               // errno says why; the old file is still there
#pragma once

#include "platform/sys/unique_fd.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace sys {

enum class ExistingFile {
    replace, // an existing file at the name is replaced
    keep, // an existing file (or anything else) at the name is left alone
};

enum class FileRole {
    // A link at the name is followed; a replaced file hands its permission bits to the new
    // one, a new file gets 0666 less the umask.
    user_settings,
    // Never through a link; the new file is the owner's alone (0600).
    private_store,
};

// Writes bytes as the new contents of path. false on failure with errno set (EEXIST when
// existing is keep and the name is taken); no temporary file is left behind.
bool write_file_atomically(
    const std::string& path, std::string_view bytes, ExistingFile existing, FileRole role);
// User settings; with permissions other than 0 the new contents get exactly those bits
// instead, from the moment they are written (a file holding secrets: 0600).
bool write_file_atomically(const std::string& path, std::string_view bytes,
    ExistingFile existing, unsigned permissions = 0);

// The same for contents written piece by piece into a folder reached by a descriptor (an
// O_PATH one too): the fresh file is made at open (always as a private store's is, never
// through a link), written through fd(), and takes the name at commit; a writer that is not
// committed removes its fresh file.
//
//   sys::AtomicFileWriter page;
//   if (!page.open(folder.get(), folder_path, "3.img") || !write_all(page.fd(), bytes)
//       || !page.commit(sys::ExistingFile::replace))
//       return false;
class AtomicFileWriter {
public:
    AtomicFileWriter() = default;
    ~AtomicFileWriter();
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

    // folder_path names the folder for the sync observer. The new file's bits are mode as
    // given, or less the umask when it is not exact.
    enum class Bits { exact, less_umask };
    bool open(int folder, const std::string& folder_path, const std::string& name,
        mode_t mode = 0600, Bits bits = Bits::exact);
    int fd() const { return file_.get(); }
    // Flushes the file, renames it to the name and flushes the folder.
    bool commit(ExistingFile existing);

private:
    int folder_ = -1;
    std::string folder_path_;
    std::string name_;
    std::string fresh_;
    UniqueFd file_;
};

// The contents of a regular file, opened without following a link at its name; nullopt with
// errno set (ENOENT: no such file; ELOOP: a link; EINVAL: not a regular file).
std::optional<std::string> read_file_no_follow(const std::string& path);

// Flushes what was written to an open file or folder to the disk (fsync); path names it for
// the sync observer. Every flush of the server's files goes through here.
bool sync_to_disk(int fd, const std::string& path);
// The same for a folder reached by a descriptor (an O_PATH one too) or by its path.
bool sync_folder(int folder, const std::string& path);
bool sync_folder(const std::string& path);

// Makes the folder at path below root with every folder missing on the way (mode, less the
// umask), following no link at any step below the root: a link where a folder should be
// fails (ELOOP or ENOTDIR) and nothing is made through it. Each folder made is on disk with
// the entry that names it when the call returns. Returns the folder opened O_PATH; an
// invalid descriptor with errno set on failure. path may be the root itself.
UniqueFd make_folders_beneath(const std::string& root, const std::string& path, mode_t mode);

// What a FileReplacement may be renamed over.
enum class ReplaceOver {
    own_plain_file, // nothing, or a regular file of this process's user (never a link)
    any_entry, // anything but a folder (a link there is replaced itself, not followed)
};

// A file that a writer fills under a fresh name beside its final one and that takes the final
// name when complete. The fresh file is created exclusively, so a link planted anywhere is
// never written through; the rename replaces the name itself. For writers that stream into a
// descriptor (libtiff, stdio):
//
//   sys::FileReplacement page(path, sys::ReplaceOver::own_plain_file);
//   if (!page.create(0666)) ... errno
//   TIFF* tiff = TIFFFdOpen(page.release_fd(), path.c_str(), "w");  ... TIFFClose(tiff);
//   if (!page.commit()) ... errno (EEXIST: the name holds something the rule refuses)
//
// A replacement that was not committed is removed when it goes away.
class FileReplacement {
public:
    FileReplacement(std::string path, ReplaceOver over);
    ~FileReplacement();
    FileReplacement(FileReplacement&& other) noexcept;
    FileReplacement& operator=(FileReplacement&& other) noexcept;
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // True when the final name may be taken by the rule (checked again at commit).
    bool final_name_allowed() const;
    // Creates the fresh file (mode less the umask); false with errno set.
    bool create(mode_t mode);
    // The fresh file's descriptor, kept (-1 before create), or handed over to the caller.
    int fd() const;
    int release_fd();
    // Renames the fresh file to the final name when the rule allows it; false with errno
    // set and the fresh file removed otherwise. The descriptor must be closed by then.
    bool commit();
    // Removes the fresh file.
    void discard();

    const std::string& path() const { return path_; }
    const std::string& temporary_path() const { return temporary_; }

private:
    std::string path_;
    ReplaceOver over_;
    std::string temporary_;
    int fd_ = -1;
};

// Tests: sees the path of every flush to disk, after it succeeded. Empty: none.
void set_sync_observer(std::function<void(const std::string& path)> observer);

} // namespace sys
