// Giving a file new contents all at once: the bytes go to a fresh file in the same folder,
// reach the disk, and the fresh file is renamed over the old name. Readers, other writers
// and a crash at any moment see the old file or the new one, never a part of either.
#pragma once

#include <string>
#include <string_view>
#include <sys/types.h>

namespace sys {

enum class ExistingFile {
    replace, // an existing file at the name is replaced
    keep, // an existing file (or anything else) at the name is left alone
};

// Writes bytes as the new contents of path. A link at path is followed (the file it names
// is replaced), and a replaced file hands its permission bits to the new one; a new file
// gets 0666 less the umask. With permissions other than 0 the new contents get exactly those
// bits instead, from the moment they are written (a file holding secrets: 0600). false on
// failure with errno set (EEXIST when existing is keep and the name is taken); no temporary
// file is left behind.
bool write_file_atomically(
    const std::string& path, std::string_view bytes, ExistingFile existing, unsigned permissions = 0);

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

} // namespace sys
