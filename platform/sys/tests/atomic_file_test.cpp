#include "platform/sys/atomic_file.h"
#include "platform/sys/file_stamp.h"

#include "testing/temp_dir.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using sys::ExistingFile;
using sys::FileRole;

std::size_t entries(const fs::path& folder)
{
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

mode_t mode_of(const std::string& path)
{
    struct stat status { };
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// Records every flush to disk while it lives.
struct Syncs {
    Syncs()
    {
        sys::set_sync_observer([this](const std::string& path) { paths.push_back(path); });
    }
    ~Syncs() { sys::set_sync_observer({}); }
    std::vector<std::string> paths;
};

TEST(AtomicFile, ReplacesOrKeepsAndLeavesNoTemporaryFile)
{
    TempDir dir;
    for (const FileRole role : {FileRole::user_settings, FileRole::private_store}) {
        SCOPED_TRACE(role == FileRole::private_store ? "private store" : "user settings");
        const std::string path = dir.str(role == FileRole::private_store ? "a.store" : "a.ini");
        ASSERT_TRUE(sys::write_file_atomically(path, "one", ExistingFile::keep, role));
        const auto first = sys::file_stamp(path);
        errno = 0;
        EXPECT_FALSE(sys::write_file_atomically(path, "two", ExistingFile::keep, role));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(read_file(path), "one");

        Syncs syncs;
        ASSERT_TRUE(sys::write_file_atomically(path, "three", ExistingFile::replace, role));
        EXPECT_EQ(read_file(path), "three");
        const auto second = sys::file_stamp(path);
        ASSERT_TRUE(first && second);
        EXPECT_NE(first->inode, second->inode); // a new file, never the old one rewritten
        EXPECT_EQ(second->size, 5);
        // The fresh file, then the folder that names it, reached the disk.
        ASSERT_EQ(syncs.paths.size(), 2u);
        EXPECT_EQ(fs::path(syncs.paths[0]).parent_path(), dir.path());
        EXPECT_EQ(syncs.paths[1], dir.str() + "/");
    }
    EXPECT_EQ(entries(dir.path()), 2u);
    EXPECT_EQ(mode_of(dir.str("a.store")), 0600u);

    EXPECT_FALSE(sys::write_file_atomically(dir.str("no/folder/b"), "x", ExistingFile::replace));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(sys::file_stamp(dir.str()), std::nullopt); // a folder has no stamp
}

TEST(AtomicFile, PrivateStoresNeverWriteThroughALink)
{
    TempDir dir;
    const std::string victim = dir.str("victim");
    write_file(victim, "keep me");
    ::chmod(victim.c_str(), 0644);
    const std::string store = dir.str("store");

    // A link at the name is replaced by the new file; its target is left as it was.
    fs::create_symlink(victim, store);
    ASSERT_TRUE(sys::write_file_atomically(store, "new", ExistingFile::replace, FileRole::private_store));
    EXPECT_FALSE(fs::is_symlink(store));
    EXPECT_EQ(read_file(store), "new");
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_EQ(mode_of(victim), 0644u);

    // Reading refuses a link, a folder and a missing file, each with its reason.
    fs::remove(store);
    fs::create_symlink(victim, store);
    fs::create_directory(dir.path() / "folder");
    for (const auto& [path, error] : std::vector<std::pair<std::string, int>> {
             {store, ELOOP}, {dir.str("folder"), EINVAL}, {dir.str("missing"), ENOENT}}) {
        errno = 0;
        EXPECT_FALSE(sys::read_file_no_follow(path)) << path;
        EXPECT_EQ(errno, error) << path;
    }
    EXPECT_EQ(sys::read_file_no_follow(victim), "keep me");

    // User settings still follow the link to the file they name.
    ASSERT_TRUE(sys::write_file_atomically(store, "followed", ExistingFile::replace));
    EXPECT_TRUE(fs::is_symlink(store));
    EXPECT_EQ(read_file(victim), "followed");
}

TEST(AtomicFile, FoldersAreMadeBeneathTheRootThroughNoLink)
{
    TempDir dir;
    TempDir elsewhere;
    const fs::path root = dir.path() / "root";
    fs::create_directories(root);
    fs::create_directory_symlink(elsewhere.path(), root / "templates");

    Syncs syncs;
    EXPECT_TRUE(sys::make_folders_beneath(root.string(), (root / "a/b/c").string(), 0700));
    EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
    // Each new folder's entry reached the disk with the folder that holds it.
    EXPECT_EQ(syncs.paths,
        (std::vector<std::string> {root.string(), (root / "a").string(), (root / "a/b").string()}));
    EXPECT_TRUE(sys::make_folders_beneath(root.string(), (root / "a/b").string(), 0700));
    EXPECT_TRUE(sys::make_folders_beneath(root.string(), root.string(), 0700));

    for (const fs::path& refused :
        {root / "templates/x.new", root / "templates", root / "../outside", dir.path()}) {
        errno = 0;
        EXPECT_FALSE(sys::make_folders_beneath(root.string(), refused.string(), 0700)) << refused;
        EXPECT_NE(errno, 0) << refused;
    }
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_FALSE(fs::exists(dir.path() / "outside"));
}

} // namespace
