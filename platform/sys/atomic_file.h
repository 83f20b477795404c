// Giving a file new contents all at once: the bytes go to a fresh file in the same folder,
// reach the disk, and the fresh file is renamed over the old name. Readers, other writers
// and a crash at any moment see the old file or the new one, never a part of either.
#pragma once

#include <string>
#include <string_view>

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

} // namespace sys
