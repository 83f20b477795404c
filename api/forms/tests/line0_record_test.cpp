/*
 * Checks the reading of a control record that may stand as the first line of a report. One call
 * reads the line from the file into state shared by the getters, which then decode settings from
 * fixed byte offsets. Test records are blank lines with a few fields filled in, so a case shows
 * the effect of its own bytes.
 */
#include "api/forms/stream/line0_record.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace {

struct Line0FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using Line0File = std::unique_ptr<std::FILE, Line0FileCloser>;

// The contents are written by size, so NUL bytes are kept. The seek back is needed because a
// stream must be repositioned between writing and reading, and the record has to be found at the
// start.
Line0File temp_file_with(std::string_view contents)
{
    Line0File file(std::tmpfile());
    std::fwrite(contents.data(), 1, contents.size(), file.get());
    std::fseek(file.get(), 0, SEEK_SET);
    return file;
}

// A record with the given bytes at their offsets, blanks elsewhere.
std::string record(
    std::initializer_list<std::pair<std::size_t, std::string_view>> fields, std::size_t length = 80)
{
    // The first two bytes, 27 and a percent sign, mark the line as a record. The fields overwrite
    // blanks of equal length, so later offsets do not move.
    std::string line(length, ' ');
    line[0] = 27;
    line[1] = '%';
    for (const auto& [offset, text] : fields)
        line.replace(offset, text.size(), text);
    return line + "\n";
}

class Line0Record : public ::testing::Test {
protected:
    // The getters take no file or record, so what they report would otherwise carry over from the
    // test before.
    void SetUp() override { line0_reset(); }

    // Reads the record from a file that goes on with report text.
    void read(const std::string& line)
    {
        // The file is kept in the fixture so that a test can ask for its position after the read;
        // assigning a new one closes the last.
        file = temp_file_with(line + "REPORT TEXT\n");
        ASSERT_EQ(line0_init(file.get()), 1);
    }
    Line0File file;
};

TEST_F(Line0Record, IsReadAndPassedOver)
{
    // The six characters of "  8.50" fill offsets 67 to 72, so the lines-per-inch field follows
    // directly at 73.
    const std::string line
        = record({{49, "L"}, {57, "026"}, {65, "3"}, {66, "1"}, {67, "  8.50"}, {73, "6"}});
    read(line);
    EXPECT_EQ(line0_exists(), 1);
    EXPECT_EQ(line0_get(), line);
    EXPECT_EQ(std::ftell(file.get()), static_cast<long>(line.size()));
    EXPECT_EQ(line0_orientation(), "landscape");
    EXPECT_EQ(line0_papersize(), "a4");
    EXPECT_EQ(line0_weight(), "bold");
    EXPECT_EQ(line0_style(), "italics");
    EXPECT_DOUBLE_EQ(line0_cpi(), 8.5);
    EXPECT_DOUBLE_EQ(line0_lpi(), 6.0);
}

TEST_F(Line0Record, ANulByteIsKeptWithTheBytesAfterIt)
{
    std::string line = record({{49, "P"}, {57, "002"}});
    // Treating the line as a C string would cut it at offset 20, before the fields at 49 and 57
    // that are checked below.
    line[20] = '\0';
    read(line);
    EXPECT_EQ(line0_get(), line);
    EXPECT_EQ(std::ftell(file.get()), static_cast<long>(line.size()));
    EXPECT_EQ(line0_orientation(), "portrait");
    EXPECT_EQ(line0_papersize(), "letter");
}

TEST_F(Line0Record, ALineWithoutTheMarkerIsLeftForTheReader)
{
    // Loads a valid record first, so the failed call below has old settings to forget.
    read(record({{49, "P"}}));
    Line0File plain = temp_file_with("\x1bX not a record\nmore\n");
    std::fseek(plain.get(), 0, SEEK_SET);
    EXPECT_EQ(line0_init(plain.get()), 0);
    // The position goes back to 0, so the line can still be read as report text.
    EXPECT_EQ(std::ftell(plain.get()), 0);
    EXPECT_EQ(line0_get(), std::nullopt);
    EXPECT_EQ(line0_orientation(), std::nullopt);
    EXPECT_EQ(line0_init(nullptr), 0);
}

TEST_F(Line0Record, TypefaceNumbersAreTakenModulo512)
{
    // For example, 4099 is 8 times 512 plus 3, so it gives courier like 3, while 512 leaves 0 and
    // gives line. -4093 leaves -509, which has no face. A blank field gives none and is not taken
    // as 0.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"    0", "line"}, {"    3", "courier"}, {"4099 ", "courier"}, {"  512", "line"},
        {"00006", "gothic"}, {"    5", std::nullopt}, {"     ", std::nullopt},
        {"-4093", std::nullopt}, // the remainder keeps the sign
    };
    for (const auto& [field, face] : cases) {
        read(record({{60, field}}));
        EXPECT_EQ(line0_typeface(), face) << field;
    }
}

TEST_F(Line0Record, PaperSizeCodes)
{
    // Blanks on either side and leading zeros are accepted, while a blank field or an unlisted
    // number such as 4 gives no size.
    const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
        {"  1", "executive"},
        {"002", "letter"},
        {"3  ", "legal"},
        {"026", "a4"},
        {"100", "b5"},
        {"   ", std::nullopt},
        {"  4", std::nullopt},
    };
    for (const auto& [field, size] : cases) {
        read(record({{57, field}}));
        EXPECT_EQ(line0_papersize(), size) << field;
    }
}

TEST_F(Line0Record, AShortRecordGivesNoSettings)
{
    // The line ends at offset 40, before the first field at 49. It still counts as a record, but
    // the numbers come back as 0 and the other settings as absent.
    read(record({}, 40));
    EXPECT_DOUBLE_EQ(line0_cpi(), 0.0);
    EXPECT_DOUBLE_EQ(line0_lpi(), 0.0);
    EXPECT_EQ(line0_orientation(), std::nullopt);
    EXPECT_EQ(line0_papersize(), std::nullopt);
    EXPECT_EQ(line0_typeface(), std::nullopt);
    EXPECT_EQ(line0_weight(), std::nullopt);
    EXPECT_EQ(line0_style(), std::nullopt);
}

} // namespace
