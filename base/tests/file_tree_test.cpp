/*
 * Checks wildcard matching, folder listing, recursive deletion, folder copying and renaming to a
 * wanted letter case against real files in a temporary folder. The fixture tests build a small
 * tree with write_file and links, make their calls, then compare what is left on disk, often
 * through files_below, as well as the return value. Return values differ by function:
 * recursive_unlink gives 1 when the path is gone, while copy_dir and fix_filename_case give 0 on
 * success. Several paths carry backslashes or a trailing separator, so the functions have to
 * accept those forms too.
 */
#include "base/file_tree.h"
#include "base/paths.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

class FileTree : public ::testing::Test {
protected:
    TempDir dir;

    // Every file below root as "relative/path=contents", sorted.
    static std::vector<std::string> files_below(const fs::path& root)
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            // is_directory follows links, so a link to a folder needs the second test to be listed
            // as "name=->" instead of being taken for a folder. The iterator does not descend into
            // such links by default.
            if (entry.is_directory() && !entry.is_symlink()) {
                // Only an empty folder gets an entry of its own, such as "new/"; other folders
                // show through what lies below them. That makes a stray folder visible in a
                // comparison.
                if (fs::is_empty(entry.path()))
                    found.push_back(fs::relative(entry.path(), root).string() + "/");
                continue;
            }
            found.push_back(fs::relative(entry.path(), root).string() + "="
                + (entry.is_symlink() ? "->" : read_file(entry.path())));
        }
        // Directory iteration has no set order, so sorting is what makes the list comparable.
        std::sort(found.begin(), found.end());
        return found;
    }
};

struct PatternCase {
    const char* name;
    const char* pattern;
    bool matches;
};

TEST(FilePattern, WildcardsMatchNamesIgnoringCase)
{
    // "README" matches "*.*" without holding a dot, and "*" also takes an empty name. In "acb"
    // against "a*b*c" the b comes last, which leaves no c for the end of the pattern.
    const PatternCase cases[] = {
        {"page.TIF", "*.tif", true},
        {"page.tiff", "*.tif", false},
        {"doc1.txt", "doc?.txt", true},
        {"doc.txt", "doc?.txt", false},
        {"README", "*.*", true},
        {"a.b.c", "*.c", true},
        {"abc", "a*b*c*", true},
        {"acb", "a*b*c", false},
        {"", "*", true},
        {"x", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " ~ " + c.pattern);
        EXPECT_EQ(matches_file_pattern(c.name, c.pattern), c.matches);
    }
    // Backing up over stars never goes exponential.
    EXPECT_FALSE(matches_file_pattern(std::string(5000, 'a'), "*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST_F(FileTree, TraverseListsMatchingEntriesInOrderAndStopsOnAResult)
{
    write_file(dir.path() / "b.TXT", "");
    write_file(dir.path() / "a.txt", "");
    write_file(dir.path() / "c.dat", "");
    fs::create_directory(dir.path() / "sub.txt");
    std::vector<std::string> seen;
    const TreeVisitor visit = [&](std::string_view folder, std::string_view pattern,
                                  std::string_view name, bool is_directory) {
        EXPECT_EQ(folder, dir.str());
        EXPECT_EQ(pattern, "*.txt");
        seen.push_back(std::string(name) + (is_directory ? "/" : ""));
        // The non-zero result ends the walk at b.TXT and becomes traverse_tree's own result, so
        // sub.txt, which also matches and comes next in order, is not visited.
        return name == "b.TXT" ? 7 : 0;
    };
    EXPECT_EQ(traverse_tree(dir.str(), "*.txt", visit), 7);
    EXPECT_EQ(seen, (std::vector<std::string> {"a.txt", "b.TXT"}));
    seen.clear();
    const TreeVisitor all = [&](auto, auto, std::string_view name, bool) {
        seen.emplace_back(name);
        return 0;
    };
    // An empty pattern lists all four entries. The missing folder below also gives 0, so that
    // result alone does not tell it from a finished walk.
    EXPECT_EQ(traverse_tree(dir.str(), "", all), 0);
    EXPECT_EQ(seen.size(), 4u);
    EXPECT_EQ(traverse_tree(dir.str("missing"), "*", all), 0);
}

TEST_F(FileTree, UnlinkRemovesTheTreeButNotWhatLinksPointTo)
{
    const fs::path outside = dir.path() / "outside";
    write_file(outside / "precious", "keep");
    write_file(dir.path() / "tree/a/b/f", "x");
    write_file(dir.path() / "tree/g", "y");
    // One link to a folder and one to a file lead out of the tree; following either while deleting
    // would destroy "precious".
    fs::create_directory_symlink(outside, dir.path() / "tree/a/link");
    fs::create_symlink(outside / "precious", dir.path() / "tree/file_link");
    EXPECT_EQ(recursive_unlink(dir.str() + "\\tree"), 1);
    EXPECT_FALSE(fs::exists(dir.path() / "tree"));
    EXPECT_EQ(read_file(outside / "precious"), "keep");
    EXPECT_EQ(recursive_unlink(dir.str("tree")), 1); // nothing there
    fs::create_directory_symlink(outside, dir.path() / "alias");
    // With a trailing slash the system resolves the link to the folder behind it, so the slash
    // must not reach the system if the link itself is to be removed.
    EXPECT_EQ(recursive_unlink(dir.str("alias/")), 1);
    // symlink_status looks at the link itself, so even a dangling link would count as left behind.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.path() / "alias")));
    EXPECT_EQ(read_file(outside / "precious"), "keep");
    write_file(dir.path() / "lone", "z");
    EXPECT_EQ(recursive_unlink(dir.str("lone")), 1);
    EXPECT_FALSE(fs::exists(dir.path() / "lone"));
}

TEST_F(FileTree, UnlinkLeavesDotEntriesAndReportsTheFolderKept)
{
    write_file(dir.path() / "tree/.keep", "");
    write_file(dir.path() / "tree/other", "");
    // The result is 0 because .keep holds the folder in place, yet its sibling is still deleted: a
    // kept entry does not stop the rest.
    EXPECT_EQ(recursive_unlink(dir.str("tree")), 0);
    EXPECT_TRUE(fs::exists(dir.path() / "tree/.keep"));
    EXPECT_FALSE(fs::exists(dir.path() / "tree/other"));
}

TEST_F(FileTree, CopyDirCopiesFilesButNotEmptyFoldersNorLinkedFolders)
{
    write_file(dir.path() / "src/a.txt", "A");
    write_file(dir.path() / "src/s/t/b.txt", "B");
    write_file(dir.path() / "src/.hidden", "H");
    fs::create_directory(dir.path() / "src/empty");
    write_file(dir.path() / "outside/secret", "S");
    fs::create_directory_symlink(dir.path() / "outside", dir.path() / "src/linked");
    write_file(dir.path() / "dst/a.txt", "old");
    // The target's a.txt starts as "old" and must end as "A". Had the empty or the linked folder
    // been copied, files_below would show "empty/" or "linked/secret=S".
    EXPECT_EQ(copy_dir(dir.str("src"), dir.str() + "\\dst\\"), 0);
    EXPECT_EQ(files_below(dir.path() / "dst"),
        (std::vector<std::string> {".hidden=H", "a.txt=A", "s/t/b.txt=B"}));
}

struct RefusedCopyCase {
    const char* source;
    const char* target;
};

TEST_F(FileTree, CopyDirOntoItselfOrIntoItsOwnSubfolderIsRefused)
{
    write_file(dir.path() / "src/sub/f", "F");
    fs::create_directory_symlink(dir.path() / "src", dir.path() / "alias");
    // These are spellings that reach src or a place inside it: another letter case, a link, a
    // subfolder not yet made and a ".." step. Comparing the two paths as plain text would miss
    // several of them, and copying into the source could feed the walk with its own output.
    const RefusedCopyCase cases[] = {
        {"src", "src"},
        {"src", "SRC\\"},
        {"src", "alias"},
        {"src", "src/sub"},
        {"src", "src/new/deeper"},
        {"src", "alias/new"},
        {"src/sub/..", "src/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + c.target);
        EXPECT_EQ(copy_dir(join_path(dir.str(), c.source), join_path(dir.str(), c.target)), 1);
        // Folders made before the refusal would show here, for example as "new/deeper/".
        EXPECT_EQ(files_below(dir.path() / "src"), (std::vector<std::string> {"sub/f=F"}));
    }
}

TEST_F(FileTree, CopyDirReportsACopyThatFails)
{
    write_file(dir.path() / "src/a", "A");
    write_file(dir.path() / "src/b", "B");
    write_file(dir.path() / "dst", "a file where the target folder should be");
    // A plain file occupies the target name, so neither a nor b can be copied below it. A missing
    // source, by contrast, counts as nothing to copy and gives 0.
    EXPECT_EQ(copy_dir(dir.str("src"), dir.str("dst")), 1);
    EXPECT_EQ(copy_dir(dir.str("missing"), dir.str("dst2")), 0);
}

TEST_F(FileTree, FixFilenameCaseRenamesToTheWantedCase)
{
    write_file(dir.path() / "d/report.txt", "r");
    write_file(dir.path() / "d/other.txt", "o");
    // The first argument carries the wanted spelling and the second the folder to look in:
    // report.txt becomes Report.TXT with its contents kept.
    EXPECT_EQ(fix_filename_case(dir.str() + "\\d\\Report.TXT", dir.str() + "\\d"), 0);
    EXPECT_EQ(
        files_below(dir.path() / "d"), (std::vector<std::string> {"Report.TXT=r", "other.txt=o"}));
}

TEST_F(FileTree, FixFilenameCaseNeverRenamesOverAnotherFile)
{
    // The three names differ only in case, so the test needs a file system that tells them apart;
    // otherwise the writes would land in one file. The wanted name is already taken, and renaming
    // another file to it would lose the contents "3".
    write_file(dir.path() / "d/REPORT.TXT", "1");
    write_file(dir.path() / "d/report.txt", "2");
    write_file(dir.path() / "d/Report.TXT", "3");
    EXPECT_EQ(fix_filename_case(dir.str("d/Report.TXT"), dir.str("d")), 1);
    EXPECT_EQ(files_below(dir.path() / "d"),
        (std::vector<std::string> {"REPORT.TXT=1", "Report.TXT=3", "report.txt=2"}));
}

} // namespace
