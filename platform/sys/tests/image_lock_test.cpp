#include "platform/sys/image_lock.h"

#include "testing/temp_dir.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Whether another open of the file could take byte 0 now (exclusive or shared).
bool other_open_could_lock(const std::string& path, short type)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    const bool got = ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
    ::close(fd);
    return got;
}

TEST(ImageLock, HeldAcrossOtherOpensAndClosesOfTheFile)
{
    TempDir dir;
    const std::string path = dir.str("logo.tif");
    std::ofstream(path) << "image";
    ASSERT_EQ(sys::rozireru_image_lock(path, true), 0);
    EXPECT_FALSE(other_open_could_lock(path, F_WRLCK));
    // A reader opening and closing the very file (as the image decoder does) keeps the lock,
    // which a classic record lock would lose on that close.
    ::close(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_FALSE(other_open_could_lock(path, F_RDLCK));
    sys::rozireru_image_unlock();
    EXPECT_TRUE(other_open_could_lock(path, F_WRLCK));

    ASSERT_EQ(sys::rozireru_image_lock(path, false), 0);
    EXPECT_TRUE(other_open_could_lock(path, F_RDLCK)) << "a shared lock admits other readers";
    EXPECT_FALSE(other_open_could_lock(path, F_WRLCK));
    sys::rozireru_image_unlock();
    sys::rozireru_image_unlock(); // nothing held: no effect
}

TEST(ImageLock, MissingFilesAndLinksAreNotOpened)
{
    TempDir dir;
    const std::string path = dir.str("none.tif");
    EXPECT_EQ(sys::rozireru_image_lock(path, true), 1);
    EXPECT_EQ(::access(path.c_str(), F_OK), -1);
    sys::rozireru_image_unlock();

    const std::string target = dir.str("other.tif");
    std::ofstream(target) << "image";
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    EXPECT_EQ(sys::rozireru_image_lock(path, true), 1);
    EXPECT_TRUE(other_open_could_lock(target, F_WRLCK));
    sys::rozireru_image_unlock();
}

} // namespace
