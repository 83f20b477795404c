/*
 * Checks reading and writing of ini values by file path, against real files in a temporary folder.
 * A reader finds the file, parses it or reuses a kept parse, and copies the answer out under a
 * size limit; a writer turns null arguments into removals and replaces the file when its text
 * changes. Parses are kept between calls, so the fixture resets that state before each test. The
 * last two tests fix when a kept parse may answer.
 */
#include "base/ini_file.h"

#include "testing/temp_dir.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;

class IniFile : public ::testing::Test {
protected:
    void SetUp() override { ini_file_reset(); }

    std::string file(const char* name, std::string_view text)
    {
        write_file(dir.path() / name, text);
        return dir.str(name);
    }

    std::string read(
        const char* section, const char* key, const char* def, int size, const std::string& path)
    {
        std::string out = "untouched";
        ini_get_string(section, key, def, out, size, path);
        return out;
    }

    TempDir dir;
};

const char* const sample = "[Net]\n"
                           "Host = \"north  \" \n"
                           "Single='x'\n"
                           "Lone=\"\n"
                           "Long=abcdefghijklmnopqrst\n"
                           "Empty=\n"
                           "[Other]\n"
                           "[Net]\n"
                           "Late=1\n";

struct StringCase {
    const char* name;
    const char* section;
    const char* key;
    const char* def;
    // Room in characters, counting the closing NUL: 10 leaves 9 for a value. A list needs two NULs
    // at its end, so 8 leaves 6.
    int size;
    std::string out;
    int count;
};

// For a list that fits, the count takes in the NUL after each name: 23 letters and 5 NULs make 28.
// For a cut list it is size - 2, here 6, though the output Host, NUL, S, NUL holds 7 characters.
TEST_F(IniFile, StringReaderAnswersAsThePrivateProfileCallsDo)
{
    const std::string path = file("a.ini", sample);
    const StringCase cases[] = {
        {"quotes removed, blanks inside kept", "net", "HOST", "d", 100, "north  ", 7},
        {"single quotes", "Net", "Single", "d", 100, "x", 1},
        {"lone quote kept", "Net", "Lone", "d", 100, "\"", 1},
        {"cut to size - 1", "Net", "Long", "d", 10, "abcdefghi", 9},
        {"empty value", "Net", "Empty", "d", 100, "", 0},
        {"second section of a name unseen", "Net", "Late", "d", 100, "d", 1},
        {"default, trailing blanks removed", "Net", "none", "dflt  ", 100, "dflt", 4},
        {"default cut", "Net", "none", "default", 4, "def", 3},
        {"null default", "Net", "none", nullptr, 100, "", 0},
        {"key list", "Net", nullptr, "d", 100, "Host\0Single\0Lone\0Long\0Empty\0"s, 28},
        {"key list cut to size - 2", "Net", nullptr, "d", 8, "Host\0S\0"s, 6},
        {"empty key list gives the default", "Other", nullptr, "d", 100, "d", 1},
        {"section names", nullptr, "k", "d", 100, "Net\0Other\0"s, 10},
        {"no room", "Net", "Host", "d", 0, "", 0},
    };
    for (const auto& c : cases) {
        std::string out = "untouched";
        EXPECT_EQ(ini_get_string(c.section, c.key, c.def, out, c.size, path), c.count) << c.name;
        EXPECT_EQ(out, c.out) << c.name;
    }
    EXPECT_EQ(read("Net", "Host", "gone", 100, dir.str("missing.ini")), "gone");
    EXPECT_EQ(split_ini_list("Host\0S\0"s), (Strings {"Host", "S"}));
}

TEST_F(IniFile, IntegerReaderReadsTheLeadingNumber)
{
    const std::string path = file("n.ini",
        "[n]\nplain=42\nsigned= -7\nhex=0x1F\nbinary=0b101\ntail=12abc\nword=abc\nempty=\n"
        "wraps=4294967295\nquoted=\"5\"\n");
    // A text without a leading number gives 0, but an empty value counts as missing and gives the
    // default 99. 4294967295 is 2^32 - 1, which wraps to -1 in a 32-bit int.
    const std::pair<const char*, int> cases[]
        = {{"plain", 42}, {"signed", -7}, {"hex", 31}, {"binary", 5}, {"tail", 12}, {"word", 0},
            {"empty", 99}, {"wraps", -1}, {"quoted", 5}, {"missing", 99}};
    for (const auto& [key, expected] : cases)
        EXPECT_EQ(ini_get_int("N", key, 99, path), expected) << key;
}

TEST_F(IniFile, StructuresRoundTripAndBadChecksumsAreRefused)
{
    const std::string path = dir.str("s.ini");
    const std::array<std::byte, 3> data = {std::byte {0x01}, std::byte {0xAB}, std::byte {0xFF}};
    // The bytes are written as hex digits with a checksum byte behind them: 01 + AB + FF = 1AB, of
    // which the low byte AB is kept.
    ASSERT_EQ(ini_write_struct("s", "k", data, path), 1);
    EXPECT_EQ(read_file(path), "[s]\nk=01ABFFAB\n");

    std::array<std::byte, 3> back {};
    EXPECT_TRUE(ini_get_struct("S", "K", back, path));
    EXPECT_EQ(back, data);

    std::array<std::byte, 2> other_size {};
    EXPECT_FALSE(ini_get_struct("s", "k", other_size, path));
    ASSERT_EQ(ini_write_string("s", "k", "01abffac", path), 1);
    back = {};
    EXPECT_FALSE(ini_get_struct("s", "k", back, path));
    EXPECT_EQ(back, (std::array<std::byte, 3> {}));
    ASSERT_EQ(ini_write_string("s", "k", "01abffab", path), 1);
    EXPECT_TRUE(ini_get_struct("s", "k", back, path));
}

TEST_F(IniFile, RewritesKeepCommentsAndBlankLines)
{
    const std::string path
        = file("c.ini", "; site settings\n\n[Net]\n; host\nHost=a\nOld=1\n\n[View]\nZoom=1\n");
    EXPECT_EQ(ini_write_string("net", "host", "b", path), 1);
    EXPECT_EQ(ini_write_string("Net", "Old", nullptr, path), 1);
    EXPECT_EQ(ini_write_string("Net", "New", "2", path), 1);
    // A null key removes the whole section. The text then ends in the blank line after New=2, so
    // the section added next gets no second blank line.
    EXPECT_EQ(ini_write_string("View", nullptr, nullptr, path), 1);
    EXPECT_EQ(ini_write_string("Added", "k", "v", path), 1);
    EXPECT_EQ(read_file(path), "; site settings\n\n[Net]\n; host\nHost=b\nNew=2\n\n[Added]\nk=v\n");
    EXPECT_EQ(read("Net", "Host", "", 100, path), "b");
    EXPECT_EQ(read("View", "Zoom", "gone", 100, path), "gone");
}

TEST_F(IniFile, WritesReplaceTheFileWhole)
{
    const std::string path = file("w.ini", "[a]\nk=1\n");
    ::chmod(path.c_str(), 0640);
    // A new inode shows that another file took the place of the old one; the same inode shows that
    // nothing was replaced.
    const auto inode = [&] {
        struct stat status { };
        ::stat(path.c_str(), &status);
        return status.st_ino;
    };
    const auto before = inode();
    EXPECT_EQ(ini_write_string("a", "k", "1", path), 1); // unchanged: not rewritten
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(ini_write_string("a", "k", "2", path), 1);
    EXPECT_NE(inode(), before);
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // One entry means that no temporary file stays behind. This count has to come before the link
    // is made, which adds an entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);

    // A link is followed: the file it names gets the new text.
    fs::create_symlink(path, dir.path() / "link.ini");
    EXPECT_EQ(ini_write_string("a", "k", "3", dir.str("link.ini")), 1);
    // Replacing the path as given would have turned the link into a plain file.
    EXPECT_TRUE(fs::is_symlink(dir.path() / "link.ini"));
    EXPECT_EQ(read_file(path), "[a]\nk=3\n");
}

TEST_F(IniFile, RefusedAndSpecialWrites)
{
    const std::string path = dir.str("r.ini");
    // A line end inside a value would turn one write into a new section with a key of its own, so
    // the call answers 0 and writes nothing.
    EXPECT_EQ(ini_write_string("a", "k", "1\n[Environment]\nPATH=/x", path), 0);
    EXPECT_EQ(ini_write_string("a", "k\r", "1", path), 0);
    EXPECT_EQ(ini_write_string(nullptr, "k", "1", path), 0);
    EXPECT_EQ(ini_write_string("a", "k", "1", ""), 0);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(ini_write_string("a", nullptr, nullptr, path), 1); // nothing to remove
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(ini_write_string(nullptr, nullptr, nullptr, path), 0); // flush
    EXPECT_EQ(ini_write_string("a", "k", "1", dir.str("no/such/folder/x.ini")), 0);

    // The list is NUL-ended entries closed by an empty one; c_str() supplies that last NUL. The
    // entry junk has no equals sign and is dropped, while B = 2 is stored as given and loses its
    // blanks when read.
    EXPECT_EQ(ini_write_section("Env", "A=1\0junk\0B = 2\0"s.c_str(), path), 1);
    EXPECT_EQ(read_file(path), "[Env]\nA=1\nB = 2\n");
    std::string out;
    EXPECT_EQ(ini_get_section("env", out, 100, path), 8);
    EXPECT_EQ(out, "A=1\0B=2\0"s);
    EXPECT_EQ(ini_write_section("Env", nullptr, path), 1);
    EXPECT_EQ(read_file(path), "");
}

TEST_F(IniFile, FileNameFoundIgnoringCase)
{
    const std::string lower = file("trelm.ini", "[a]\nk=1\n");
    const std::string upper = dir.str("TRELM.INI");
    EXPECT_EQ(read("A", "K", "", 10, upper), "1");
    EXPECT_EQ(ini_write_string("a", "k", "2", upper), 1);
    EXPECT_EQ(read_file(lower), "[a]\nk=2\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_F(IniFile, KeptParseIsUsedOnlyWhileTheFileIsUnchanged)
{
    // With no settling time a parse is kept at once, so the changes below test how a changed file
    // is noticed and not how old it is.
    ini_file_set_settling_time(0);
    const std::string path = dir.str("k.ini");
    write_file(path, "[a]\nk=1\n");
    const auto first = load_ini_file(path);
    EXPECT_EQ(load_ini_file(path), first);

    write_file(path, "[a]\nk=22\n"); // in place, other size
    EXPECT_EQ(read("a", "k", "", 10, path), "22");

    write_file(dir.path() / "new.ini", "[a]\nk=33\n"); // renamed over it: another file
    fs::rename(dir.path() / "new.ini", path);
    EXPECT_EQ(read("a", "k", "", 10, path), "33");

    fs::remove(path);
    EXPECT_EQ(read("a", "k", "gone", 10, path), "gone");
}

TEST_F(IniFile, FreshlyChangedFileIsParsedAgainAtEveryRead)
{
    // Changed in place, same size, modification time set back: within its file system's
    // clock tick nothing in the stamp may differ, so a fresh file's parse is never kept.
    const std::string path = file("k.ini", "[a]\nk=1\n");
    // An hour-old modification time must not make the file look settled, since it was made a
    // moment ago.
    const auto time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(path, time);
    EXPECT_EQ(read("a", "k", "", 10, path), "1");
    EXPECT_NE(load_ini_file(path), load_ini_file(path));

    // Opening with r+ does not truncate, so the file stays the same one, and the new text is 8
    // bytes long like the old.
    std::FILE* stream = std::fopen(path.c_str(), "r+");
    ASSERT_NE(stream, nullptr);
    std::fputs("[a]\nk=2\n", stream);
    std::fclose(stream);
    // Set back after the close, because closing flushes the buffered text and that would move the
    // time again.
    fs::last_write_time(path, time);
    EXPECT_EQ(read("a", "k", "", 10, path), "2");
}

} // namespace
