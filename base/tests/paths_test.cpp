/*
 * Checks path handling that accepts both slashes and backslashes, with drive letters, and produces
 * paths with forward slashes. Splitting leaves the text as it stands, while joining, completing
 * and comparing convert it first. The last tests look names up on disk without regard to case,
 * which needs a case-sensitive file system, since several names that differ only in case must
 * exist side by side.
 */
#include "base/paths.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

struct PartsCase {
    const char* path;
    const char* basename;
    const char* dirname;
    int full;
};

TEST(Paths, PartsSplitAtEitherSeparatorAndKnowDriveLetters)
{
    // A path directly under the root still has "." as its folder, though it counts as full. A
    // drive without a separator stays in the base name: "C:b.txt" is not split.
    const PartsCase cases[] = {
        {"C:\\a\\b.txt", "b.txt", "C:\\a", 1},
        {"C:/a/b.txt", "b.txt", "C:/a", 1},
        {"/srv/forms\\x.frm", "x.frm", "/srv/forms", 1},
        {"dir\\sub/", "", "dir\\sub", 0},
        {"b.txt", "b.txt", ".", 0},
        {"\\b.txt", "b.txt", ".", 1},
        {"/b.txt", "b.txt", ".", 1},
        {"C:b.txt", "C:b.txt", ".", 1},
        {"\\\\server\\share\\f", "f", "\\\\server\\share", 1},
        {"", "", ".", 0},
        {"a:", "a:", ".", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(zun_basename(c.path), c.basename);
        EXPECT_EQ(zun_dirname(c.path), c.dirname);
        EXPECT_EQ(is_fullpath(c.path), c.full);
    }
}

TEST(Paths, LocalPathsAreBuiltWithSlashes)
{
    std::string path = "C:\\a/b\\c";
    EXPECT_EQ(fix_dir_slash(path), 1);
    EXPECT_EQ(path, "C:/a/b/c");
    EXPECT_EQ(native_path("a\\b"), "a/b");
    // Separators on both sides of the seam collapse into one; an empty folder adds none, so the
    // result stays relative.
    EXPECT_EQ(join_path("/srv\\forms\\", "\\sub\\A.INI"), "/srv/forms/sub/A.INI");
    EXPECT_EQ(join_path("", "x\\y"), "x/y");
}

TEST(Paths, FullPathPrefixesTheCurrentFolderAndDropsOneTrailingSeparator)
{
    const std::string cwd = std::filesystem::current_path().string();
    EXPECT_EQ(make_fullpath("sub\\file.txt"), cwd + "/sub/file.txt");
    EXPECT_EQ(make_fullpath(""), cwd);
    EXPECT_EQ(make_fullpath("/srv/x/"), "/srv/x");
    // Just one of the two trailing separators goes, which leaves "/srv/x/". The root alone keeps
    // its slash.
    EXPECT_EQ(make_fullpath("\\srv\\x\\\\"), "/srv/x/");
    EXPECT_EQ(make_fullpath("/"), "/");
    // A drive letter makes the path full, so the current folder is not put in front.
    EXPECT_EQ(make_fullpath("C:\\x"), "C:/x");
}

TEST(Paths, CompareIgnoresCaseSeparatorsAndTrailingSeparator)
{
    EXPECT_EQ(compare_path("C:\\a", "c:\\A\\"), 0);
    EXPECT_EQ(compare_path("/srv/Forms", "\\SRV\\forms"), 0);
    // Only holds with case ignored, since in byte order B comes before a.
    EXPECT_LT(compare_path("/srv/a", "/srv/B"), 0);
    EXPECT_GT(compare_path("/srv/ab", "/srv/a"), 0);
    const std::string cwd = std::filesystem::current_path().string();
    // A relative path is completed with the current folder before the comparison.
    EXPECT_EQ(compare_path("x", cwd + "/X"), 0);
}

TEST(Paths, IllegalCharactersAreStripped)
{
    // The asterisk and question mark are not in this set, so stripping leaves them in the name.
    EXPECT_EQ(get_illegal_filename_chars(), "<>:\"/\\|\n");
    EXPECT_EQ(strip_illegal_filename_chars("a<b>c:d\"e/f\\g|h\ni*?"), "abcdefghi*?");
}

class PathCase : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(PathCase, UpperCaseNamesAreFoundWhateverTheirCaseOnDisk)
{
    write_file(dir.path() / "trelm.ini", "a");
    write_file(dir.path() / "Sub" / "specialw.ini", "b");
    EXPECT_EQ(find_in_folder_ignoring_case(dir.str(), "TRELM.INI"), dir.str("trelm.ini"));
    // Folder names are matched without regard to case too, and the answer carries the spelling
    // found on disk.
    EXPECT_EQ(
        find_in_folder_ignoring_case(dir.str(), "SUB\\SPECIALW.INI"), dir.str("Sub/specialw.ini"));
    EXPECT_EQ(find_in_folder_ignoring_case(dir.str(), "MISSING.INI"), std::nullopt);
    EXPECT_EQ(file_path_ignoring_case(dir.str() + "\\TRELM.INI"), dir.str("trelm.ini"));
    // Where the finder answers nullopt, this function returns the path as asked, so that a new
    // file can be created under it.
    EXPECT_EQ(file_path_ignoring_case(dir.str() + "/NEW.INI"), dir.str("NEW.INI"));
}

TEST_F(PathCase, TheExactNameWinsOverOtherCases)
{
    write_file(dir.path() / "Trelm.ini", "a");
    write_file(dir.path() / "TRELM.INI", "b");
    write_file(dir.path() / "trelm.ini", "c");
    EXPECT_EQ(file_path_ignoring_case(dir.str("trelm.ini")), dir.str("trelm.ini"));
    // No name matches exactly here; of the three candidates the answer is the one that comes first
    // in byte order.
    EXPECT_EQ(file_path_ignoring_case(dir.str("tRELM.INI")), dir.str("TRELM.INI"));
}

} // namespace
