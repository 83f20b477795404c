/*
 * Checks the bytes that the stream writer produces, and the helpers that build its records. Most
 * tests pass a lambda to stream_bytes, which opens a stream on a temporary file, runs the lambda,
 * closes the stream and returns the file's bytes; read_xerox_stream then splits these into records
 * and checks both lengths of each. Closing adds four end-of-job records, so record counts and
 * indexes here must allow for them. The remaining tests call the character, radix and record
 * builders directly, or write with no stream at all.
 */
#include "spi/output/xerox/tests/xerox_reader.h"
#include "spi/output/xerox/xerox_stream.h"

#include "testing/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Resets the stream module on both sides of each test, because the deferred list belongs to no
// stream and one test here leaves records in it.
class XeroxStreamTest : public testing::Test {
protected:
    XeroxStreamTest() { xerox_stream_reset(); }
    ~XeroxStreamTest() override { xerox_stream_reset(); }

    // The bytes that the steps write into a stream of that record width.
    template <class Steps> std::string stream_bytes(int width, Steps steps)
    {
        const std::string path = dir_.str("out.xrx");
        XeroxStream* stream = barr_open(path.c_str(), width);
        // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must
        // return a string.
        EXPECT_NE(stream, nullptr);
        steps(stream);
        // The file is read after the close, so the bytes include the end-of-job records.
        barr_close(stream);
        return read_file(path);
    }
    std::string input(std::string_view name, std::string_view text)
    {
        write_file(dir_.path() / name, text);
        return dir_.str(name);
    }
    TempDir dir_;
};

// Builds the string byte by byte, so zero bytes stay in it; a string made from a plain literal
// would end at the first one.
std::string bytes(std::initializer_list<int> values)
{
    std::string out;
    for (const int v : values)
        out += static_cast<char>(v);
    return out;
}

TEST_F(XeroxStreamTest, HeaderAndLengthWidthFollowTheRecordWidth)
{
    struct Case {
        int width;
        std::string header;
        std::string blank_record;
    };
    // The switch lies between 254 and 255: from 255 up, the header ends in 0xFF and lengths take
    // two bytes, low byte first. A blank record is the single byte 0x8B between its two lengths,
    // so it takes five bytes in a wide stream and three in a narrow one.
    const Case cases[] = {
        {256, bytes({0x76, 0x1A, 0xFF, 0xFF}), bytes({1, 0, 0x8B, 1, 0})},
        {255, bytes({0x76, 0x1A, 0xFF, 0xFF}), bytes({1, 0, 0x8B, 1, 0})},
        {254, bytes({0x76, 0x1A, 0xFF, 0x00}), bytes({1, 0x8B, 1})},
        {80, bytes({0x76, 0x1A, 0xFF, 0x00}), bytes({1, 0x8B, 1})},
    };
    for (const Case& c : cases) {
        const std::string out = stream_bytes(c.width, [](XeroxStream* s) { barr_blank_record(s); });
        EXPECT_EQ(out.substr(0, 4), c.header) << c.width;
        EXPECT_EQ(out.substr(4, c.blank_record.size()), c.blank_record) << c.width;
        const XeroxRead read = read_xerox_stream(out);
        EXPECT_EQ(read.error, "") << c.width;
        // The blank record, then the end of the job that barr_close writes.
        ASSERT_EQ(read.records.size(), 5u) << c.width;
        EXPECT_EQ(djde_text(read.records[1], false), "END;");
        EXPECT_EQ(read.records[2], "\x8B");
        EXPECT_EQ(djde_text(read.records[3], false), "JDL=DFAULT, JDE=DFLT, END;");
        EXPECT_EQ(read.records[4], "\x8B");
    }
}

TEST_F(XeroxStreamTest, RecordTooLongForItsLengthIsRefused)
{
    const std::string long_record(300, 'x');
    testing::internal::CaptureStderr();
    const std::string out = stream_bytes(80, [&](XeroxStream* s) {
        // Width 80 gives one-byte lengths, so 255 is the longest record that fits. The refused
        // record must leave no bytes behind: the 255-byte one has to be the first record read
        // back.
        EXPECT_EQ(barr_write(s, long_record.data(), long_record.size()), -1);
        EXPECT_EQ(barr_write(s, long_record.data(), 255), 0);
    });
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("barr_write: record too long"));
    const XeroxRead read = read_xerox_stream(out);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.records.at(0).size(), 255u);
}

TEST_F(XeroxStreamTest, EbcdicFollowsThePrintersTable)
{
    // Many cases sit at the edges of a range: 0xC1 gives 0x01 and 0xDA gives 0x1A, while their
    // neighbours 0xC0 and 0xDB give 0. The backquote shares 0x7D with the apostrophe, so it cannot
    // survive a round trip.
    const std::pair<int, int> cases[] = {
        {'[', 0xAD}, {']', 0xBD}, {'^', 0x9A}, {'`', 0x7D}, {'~', 0x5F}, {' ', 0x40}, {'A', 0xC1}, {'J', 0xD1},
        {'S', 0xE2}, {'a', 0x81}, {'z', 0xA9}, {'0', 0xF0}, {'*', 0x5C}, {'=', 0x7E}, {'\n', 0x25}, {0x7F, 0x07},
        {0x80, 0x00}, {0xA3, 0x00}, {0xA4, 0x1B}, {0xAE, 0x1C}, {0xB0, 0x1E}, {0xB9, 0x27}, {0xBA, 0x00},
        {0xC0, 0x00}, {0xC1, 0x01}, {0xDA, 0x1A}, {0xDB, 0x00}, {0xFF, 0x00},
    };
    for (const auto& [ascii, ebcdic] : cases)
        EXPECT_EQ(xerox_ebcdic(static_cast<unsigned char>(ascii)), ebcdic) << std::hex << ascii;
    EXPECT_EQ(from_ebcdic(xerox_ebcdic_text("JDL=META, END;")), "JDL=META, END;");
}

TEST_F(XeroxStreamTest, Radix50PacksThreeCharactersToAWord)
{
    // REPORT.TXT: "REP", "ORT" and "TXT".
    EXPECT_EQ(radix50_word("REP"), 18 * 1600 + 5 * 40 + 16);
    EXPECT_EQ(radix50_word("ORT"), 15 * 1600 + 18 * 40 + 20);
    EXPECT_EQ(radix50_word("TXT"), 20 * 1600 + 24 * 40 + 20);
    EXPECT_EQ(radix50_word("A"), 1 * 1600);
    // This comes to 44359, which needs all 16 bits, so the word must not be treated as a signed
    // 16-bit number.
    EXPECT_EQ(radix50_word("$.9"), 27 * 1600 + 28 * 40 + 39);
    // Lower case letters and unlisted characters count as 0, which leaves just Z = 26. Short names
    // are filled up with zeros on the right, as "A" shows.
    EXPECT_EQ(radix50_word("a-Z"), 26);
    EXPECT_EQ(radix50_word(""), 0);
}

TEST_F(XeroxStreamTest, RecordBuilderPieces)
{
    // The pieces append to one string, each with its own lead byte: 0x04 and 0x06 for the
    // positions, 0x08 for the run, 0x00 for the font. Two-byte values go low byte first, so the
    // run word 0xFBFC appears as 0xFC, 0xFB.
    std::string record;
    barr_mark(record);
    barr_first_position(record, 0x1234);
    barr_second_position(record, 22);
    barr_run(record, 3, 4);
    barr_font(record, 7);
    // run: ((-3) << 9) | ((-4) & 0x1FF) = 0xFA00 | 0x1FC.
    EXPECT_EQ(record, bytes({0x01, 0x04, 0x34, 0x12, 0x06, 22, 0, 0x08, 0xFC, 0xFB, 0x00, 7}));
}

TEST_F(XeroxStreamTest, JdlStartAndFormDjdeText)
{
    const XeroxRead read = read_xerox_stream(stream_bytes(256, [](XeroxStream* s) {
        // The last argument selects EBCDIC (1) or ASCII (0) for the text after the marker.
        barr_start_jdl(s, "META", "DFLT", 1);
        barr_start_jdl(s, "META", "DFLT", 0);
        EXPECT_EQ(barr_djde_text(s, "FORMS=F1"), 1);
        // Both null calls must write nothing; "plain" arriving as record 3, right after the FORMS
        // text, proves it.
        EXPECT_EQ(barr_djde_text(s, nullptr), 0);
        EXPECT_EQ(barr_djde_text(nullptr, "X"), 0);
        barr_write_text(s, "plain");
    }));
    ASSERT_EQ(read.error, "");
    ASSERT_GE(read.records.size(), 4u);
    EXPECT_EQ(djde_text(read.records[0], true), "JDL=META, JDE=DFLT, END;");
    EXPECT_EQ(djde_text(read.records[1], false), "JDL=META, JDE=DFLT, END;");
    EXPECT_EQ(djde_text(read.records[2], false), "FORMS=F1,;");
    EXPECT_EQ(read.records[3], "plain");
}

TEST_F(XeroxStreamTest, WritesWithoutAStreamWaitInTheDeferredList)
{
    // Without a stream the write still reports success, and the record waits for barr_page_end to
    // send it.
    EXPECT_EQ(barr_write(nullptr, "ab", 2), 0);
    barr_blank_record(nullptr);
    EXPECT_THAT(barr_deferred_records(), ElementsAre("ab", "\x8B"));
    EXPECT_EQ(barr_open(nullptr, 256), nullptr); // no destination open
}

TEST_F(XeroxStreamTest, NumberedTextFileBecomesEightyCharacterRecords)
{
    // The source mixes trailing blanks, a CRLF ending and a last line without a newline; each line
    // must still give one full record.
    const std::string source = input("report.txt", "first line   \nsecond\r\nthird");
    const XeroxRead read = read_xerox_stream(stream_bytes(256, [&](XeroxStream* s) {
        EXPECT_EQ(barr_file_text(source.c_str(), "report.txt", 0, 1, 1, s), 0);
    }));
    ASSERT_EQ(read.error, "");
    ASSERT_GE(read.records.size(), 5u);
    EXPECT_EQ(djde_text(read.records[0], true), "FILE=(REPORT,TXT,C,P,3),END;");
    const char* endings[] = {"000010", "000020", "000030"};
    const char* starts[] = {"first line ", "second ", "third "};
    for (int i = 0; i < 3; ++i) {
        const std::string& record = read.records[static_cast<std::size_t>(i + 1)];
        // The mark byte plus 80 characters: 74 of text, then a six-digit number that rises by 10
        // per line.
        ASSERT_EQ(record.size(), 81u);
        EXPECT_EQ(record[0], '\x01');
        const std::string text = from_ebcdic(record.substr(1));
        EXPECT_EQ(text.substr(74), endings[i]);
        EXPECT_EQ(text.substr(0, std::string_view(starts[i]).size()), starts[i]);
    }
    EXPECT_EQ(djde_text(read.records[4], true), "FILE=(,,C),END;");
}

TEST_F(XeroxStreamTest, UnnumberedTextLinesLoseTrailingBlanksAndLongLinesComeInPieces)
{
    // 130 characters split into pieces of 127 and 3, each with its own mark byte.
    const std::string source = input("notes", std::string(130, 'x') + "\nend  \n");
    const XeroxRead read = read_xerox_stream(stream_bytes(256, [&](XeroxStream* s) {
        EXPECT_EQ(barr_file_text(source.c_str(), "notes", 1, 0, 0, s), 0);
    }));
    ASSERT_EQ(read.error, "");
    ASSERT_GE(read.records.size(), 5u);
    EXPECT_EQ(djde_text(read.records[0], false), "FILE=(NOTES,,C,D,3),END;");
    EXPECT_EQ(read.records[1], "\x01" + std::string(127, 'x'));
    EXPECT_EQ(read.records[2], "\x01xxx");
    // The literal is split because "e" is a hex digit: written in one piece, the escape would be
    // read as 0x1E followed by "nd".
    EXPECT_EQ(read.records[3], "\x01" "end");
}

TEST_F(XeroxStreamTest, BinaryFileOfOneByteFillsOneLabelBlock)
{
    const std::string source = input("one.bin", "Z");
    const XeroxRead read = read_xerox_stream(stream_bytes(256, [&](XeroxStream* s) {
        EXPECT_EQ(barr_file_binary(source.c_str(), "report.txt", 0, 1, s), 0);
    }));
    ASSERT_EQ(read.error, "");
    ASSERT_GE(read.records.size(), 6u);
    EXPECT_EQ(djde_text(read.records[0], true), "FILE=(REPORT,TXT,L,P),END;");

    const std::string& label = read.records[1];
    ASSERT_EQ(label.size(), 130u);
    const auto word = [&](std::size_t at) {
        // The casts stop bytes from 0x80 up from being sign-extended. "ORT" is 24740, or 0x60A4,
        // so its low byte 0xA4 would otherwise spoil the result.
        return static_cast<unsigned char>(label[at]) | static_cast<unsigned char>(label[at + 1]) << 8;
    };
    EXPECT_EQ(label[0], '\x01');
    EXPECT_EQ(word(1), radix50_word("REP"));
    EXPECT_EQ(word(3), radix50_word("ORT"));
    EXPECT_EQ(word(5), radix50_word("TXT"));
    const int words[] = {1, 0, 0, 512, 512, 0};
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_EQ(word(7 + 2 * i), words[i]) << i;
    EXPECT_EQ(label.substr(19, 12), "REPORT   TXT");
    // The zeros run from 31 to 127; with the two closing bytes at 128 and 129 the label reaches
    // its 130 bytes.
    EXPECT_EQ(label.substr(31, 97), std::string(97, '\0'));
    EXPECT_EQ(label.substr(128), "*\x5C");

    // The single byte is padded with zeros to 512, sent as four records of 128 data bytes between
    // a mark and 0x5C.
    std::size_t data = 0;
    for (std::size_t i = 2; i < 6; ++i) {
        const std::string& block = read.records[i];
        ASSERT_EQ(block.size(), 130u);
        EXPECT_EQ(block.front(), '\x01');
        EXPECT_EQ(block.back(), '\x5C');
        EXPECT_EQ(block[1], i == 2 ? 'Z' : '\0');
        EXPECT_EQ(block.substr(2, 127), std::string(127, '\0'));
        data += block.size() - 2;
    }
    EXPECT_EQ(data, 512u);
    EXPECT_EQ(djde_text(read.records[6], false), "END;"); // barr_close follows at once
}

TEST_F(XeroxStreamTest, MissingOrUnreadableSourceReportsAndSendsNothing)
{
    const std::string missing = dir_.str("missing.txt");
    // An empty name gives the temporary directory itself: a path that exists but is not a regular
    // file must be reported in the same way as a missing one.
    const std::string folder = dir_.str("");
    struct Case {
        std::string source;
        bool text;
        std::string message;
    };
    const Case cases[] = {
        {missing, false, "barr_file_binary: stat error " + missing},
        {missing, true, "barr_file_binary: stat error " + missing},
        {folder, false, "barr_file_binary: stat error " + folder},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        const XeroxRead read = read_xerox_stream(stream_bytes(256, [&](XeroxStream* s) {
            // Text files report under the barr_file_binary prefix too, so both kinds expect the
            // same message.
            const int result = c.text ? barr_file_text(c.source.c_str(), "x.txt", 0, 1, 1, s)
                                      : barr_file_binary(c.source.c_str(), "x.txt", 0, 1, s);
            EXPECT_EQ(result, -1);
        }));
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.message));
        EXPECT_EQ(read.records.size(), 4u); // only what barr_close writes
    }
}

} // namespace
