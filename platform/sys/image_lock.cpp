#include "platform/sys/image_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace sys {

namespace {

int image_lock_fd = -1;

int image_lock_byte(short type, int command)
{
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    lock.l_pid = 0; // required by open-file-description locks
    int result = 0;
    do
        result = ::fcntl(image_lock_fd, command, &lock);
    while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

int rozireru_image_lock(const std::string& path, bool exclusive)
{
    if (image_lock_fd < 0) {
        // Never through a link: the lock is taken on the image file itself.
        image_lock_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (image_lock_fd < 0)
            return 1;
    }
    if (image_lock_byte(exclusive ? F_WRLCK : F_RDLCK, F_OFD_SETLKW) == 0)
        return 0;
    // Not locked: the file is not kept either, so the next lock opens its own file.
    const int error = errno;
    ::close(image_lock_fd);
    image_lock_fd = -1;
    errno = error;
    return 1;
}

void rozireru_image_unlock()
{
    if (image_lock_fd < 0)
        return;
    image_lock_byte(F_UNLCK, F_OFD_SETLK);
    ::close(image_lock_fd);
    image_lock_fd = -1;
}

} // namespace sys
