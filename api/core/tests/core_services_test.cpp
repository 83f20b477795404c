/*
 * Checks helper services that work without a server: password scrambling, folder and file helpers,
 * description texts, the mount counter, the table of TIFF operations and the trap slot. The file
 * tests work in a temporary folder and compare both the error word and what is left on disk. The
 * clock, the operation table and the trap handler are shared by the whole process, so the tests
 * that set them reset them again, or their settings would reach later tests.
 */
#include "api/core/services/dates.h"
#include "api/core/wire/descriptions.h"
#include "api/core/services/file_helpers.h"
#include "api/core/services/mount_count.h"
#include "api/core/wire/password_scramble.h"
#include "api/core/services/tiff_operations.h"
#include "api/core/requests/trap_slot.h"

#include "testing/temp_dir.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

TEST(PasswordScramble, ThirteenPrintableCharactersAlwaysTheSame)
{
    std::set<std::string> seen;
    const std::string long_password(300, 'x');
    // The inputs include an empty text, one far longer than the result, two that differ in case
    // alone, and bytes above 127, which could leave the range if taken as negative. c_str() is
    // needed because a braced list must have one element type.
    for (const std::string password :
        {"", "a", "secret", "Secret", "sesame", long_password.c_str(), "\x80\xff\x01"}) {
        const std::string scrambled = KelEncrypt(password);
        ASSERT_EQ(scrambled.size(), 13u) << password;
        for (char c : scrambled) {
            EXPECT_GE(c, '<') << password;
            EXPECT_LE(c, '{') << password;
        }
        EXPECT_EQ(KelEncrypt(password), scrambled);
        seen.insert(scrambled);
    }
    EXPECT_EQ(seen.size(), 7u); // different passwords scramble differently
}

class FileHelpers : public ::testing::Test {
protected:
    TempDir dir;
};

TEST_F(FileHelpers, ParentDirCreatesTheFoldersAboveTheLastComponent)
{
    // Backslash and slash both separate folders, so three nested folders appear. The last
    // component counts as a file name and is not created.
    const std::string file = dir.str("a\\b/c/form.frm");
    EXPECT_EQ(KelParentDir(file), 0u);
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b" / "c"));
    EXPECT_FALSE(fs::exists(dir.path() / "a" / "b" / "c" / "form.frm"));
    EXPECT_EQ(KelParentDir(file), 0u); // all there: nothing to do

    write_file(dir.path() / "plain", "x");
    // A plain file stands where a folder is needed; the call must fail without making a folder
    // under a changed name.
    EXPECT_EQ(KelErrNo(KelParentDir(dir.str("plain/sub/file"))), ERR_NOT_A_FOLDER);
    EXPECT_FALSE(fs::exists(dir.path() / "plain.d"));

    const fs::path locked = dir.path() / "locked";
    fs::create_directory(locked);
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    if (::access(locked.c_str(), W_OK) != 0) { // a privileged user may write anyway
        EXPECT_EQ(KelErrNo(KelParentDir((locked / "new" / "file").string())), ERR_MKDIR);
    }
    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(FileHelpers, ParentDirCreatesNothingForAFileBelowTheRoot)
{
    // Nothing but the drive or the root stands above these files, so there is no folder to create.
    // Without drive letters, C: would be an ordinary name in the working directory, hence the last
    // check.
    EXPECT_EQ(KelParentDir("C:\\file.txt"), 0u);
    EXPECT_EQ(KelParentDir("/file.txt"), 0u);
    EXPECT_FALSE(fs::exists("C:"));
}

TEST_F(FileHelpers, FileCopyReplacesTheTargetAndNamesTheFailingFile)
{
    write_file(dir.path() / "source", "new contents");
    write_file(dir.path() / "target", "old");
    EXPECT_EQ(KelFileCopy(dir.str("source"), dir.str("target")), 0u);
    EXPECT_EQ(read_file(dir.path() / "target"), "new contents");

    // A missing source has to be noticed before the target is opened for writing, or the target
    // would already be empty. The message names whichever of the two files failed.
    EXPECT_EQ(KelErrNo(KelFileCopy(dir.str("missing"), dir.str("target"))), ERR_FILE_OPEN);
    EXPECT_EQ(KelErrMsg(), dir.str("missing"));
    EXPECT_EQ(read_file(dir.path() / "target"), "new contents");

    EXPECT_EQ(KelErrNo(KelFileCopy(dir.str("source"), dir.str("no/folder/target"))), ERR_FILE_OPEN);
    EXPECT_EQ(KelErrMsg(), dir.str("no/folder/target"));
}

TEST_F(FileHelpers, FileCopyOfAFileOntoItselfLosesNothing)
{
    write_file(dir.path() / "form", "the form");
    fs::create_symlink(dir.path() / "form", dir.path() / "alias");
    // One file under three spellings: its own path, a symbolic link and a path with a dot.
    // Comparing names would catch just the first, and opening the target for writing would empty
    // the source before it is read.
    for (const std::string& target : {dir.str("form"), dir.str("alias"), dir.str("./form")}) {
        EXPECT_EQ(KelErrNo(KelFileCopy(dir.str("form"), target)), ERR_FILE_OPEN) << target;
        EXPECT_EQ(read_file(dir.path() / "form"), "the form");
    }
}

TEST_F(FileHelpers, RenameNeverReplacesAFile)
{
    write_file(dir.path() / "one", "1");
    write_file(dir.path() / "two", "2");
    EXPECT_EQ(KelRename(dir.str("one"), dir.str("moved")), 0u);
    EXPECT_EQ(read_file(dir.path() / "moved"), "1");
    EXPECT_FALSE(fs::exists(dir.path() / "one"));
    // A POSIX rename would replace the existing target without notice; here the occupied name
    // gives ERR_RENAME.
    EXPECT_EQ(KelErrNo(KelRename(dir.str("moved"), dir.str("two"))), ERR_RENAME);
    EXPECT_EQ(read_file(dir.path() / "two"), "2");
    EXPECT_EQ(KelErrNo(KelRename(dir.str("missing"), dir.str("three"))), ERR_RENAME);
}

TEST(Descriptions, StrStrFindsWholeWordsOnly)
{
    struct Case {
        const char* text;
        const char* word;
        std::optional<std::size_t> at;
    };
    // A hit needs white space or an end of the text on both sides. In "cats and cat" the first cat
    // runs on into an s, so the answer is 9. The word itself may contain a blank.
    const Case cases[] = {
        {"the cat sat", "cat", 4},
        {"concat", "cat", std::nullopt},
        {"cats and cat", "cat", 9},
        {"cat", "cat", 0},
        {"a\tcat\n", "cat", 2},
        {"Invoice 12", "Invoice 12", 0},
        {"", "cat", std::nullopt},
        {"cat", "", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KelStrStr(c.text, c.word), c.at) << c.text << " / " << c.word;
}

TEST(Descriptions, MergeAddsWhatTheSecondSays)
{
    // In merged, nullopt means that the first text needs no change.
    struct Case {
        const char* first;
        const char* second;
        std::optional<std::string> merged;
    };
    // Missing words are added, and words with a key are gathered under it regardless of case:
    // "Memo T_1" with "Memo U_2 T_3" joins 3 to the T entry and appends U_2. Repeated keys within
    // the first text are joined too, and a key without a value, such as X_, is dropped.
    const Case cases[] = {
        {"Invoice 12 CUST_abc", "Invoice 12 CUST_abc", std::nullopt},
        {"Invoice 12 CUST_abc", "Invoice 12 DATE_2001", "Invoice 12 CUST_abc DATE_2001"},
        {"Invoice", "Invoice 12", "Invoice 12"},
        {"Invoice 12", "Invoice", std::nullopt},
        {"Invoice", "Receipt", "Invoice Receipt"},
        {"", "  Receipt   of  May ", "Receipt of May"},
        {"Note", "", std::nullopt},
        {"NAME_John  Smith CITY_Paris", "name_Smith", std::nullopt},
        {"NAME_John", "NAME_Smith", "NAME_John Smith"},
        {"K_a K_b", "", "K_a b"},
        {"K_a k_a", "", "K_a"},
        {"A_B_C", "D_1", "B_C D_1"},
        {"X_ Y_1", "Z_2", "Y_1 Z_2"},
        {"Memo T_1", "Memo U_2 T_3", "Memo T_1 3 U_2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KelMergeDesc(c.first, c.second), c.merged) << c.first << " + " << c.second;
}

class MountCounts : public ::testing::Test {
protected:
    void TearDown() override { dates_reset(); }
    // Puts the 70-byte field at offset 152, zeroed and then filled from the front. The R bytes on
    // both sides, at 151 and at 152 + 70 = 222, show writes outside it.
    std::vector<char> record(std::string_view field)
    {
        std::vector<char> bytes(260, 'R');
        std::fill_n(bytes.begin() + 152, 70, '\0');
        std::copy(field.begin(), field.end(), bytes.begin() + 152);
        return bytes;
    }
};

TEST_F(MountCounts, CountsFollowTheMonths)
{
    dates_fix_clock(KelStrToDate("03/15/2024"), 0); // March 2024
    struct Case {
        const char* field;
        int mounts;
        const char* updated;
    };
    // A field holds a month, its count and the counts of the 11 months before. From 12/2023 to
    // March the 5 moves three places back and the two months between get 0. A field dated 5/2024
    // loses its first two counts, so 2 becomes the current one and rises to 3. After 12 months no
    // old count is left.
    const Case cases[] = {
        {"3/2024 5 1 2 3 4 5 6 7 8 9 10 11", 2, "3/2024 7 1 2 3 4 5 6 7 8 9 10 11"},
        {"2/2024 5 1 2 3 4 5 6 7 8 9 10 11", 1, "3/2024 1 5 1 2 3 4 5 6 7 8 9 10"},
        {"12/2023 5 1 2 3 4 5 6 7 8 9 10 11", 1, "3/2024 1 0 0 5 1 2 3 4 5 6 7 8"},
        {"5/2024 5 1 2 3 4 5 6 7 8 9 10 11", 1, "3/2024 3 3 4 5 6 7 8 9 10 11 0 0"},
        {"3/2023 5 1 2 3 4 5 6 7 8 9 10 11", 1, "3/2024 1 0 0 0 0 0 0 0 0 0 0 0"},
        {"3/2024 4", 1, "3/2024 5 0 0 0 0 0 0 0 0 0 0 0"},
        {"", 1, "3/2024 1 0 0 0 0 0 0 0 0 0 0 0"},
    };
    for (const Case& c : cases) {
        std::vector<char> bytes = record(c.field);
        EXPECT_EQ(KelUpdateMountCount(bytes, c.mounts), c.updated) << c.field;
        EXPECT_EQ(std::string(bytes.data() + 152), c.updated) << c.field;
        EXPECT_EQ(bytes[151], 'R');
        EXPECT_EQ(bytes[222], 'R');
    }
}

TEST_F(MountCounts, TheFieldKeepsItsWidth)
{
    dates_fix_clock(KelStrToDate("11/02/2024"), 0);
    // Five long counts and the zeros for the missing ones need more than the field holds, so the
    // text is cut to 69 characters and the 70th byte stays the terminator.
    std::vector<char> bytes
        = record("11/2024 2147483647 2000000000 2000000000 2000000000 2000000000");
    const std::string field = KelUpdateMountCount(bytes, 1);
    EXPECT_EQ(field.size(), 69u);
    EXPECT_EQ(bytes[152 + 69], '\0');
    EXPECT_EQ(bytes[222], 'R');
    // 200 bytes end before the field does, at 222, so the call must refuse rather than write a
    // part.
    std::vector<char> too_short(200, 'x');
    EXPECT_EQ(KelUpdateMountCount(too_short, 1), "");
    EXPECT_EQ(too_short, std::vector<char>(200, 'x'));
}

class TiffForwards : public ::testing::Test {
protected:
    void TearDown() override { tiff_operations_reset(); }
};

TEST_F(TiffForwards, UnregisteredOperationsAnswerZeroAndTouchNothing)
{
    int width = -1, length = -1, bits = -1, samples = -1;
    double x = -1, y = -1;
    std::string notes = "kept";
    ErrorWord status = 7;
    EXPECT_EQ(KelTiffPageCount("a.tif"), 0);
    EXPECT_EQ(KelTiffClipRotate("a", "b", 0, 0, 1, 1, 90, 0), 0);
    EXPECT_EQ(KelTiffInfo("a", width, length, x, y), 0);
    EXPECT_EQ(KelTiffColorInfo("a", bits, samples), 0);
    EXPECT_EQ(KelFormToTiff("g", "f", "d", 'C', 1, 300, 1, "o", status), 0);
    EXPECT_EQ(KelAddAnnotationToTiff("a", image_t {}, 100, notes), 0);
    EXPECT_EQ(KelTiffExtractPage("a", "b"), 0);
    EXPECT_EQ(KelTiffAppendPage("a", std::nullopt), 0);
    EXPECT_EQ(width, -1);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(notes, "kept");
    EXPECT_EQ(status, 7u);
}

TEST_F(TiffForwards, RegisteredOperationsGetTheArgumentsAndGiveTheirResults)
{
    TiffFuncs functions;
    // Answers 11 when the arguments arrive in their places; the four coordinates differ, so
    // swapping two would give -1.
    functions.clip_rotate = [](std::string_view in, std::string_view out, double x, double y,
                                double w, double h, int angle, int mode) {
        return in == "in" && out == "out" && x == 1.5 && y == 2 && w == 3 && h == 4 && angle == 90
                && mode == 2
            ? 11
            : -1;
    };
    functions.info = [](std::string_view, int& width, int& length, double& x, double& y) {
        width = 2550;
        length = 3300;
        x = y = 300;
        return 1;
    };
    functions.form_to_tiff = [](std::string_view group, std::string_view, std::string_view,
                                 char type, std::int16_t page, double, double,
                                 std::optional<std::string_view> output, ErrorWord& status) {
        status = 5;
        return group == "G" && type == 'C' && page == 3 && !output ? 12 : -1;
    };
    functions.page_count = [](std::string_view) { return 2; };
    functions.append_page
        = [](std::string_view, std::optional<std::string_view> page) { return page ? 0 : 9; };
    KelTiffRegister(functions);
    functions.page_count = nullptr; // the table was copied

    int width = 0, length = 0;
    double x = 0, y = 0;
    ErrorWord status = 0;
    EXPECT_EQ(KelTiffClipRotate("in", "out", 1.5, 2, 3, 4, 90, 2), 11);
    EXPECT_EQ(KelTiffInfo("p", width, length, x, y), 1);
    EXPECT_EQ(width, 2550);
    EXPECT_EQ(y, 300);
    EXPECT_EQ(KelFormToTiff("G", "F", "D", 'C', 3, 300, 1, std::nullopt, status), 12);
    EXPECT_EQ(status, 5u);
    EXPECT_EQ(KelTiffPageCount("p"), 2);
    EXPECT_EQ(KelTiffAppendPage("m", std::nullopt), 9);
    EXPECT_EQ(KelTiffExtractPage("m", "p"), 0); // a slot left empty
}

TEST(TrapSlot, TheHandlerAnswersOrTheWordComesBack)
{
    std::string text = "1|Continue?";
    // An error word carries its number in the upper 16 bits, so 258u << 16 stands for 258. Without
    // a handler the same word and an unchanged text come back.
    EXPECT_EQ(KelHandleError(258u << 16, text), 258u << 16);
    EXPECT_EQ(text, "1|Continue?");
    EXPECT_EQ(KelInitTrap([](ErrorWord word, std::string& answer) {
        answer = "yes";
        return word == (258u << 16) ? 264u << 16 : word;
    }),
        0);
    EXPECT_EQ(KelHandleError(258u << 16, text), 264u << 16);
    EXPECT_EQ(text, "yes");
    trap_slot_reset();
    EXPECT_EQ(KelHandleError(62u << 16, text), 62u << 16);
}

} // namespace
