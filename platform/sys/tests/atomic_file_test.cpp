#include "platform/sys/atomic_file.h"
#include "platform/sys/file_stamp.h"

#include "testing/temp_dir.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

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

// What the final name holds decides whether a replacement takes it; a link is never
// followed, and no fresh file is left behind either way.
TEST(FileReplacement, TakesTheNameOnlyAsItsRuleAllows)
{
    using sys::ReplaceOver;
    struct Case {
        const char* what;
        std::function<void(const TempDir&, const std::string&)> plant;
        ReplaceOver over;
        bool taken;
    };
    const auto nothing = [](const TempDir&, const std::string&) {};
    const auto plain = [](const TempDir&, const std::string& path) { write_file(path, "old"); };
    const auto link = [](const TempDir& dir, const std::string& path) {
        write_file(dir.path() / "victim", "victim");
        fs::create_symlink(dir.path() / "victim", path);
    };
    const auto dangling = [](const TempDir& dir, const std::string& path) {
        fs::create_symlink(dir.path() / "created", path);
    };
    const auto folder = [](const TempDir&, const std::string& path) { fs::create_directory(path); };
    const Case cases[] = {
        {"nothing", nothing, ReplaceOver::own_plain_file, true},
        {"a plain file", plain, ReplaceOver::own_plain_file, true},
        {"a link", link, ReplaceOver::own_plain_file, false},
        {"a dangling link", dangling, ReplaceOver::own_plain_file, false},
        {"a folder", folder, ReplaceOver::own_plain_file, false},
        {"a link, any entry", link, ReplaceOver::any_entry, true},
        {"a dangling link, any entry", dangling, ReplaceOver::any_entry, true},
        {"a folder, any entry", folder, ReplaceOver::any_entry, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.str("page.001");
        c.plant(dir, path);
        sys::FileReplacement file(path, c.over);
        ASSERT_TRUE(file.create(0600));
        ASSERT_EQ(::write(file.fd(), "new", 3), 3);
        EXPECT_EQ(file.final_name_allowed(), c.taken);
        errno = 0;
        EXPECT_EQ(file.commit(), c.taken);
        if (c.taken) {
            EXPECT_FALSE(fs::is_symlink(path));
            EXPECT_EQ(read_file(path), "new");
        } else {
            EXPECT_NE(errno, 0);
        }
        if (fs::exists(dir.path() / "victim")) {
            EXPECT_EQ(read_file(dir.path() / "victim"), "victim");
        }
        EXPECT_FALSE(fs::exists(dir.path() / "created"));
        std::size_t fresh = 0;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            fresh += entry.path().filename().string().starts_with(".~");
        EXPECT_EQ(fresh, 0u);
    }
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
