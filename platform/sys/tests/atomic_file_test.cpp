/*
 * Checks, on real files in temporary folders, how atomic writes, no-follow reads, folder creation
 * and FileReplacement treat what already stands at a name. Results are judged from the file system
 * afterwards: contents, inodes, permission bits, links and leftover entries. Flushes are seen
 * through Syncs, which sets an observer for its lifetime, so writes made before it is built are
 * not recorded. Where errno is cleared first, an older value cannot satisfy the check.
 */
#include "platform/sys/atomic_file.h"
#include "platform/sys/file_stamp.h"

#include "testing/temp_dir.h"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using sys::ExistingFile;
using sys::FileRole;

// Counts direct entries of every kind, hidden ones too, so a forgotten temporary file raises the
// number.
std::size_t entries(const fs::path& folder)
{
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

// lstat reports on a link itself, not on its target. The mask keeps the set-id and sticky bits, so
// a stray one fails the comparison too.
mode_t bits_of(const std::string& path)
{
    struct stat status { };
    ::lstat(path.c_str(), &status);
    return status.st_mode & 07777;
}

// Records every flush to disk while it lives.
struct Syncs {
    Syncs()
    {
        // The observer holds this object's address, so the object must stay where it was built
        // until its destructor runs.
        sys::set_sync_observer([this](const std::string& path) { paths.push_back(path); });
    }
    // An empty function removes the observer while paths still exists, since members are destroyed
    // after this body.
    ~Syncs() { sys::set_sync_observer({}); }
    std::vector<std::string> paths;
};

TEST(AtomicFile, ReplacesOrKeepsAndLeavesNoTemporaryFile)
{
    TempDir dir;
    // Both roles must keep the same promises, and each round uses its own file name, so the first
    // write with keep finds the name free.
    for (const FileRole role : {FileRole::user_settings, FileRole::private_store}) {
        SCOPED_TRACE(role == FileRole::private_store ? "private store" : "user settings");
        const std::string path = dir.str(role == FileRole::private_store ? "a.store" : "a.ini");
        ASSERT_TRUE(sys::write_file_atomically(path, "one", ExistingFile::keep, role));
        const auto first = sys::file_stamp(path);
        errno = 0;
        EXPECT_FALSE(sys::write_file_atomically(path, "two", ExistingFile::keep, role));
        EXPECT_EQ(errno, EEXIST);
        EXPECT_EQ(read_file(path), "one");

        // Built only now, so that the flushes of the first write are not among those counted
        // below.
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
    // One file per round, a.ini and a.store; a temporary file left by any of the writes, the
    // refused ones included, would make it more than 2.
    EXPECT_EQ(entries(dir.path()), 2u);
    EXPECT_EQ(bits_of(dir.str("a.store")), 0600u);

    EXPECT_FALSE(sys::write_file_atomically(dir.str("no/folder/b"), "x", ExistingFile::replace));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(sys::file_stamp(dir.str()), std::nullopt); // a folder has no stamp
}

TEST(AtomicFile, PrivateStoresNeverWriteThroughALink)
{
    TempDir dir;
    const std::string victim = dir.str("victim");
    // The content and the 0644 mode are both checked after the write, since a write through the
    // link could change either.
    write_file(victim, "keep me");
    ::chmod(victim.c_str(), 0644);
    const std::string store = dir.str("store");

    // A link at the name is replaced by the new file; its target is left as it was.
    fs::create_symlink(victim, store);
    ASSERT_TRUE(sys::write_file_atomically(store, "new", ExistingFile::replace, FileRole::private_store));
    EXPECT_FALSE(fs::is_symlink(store));
    EXPECT_EQ(read_file(store), "new");
    EXPECT_EQ(read_file(victim), "keep me");
    EXPECT_EQ(bits_of(victim), 0644u);

    // Reading refuses a link, a folder and a missing file, each with its reason.
    fs::remove(store);
    fs::create_symlink(victim, store);
    fs::create_directory(dir.path() / "folder");
    // The link's target is readable, so ELOOP shows that the link itself was refused and not what
    // it leads to.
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
    // The link leads out of the root into a separate folder, so anything created through it would
    // show up in elsewhere.
    fs::create_directory_symlink(elsewhere.path(), root / "templates");

    Syncs syncs;
    EXPECT_TRUE(sys::make_folders_beneath(root.string(), (root / "a/b/c").string(), 0700));
    EXPECT_TRUE(fs::is_directory(root / "a/b/c"));
    // Each new folder's entry reached the disk with the folder that holds it.
    EXPECT_EQ(syncs.paths,
        (std::vector<std::string> {root.string(), (root / "a").string(), (root / "a/b").string()}));
    // Folders that already exist count as success, and so does the root itself, with nothing left
    // to make.
    EXPECT_TRUE(sys::make_folders_beneath(root.string(), (root / "a/b").string(), 0700));
    EXPECT_TRUE(sys::make_folders_beneath(root.string(), root.string(), 0700));

    // Four ways out of the root: a folder below a link, the link as the last part, a climb through
    // "..", and a path that is the root's own parent.
    for (const fs::path& refused :
        {root / "templates/x.new", root / "templates", root / "../outside", dir.path()}) {
        errno = 0;
        EXPECT_FALSE(sys::make_folders_beneath(root.string(), refused.string(), 0700)) << refused;
        EXPECT_NE(errno, 0) << refused;
    }
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_FALSE(fs::exists(dir.path() / "outside"));
}

// What the final name holds decides whether a replacement takes it; a link is never
// followed, and no fresh file is left behind either way.
TEST(FileReplacement, TakesTheNameOnlyAsItsRuleAllows)
{
    using sys::ReplaceOver;
    // plant puts an entry at the final name before the replacement starts; taken says whether
    // commit must succeed over it.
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
    // The target does not exist, so a write that followed this link would create it, which the
    // check for "created" below would notice.
    const auto dangling = [](const TempDir& dir, const std::string& path) {
        fs::create_symlink(dir.path() / "created", path);
    };
    const auto folder = [](const TempDir&, const std::string& path) { fs::create_directory(path); };
    // The same links are refused under own_plain_file and replaced under any_entry. A folder is
    // refused under both, as a file cannot be renamed over a folder.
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
        // Asked before the commit, this must already give the answer that commit then gives.
        EXPECT_EQ(file.final_name_allowed(), c.taken);
        errno = 0;
        EXPECT_EQ(file.commit(), c.taken);
        if (c.taken) {
            EXPECT_FALSE(fs::is_symlink(path));
            EXPECT_EQ(read_file(path), "new");
        } else {
            EXPECT_NE(errno, 0);
        }
        // Only the link cases plant a victim. Its text must survive even when the commit succeeds,
        // because the link is replaced and not its target.
        if (fs::exists(dir.path() / "victim")) {
            EXPECT_EQ(read_file(dir.path() / "victim"), "victim");
        }
        EXPECT_FALSE(fs::exists(dir.path() / "created"));
        // Counts names starting with ".~". The replacement object is still alive here, so a fresh
        // file must be gone through commit itself and not through the destructor.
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
    // Opens the file to others (0604), so the next write shows that a mode given by the caller
    // wins over the mode of the file it replaces.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
    ASSERT_TRUE(sys::write_file_atomically(path, "secret", ExistingFile::replace, 0600));
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(sys::write_file_atomically(path, "again", ExistingFile::replace));
    EXPECT_EQ(mode(), fs::perms::owner_read | fs::perms::owner_write) << "kept by a later plain rewrite";
    // With no earlier file to take a mode from, the given 0600 must hold for a newly created name
    // as well.
    ASSERT_TRUE(sys::write_file_atomically(dir.str("new"), "secret", ExistingFile::keep, 0600));
    EXPECT_EQ(fs::status(dir.str("new")).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
}

} // namespace
