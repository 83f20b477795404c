/*
 * Reads sheaf files, which hold one record per line with fields separated by colons, and checks
 * lookup by record name, quoting, and the limits on fields and line length. Each test writes its
 * text to a temporary file, opens it, and walks through it with sheaf_first and then sheaf_next,
 * which return 0 for a record found and 1 when there is none. The stream carries the reading
 * position between those calls. Dropped data is reported in the log, which the fixture redirects
 * to a file so that its exact text can be compared.
 */
#include "base/log.h"
#include "base/sheaf_reader.h"

#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <memory>

namespace {

struct FileCloser {
    // unique_ptr does not call its deleter for a null pointer, so a failed open never leads to
    // sheaf_close here.
    void operator()(std::FILE* stream) const { sheaf_close(stream); }
};
using SheafStream = std::unique_ptr<std::FILE, FileCloser>;

class SheafReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_reset();
        log_stream = std::tmpfile();
        zun_logerr_redirect(log_stream);
    }
    void TearDown() override
    {
        log_reset();
        std::fclose(log_stream);
    }

    SheafStream open(std::string_view contents)
    {
        // Every call overwrites the same file, so a stream from an earlier call should be gone
        // before the next one is made.
        write_file(dir.path() / "job.shf", contents);
        SheafStream stream(sheaf_open(dir.str("job.shf").c_str()));
        EXPECT_NE(stream, nullptr);
        return stream;
    }

    std::string logged()
    {
        std::fflush(log_stream);
        std::rewind(log_stream);
        std::string text;
        for (int c = std::getc(log_stream); c != EOF; c = std::getc(log_stream))
            text += static_cast<char>(c);
        return text;
    }

    static void expect_fields(const SheafRecord& record, std::vector<std::string> fields)
    {
        // A failed ASSERT leaves only this helper, and the calling test goes on.
        ASSERT_EQ(record.count, static_cast<int>(fields.size()));
        // The list is padded with empty strings to the full field count, so text left over from an
        // earlier, longer record is caught as well.
        fields.resize(sheaf_max_fields);
        for (std::size_t i = 0; i < fields.size(); ++i)
            EXPECT_EQ(record.field[i], fields[i]) << "field " << i;
    }

    TempDir dir;
    std::FILE* log_stream = nullptr;
};

TEST_F(SheafReader, FindsRecordsByWholeNameAndTurnsBarsIntoColons)
{
    // "pagex" and "verify" must not pass for "page". The last line has the right name but no
    // colon, so it is no record, while "page:" is one with a single empty value.
    auto sheaf = open("verify:abc\npagex:1\npage:a|b:c\r\nnote:n\npage:\npage\n");
    SheafRecord record;
    ASSERT_EQ(sheaf_first("page", record, sheaf.get()), 0);
    expect_fields(record, {"page", "a:b", "c"});
    ASSERT_EQ(sheaf_next("page", record, sheaf.get()), 0);
    expect_fields(record, {"page", ""});
    EXPECT_EQ(sheaf_next("page", record, sheaf.get()), 1);
    expect_fields(record, {});
    // sheaf_first starts again from the top, whatever was read before.
    ASSERT_EQ(sheaf_first("note", record, sheaf.get()), 0);
    expect_fields(record, {"note", "n"});
    ASSERT_EQ(sheaf_first("page", record, sheaf.get()), 0);
    expect_fields(record, {"page", "a:b", "c"});
    EXPECT_EQ(logged(), "");
}

TEST_F(SheafReader, QuotedColonComesBackWhole)
{
    const std::string values[] = {"C:\\dir\\f.tif", "", "a:b:c", "::", "no colon"};
    for (const auto& value : values) {
        SCOPED_TRACE(value);
        // The empty line end covers a last line without a newline. For the empty value the line is
        // then just "page::", which must still give three fields.
        for (const char* line_end : {"\n", "\r\n", ""}) {
            auto sheaf = open("page:" + sheaf_quote(value) + ":" + sheaf_quote(value) + line_end);
            SheafRecord record;
            ASSERT_EQ(sheaf_first("page", record, sheaf.get()), 0);
            expect_fields(record, {"page", value, value});
        }
    }
    EXPECT_EQ(sheaf_quote("C:\\dir\\f.tif"), "C|\\dir\\f.tif");
    // The quoted text is cut at the longest line the reader accepts, so 1100 colons do not give
    // 1100 bars.
    EXPECT_EQ(sheaf_quote(std::string(1100, ':')), std::string(sheaf_max_line, '|'));
}

TEST_F(SheafReader, KeepsSixteenFieldsAndLogsTheRest)
{
    std::string sixteen = "page";
    // The name counts as a field, so f1 to f15 bring the record to exactly 16, the most that fits
    // without a log entry.
    for (int i = 1; i < 16; ++i)
        sixteen += ":f" + std::to_string(i);
    auto sheaf = open(sixteen + "\r\n" + sixteen + ":f16:f17\n");
    SheafRecord record;
    ASSERT_EQ(sheaf_first("page", record, sheaf.get()), 0);
    EXPECT_EQ(record.count, 16);
    EXPECT_EQ(record.field[15], "f15");
    EXPECT_EQ(logged(), "");
    ASSERT_EQ(sheaf_next("page", record, sheaf.get()), 0);
    // f16 and f17 are dropped rather than joined to the last field, and the count stays at 16. Two
    // lost fields cause one message.
    EXPECT_EQ(record.count, 16);
    EXPECT_EQ(record.field[15], "f15");
    EXPECT_EQ(logged(), "sheaf record \"page\" has more than 16 fields: the rest is dropped\n");
}

TEST_F(SheafReader, RestOfAnOverlongLineNeverBecomesARecord)
{
    // The value fills the line up to the limit; what follows would read "page:forged".
    const std::string head = "note:";
    const std::string value(sheaf_max_line - head.size(), 'v');
    // "note:" and its value use up the 1023 characters, so a reader that resumed right there would
    // take "page:forged:x" for a new line. It has to skip ahead to the newline, after which
    // "page:after" is the next record.
    auto sheaf = open("page:real\n" + head + value + "page:forged:x\npage:after\n");
    SheafRecord record;
    ASSERT_EQ(sheaf_first("page", record, sheaf.get()), 0);
    expect_fields(record, {"page", "real"});
    ASSERT_EQ(sheaf_next("page", record, sheaf.get()), 0);
    expect_fields(record, {"page", "after"});
    EXPECT_EQ(sheaf_next("page", record, sheaf.get()), 1);
    EXPECT_EQ(logged(),
        "sheaf line longer than 1023 characters (record \"note\"): the rest of the line is "
        "dropped\n");

    // The first part of the line is still read as the record it begins.
    ASSERT_EQ(sheaf_first("note", record, sheaf.get()), 0);
    expect_fields(record, {"note", value});
}

TEST_F(SheafReader, LineOfExactlyTheLimitIsWholeWithEitherLineEnd)
{
    // "page:" takes 5 characters, so name and value together hit the limit exactly. Neither the
    // carriage return nor the newline may count towards it, or the first record would be cut or
    // logged.
    const std::string value(sheaf_max_line - 5, 'v');
    auto sheaf = open("page:" + value + "\r\npage:" + value + "\npage:next\n");
    SheafRecord record;
    ASSERT_EQ(sheaf_first("page", record, sheaf.get()), 0);
    expect_fields(record, {"page", value});
    ASSERT_EQ(sheaf_next("page", record, sheaf.get()), 0);
    expect_fields(record, {"page", value});
    ASSERT_EQ(sheaf_next("page", record, sheaf.get()), 0);
    expect_fields(record, {"page", "next"});
    EXPECT_EQ(logged(), "");
}

TEST_F(SheafReader, MissingFileAndNullStream)
{
    EXPECT_EQ(sheaf_open(dir.str("none.shf").c_str()), nullptr);
    EXPECT_EQ(sheaf_open(nullptr), nullptr);
    EXPECT_EQ(sheaf_close(nullptr), EOF);
    SheafRecord record;
    // Old contents are planted to show that a failed search clears the record instead of leaving
    // stale fields.
    record.count = 3;
    record.field[1] = "old";
    EXPECT_EQ(sheaf_first("page", record, nullptr), 1);
    expect_fields(record, {});
}

} // namespace
