// The lock that orders processes building the same cache file of a form image: a 1-byte lock
// at the start of the image file itself. It is an open-file-description lock, owned by the
// descriptor this module opens, so that other opens and closes of the same file in this
// process (the image reader's) leave it in place. One file is locked at a time.
//
//   if (sys::rozireru_image_lock(path, true) == 0) {   // waits for other processes
//       build_cache();
//       sys::rozireru_image_unlock();
//   }
#pragma once

#include <string>

namespace sys {

// Opens the file for reading and writing when no file is held (only if it exists and is not
// a link), then locks its first byte, exclusively when asked, waiting until the lock is
// granted. 0 on success; 1 when the file cannot be opened or locked (errno says why; nothing
// is kept).
int rozireru_image_lock(const std::string& path, bool exclusive);
// Unlocks, closes and forgets the file.
void rozireru_image_unlock();

} // namespace sys
