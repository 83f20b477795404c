#include "platform/sys/atomic_file.h"
#include "platform/sys/file_stamp.h"

#include "testing/temp_dir.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

using sys::ExistingFile;

std::size_t entries(const TempDir& dir)
{
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
}

TEST(AtomicFile, ReplacesOrKeepsAndLeavesNoTemporaryFile)
{
    TempDir dir;
    const std::string path = dir.str("a.ini");
    ASSERT_TRUE(sys::write_file_atomically(path, "one", ExistingFile::keep));
    const auto first = sys::file_stamp(path);
    errno = 0;
    EXPECT_FALSE(sys::write_file_atomically(path, "two", ExistingFile::keep));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_file(path), "one");

    ASSERT_TRUE(sys::write_file_atomically(path, "three", ExistingFile::replace));
    EXPECT_EQ(read_file(path), "three");
    const auto second = sys::file_stamp(path);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->inode, second->inode); // a new file, never the old one rewritten
    EXPECT_EQ(second->size, 5);
    EXPECT_EQ(entries(dir), 1u);

    EXPECT_FALSE(sys::write_file_atomically(dir.str("no/folder/b"), "x", ExistingFile::replace));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(sys::file_stamp(dir.str()), std::nullopt); // a folder has no stamp
}

// Contents that hold a secret are never readable by others, new or replacing an open file.
TEST(AtomicFile, ChosenPermissionsHoldFromTheStart)
{
    TempDir dir;
    const std::string path = dir.str("book");
    const auto mode = [&] { return fs::status(path).permissions() & fs::perms::mask; };
    ASSERT_TRUE(sys::write_file_atomically(path, "open", ExistingFile::replace));
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    ASSERT_TRUE(sys::write_file_atomically(path, "secret", ExistingFile::replace, 0600));
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(sys::write_file_atomically(path, "again", ExistingFile::replace));
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write) << "kept by a later plain rewrite";
    ASSERT_TRUE(sys::write_file_atomically(dir.str("new"), "secret", ExistingFile::keep, 0600));
    EXPECT_EQ(fs::status(dir.str("new")).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
