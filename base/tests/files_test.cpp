/*
 * Exercises checksums, file kind and size queries, folder creation, whole-file and partial copying
 * and the free-space query on real files in a temporary folder. The tests write their inputs, call
 * the functions with slash or backslash paths, and check the disk as well as the result, since a
 * refused or failed copy must leave old contents in place. Success is 1 for mkdir_fullpath but 0
 * for parent_dir and the copy and append functions. The chunk functions work on an open source
 * stream and hand it back at the position it had.
 */
#include "base/files.h"

#include "testing/temp_dir.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

class Files : public ::testing::Test {
protected:
    TempDir dir;

    // Lists the bare names of everything directly in the folder, sorted because iteration order is
    // not fixed. Comparing the full list is what exposes a leftover temporary file.
    std::vector<std::string> names() const
    {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir.path()))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

struct CheckSumCase {
    const char* name;
    // A std::string rather than a C string, because two_blocks holds zero bytes that would end a C
    // string early.
    std::string bytes;
    std::uint32_t sum;
};

TEST_F(Files, CheckSumMatchesTheServersWorkedValues)
{
    // 'a', 4095 zero bytes, 'b': the blocks are summed in file order, each one backwards.
    std::string two_blocks(4097, '\0');
    two_blocks.front() = 'a';
    two_blocks.back() = 'b';
    // The byte 0x80 is -128 as a signed char, which is 0xFFFFFF80 in 32 unsigned bits; an unsigned
    // reading would not set the upper bits. An empty file gives 1, which keeps it apart from the 0
    // for a missing file or a folder.
    const CheckSumCase cases[] = {
        {"abc", "abc", 0x129},
        {"ff", "\xff", 0xFFFFFFFF},
        {"80", "\x80", 0xFFFFFF80},
        {"empty", "", 1},
        {"two_blocks", two_blocks, 0xA0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir.path() / c.name, c.bytes);
        EXPECT_EQ(get_check_sum(dir.str(c.name)), c.sum);
    }
    EXPECT_EQ(get_check_sum(dir.str("missing")), 0u);
    EXPECT_EQ(get_check_sum(dir.str()), 0u);
}

TEST_F(Files, KindAndSize)
{
    write_file(dir.path() / "f.txt", "12345");
    EXPECT_EQ(getfiletype(dir.str("f.txt")), file_kind::regular);
    EXPECT_EQ(getfiletype(dir.str()), file_kind::directory);
    EXPECT_EQ(getfiletype("/dev/null"), file_kind::character_device);
    EXPECT_EQ(getfiletype(dir.str("missing")), file_kind::missing);
    EXPECT_EQ(getfiletype(""), file_kind::missing);
    EXPECT_EQ(getfilesize(dir.str() + "\\f.txt"), 5);
    // A missing file gives 0, which is also the size of an empty file, so getfiletype is needed to
    // tell them apart.
    EXPECT_EQ(getfilesize(dir.str("missing")), 0);
    EXPECT_EQ(getfilesize(""), 0);
}

TEST_F(Files, MkdirFullpathReportsWhetherTheFolderIsThere)
{
    EXPECT_EQ(mkdir_fullpath(dir.str() + "\\a/b\\c"), 1);
    EXPECT_TRUE(fs::is_directory(dir.path() / "a/b/c"));
    // An existing folder still counts as success, while a plain file in the middle of the path or
    // an empty path gives 0.
    EXPECT_EQ(mkdir_fullpath(dir.str("a/b")), 1);
    write_file(dir.path() / "file", "x");
    EXPECT_EQ(mkdir_fullpath(dir.str("file/sub")), 0);
    EXPECT_EQ(mkdir_fullpath(""), 0);
}

TEST_F(Files, ParentDirMakesTheFoldersAboveTheFileOnly)
{
    EXPECT_EQ(parent_dir(dir.str() + "\\x\\y\\z.txt"), 0);
    EXPECT_TRUE(fs::is_directory(dir.path() / "x/y"));
    EXPECT_FALSE(fs::exists(dir.path() / "x/y/z.txt"));
    write_file(dir.path() / "f", "x");
    // Here f is a plain file, so no folder y can be made under it.
    EXPECT_EQ(parent_dir(dir.str("f/y/z.txt")), 1);
    // The first part of a relative path is never made.
    const fs::path old_cwd = fs::current_path();
    // The relative paths below resolve against the working directory, which belongs to the whole
    // process and is therefore put back at the end.
    fs::current_path(dir.path());
    EXPECT_EQ(parent_dir("top/z.txt"), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "top"));
    // This time top is needed as the parent of sub; since it is missing and not made, sub cannot
    // be created either.
    EXPECT_EQ(parent_dir("top/sub/z.txt"), 1);
    fs::current_path(old_cwd);
}

TEST_F(Files, CopyReplacesTheTargetAndLeavesNoTemporaryFile)
{
    write_file(dir.path() / "src", "new contents");
    write_file(dir.path() / "dst", "old");
    EXPECT_EQ(copy_file(dir.str("src"), dir.str() + "\\dst"), 0);
    EXPECT_EQ(read_file(dir.path() / "dst"), "new contents");
    // A temporary file left from the copy would appear as a third name.
    EXPECT_EQ(names(), (std::vector<std::string> {"dst", "src"}));
}

TEST_F(Files, CopyOntoItselfIsRefusedAndKeepsTheFile)
{
    write_file(dir.path() / "f", "keep me");
    fs::create_directory(dir.path() / "d");
    // A hard link is the same file under an unrelated name, so comparing paths, even with ".."
    // resolved, cannot detect it. Opening it for writing would truncate the source before it is
    // read.
    fs::create_hard_link(dir.path() / "f", dir.path() / "link");
    EXPECT_EQ(copy_file(dir.str("f"), dir.str("f")), 1);
    EXPECT_EQ(copy_file(dir.str("f"), dir.str("d/../f")), 1);
    EXPECT_EQ(copy_file(dir.str("f"), dir.str("link")), 1);
    EXPECT_EQ(read_file(dir.path() / "f"), "keep me");
}

TEST_F(Files, FailedCopyKeepsTheOldTarget)
{
    write_file(dir.path() / "dst", "old");
    EXPECT_EQ(copy_file(dir.str("missing"), dir.str("dst")), 1);
    EXPECT_EQ(copy_file(dir.str(), dir.str("dst")), 1);
    EXPECT_EQ(read_file(dir.path() / "dst"), "old");
    // copy_file does not create the folders above its target; the caller has to make them first,
    // for example with parent_dir.
    EXPECT_EQ(copy_file(dir.str("dst"), dir.str("no/such/folder/x")), 1);
    EXPECT_EQ(names(), (std::vector<std::string> {"dst"}));
}

TEST_F(Files, AppendAddsTheSourceAndRefusesItself)
{
    write_file(dir.path() / "a", "head");
    write_file(dir.path() / "b", "+tail");
    EXPECT_EQ(append_file(dir.str("b"), dir.str("a")), 0);
    EXPECT_EQ(read_file(dir.path() / "a"), "head+tail");
    // Appending a file to itself could keep reading back its own new bytes, so it is refused and
    // the contents stay at "head+tail".
    EXPECT_EQ(append_file(dir.str("a"), dir.str("a")), 1);
    EXPECT_EQ(read_file(dir.path() / "a"), "head+tail");
    EXPECT_EQ(append_file(dir.str("missing"), dir.str("a")), 1);
    EXPECT_EQ(append_file(dir.str("a"), dir.str("no/x")), 1);
}

struct CloseFile {
    // unique_ptr does not call its deleter for a null pointer, so fclose is not reached when fopen
    // failed.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, CloseFile>;

// The range is half open and counted in bytes from zero: 2 to 5 covers offsets 2, 3 and 4, hence
// "234". An end past the file is cut at its last byte, and a start beyond the end copies nothing.
struct ChunkCase {
    std::int64_t start;
    std::int64_t end;
    const char* copied;
};

TEST_F(Files, ChunksCopyTheRangeAndRestoreTheSourcePosition)
{
    write_file(dir.path() / "src", "0123456789");
    const ChunkCase cases[] = {
        {2, 5, "234"},
        {10, 5, ""},
        {7, 100, "789"},
        {0, 10, "0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.copied);
        File from(std::fopen(dir.str("src").c_str(), "rb"));
        // No case begins or ends at offset 4, so finding the stream there afterwards shows that
        // the position was put back; the fgetc at the end of the loop must then read '4'.
        std::fseek(from.get(), 4, SEEK_SET);
        {
            // The inner scope closes the stream, and so flushes it, before dst is read back.
            File to(std::fopen(dir.str("dst").c_str(), "wb"));
            EXPECT_EQ(append_file_chunk(from.get(), c.start, c.end, to.get()), 0);
        }
        EXPECT_EQ(std::ftell(from.get()), 4);
        EXPECT_EQ(read_file(dir.path() / "dst"), c.copied);
        EXPECT_EQ(create_file_from_chunk(from.get(), c.start, c.end, dir.str("made")), 0);
        EXPECT_EQ(read_file(dir.path() / "made"), c.copied);
        EXPECT_EQ(std::fgetc(from.get()), '4');
    }
}

TEST_F(Files, ChunkWithFormfeedEndsWithTheFormfeedLine)
{
    write_file(dir.path() / "src", "page one\fpage two");
    File from(std::fopen(dir.str("src").c_str(), "rb"));
    {
        File to(std::fopen(dir.str("dst").c_str(), "wb"));
        // Offsets 0 to 8 cover "page one" and stop before the form feed at offset 8. The
        // formfeed() line follows directly, with no line break put in between.
        EXPECT_EQ(append_file_chunk_with_formfeed(from.get(), 0, 8, to.get()), 0);
    }
    EXPECT_EQ(read_file(dir.path() / "dst"), "page oneformfeed()\n");
    EXPECT_EQ(create_file_from_chunk(from.get(), 0, 3, dir.str("no/such/x")), 1);
}

TEST_F(Files, FreeSpaceIsThatOfTheFileSystemHoldingThePath)
{
    EXPECT_EQ(GetDiskFreeSpaceInMB(""), -1);
    const std::int64_t free = GetDiskFreeSpaceInMB(dir.str());
    EXPECT_GE(free, 0);
    const auto space = fs::space(dir.path());
    // The free member also counts space reserved for privileged users, unlike available. The
    // margin of 1024 MB allows for other programs using the disk between the two queries.
    EXPECT_NEAR(static_cast<double>(free), static_cast<double>(space.free / 1048576), 1024.0);
    // A path that does not exist yet counts on the folder that will hold it.
    EXPECT_NEAR(static_cast<double>(GetDiskFreeSpaceInMB(dir.str() + "\\not\\yet\\there")),
        static_cast<double>(free), 1024.0);
}

} // namespace
