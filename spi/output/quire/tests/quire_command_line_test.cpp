// quire_print's command line, settings and file-transfer mode, run as a process.
#include "spi/output/quire/quire_driver.h"
#include "spi/output/quire/tests/quire_fixture.h"
#include "spi/output/xerox/tests/xerox_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

using testing::HasSubstr;
using testing::Not;

namespace {

// Compared byte for byte with standard error in transfer mode, so the leading empty line and the
// column spacing count. In the log it only has to appear somewhere.
const std::string usage_text = "\n"
                               "quire_print [<options>] <sheaf filename> [<sheaf filename>...]\n"
                               "\n"
                               "        Version 4.93, Release Aug 21 2015\n"
                               "\n"
                               "Translates a sheaf full of pages into PCL5 and PJL printer escape sequences and sends\n"
                               "them to standard out.\n"
                               "\n"
                               "    Options:  -b                Binary file transfer\n"
                               "              -c <copies>       Number of copies\n"
                               "              -i <ini_file>     Windows .INI configuration file\n"
                               "              -l <out location> When the output are files, write to this directory\n"
                               "              -n                Number lines for text file transfer\n"
                               "              -p                Send directly to printer (removes sheaf files)\n"
                               "              -s <fontserver>   Font server name\n"
                               "              -t                Text file\n";

// Any of -b, -t or -n moves the usage text from the log to standard error, since those runs are
// transfers. Standard output stays empty in either case, because that is where printer data would
// go.
TEST(QuirePrint, UsageForABadCommandLine)
{
    QuireWorld world;
    const std::string input = world.text("in.txt", "one\n");
    struct Case {
        std::vector<std::string> arguments;
        bool on_standard_error; // else in the log
    };
    // The cases in order: an unknown letter, no arguments at all, -c without its value, options
    // without a sheaf, and a transfer without an input file. In the -n case a transfer gets a
    // third operand, one more than the input and the name to send it under.
    const Case cases[] = {
        {{"-x", "a.shf"}, false},
        {{}, false},
        {{"-c"}, false},
        {{"-p", "-d"}, false},
        {{"-t"}, true},
        {{"-n", input, "A.TXT", "extra"}, true},
        {{"-b"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        // Starts each case without a log, so usage text written by an earlier case cannot satisfy
        // the check.
        std::filesystem::remove(world.dir().path() / "log.txt");
        const QuireResult result = world.run(c.arguments);
        EXPECT_EQ(result.code, 1);
        EXPECT_EQ(result.out, "");
        if (c.on_standard_error)
            EXPECT_EQ(result.err, usage_text);
        else
            EXPECT_THAT(world.log(), HasSubstr(usage_text));
    }
}

TEST(QuirePrint, OptionsAndCopies)
{
    QuireRun run;
    // Covers the three ways to write options: letters joined in one word (-dp), a value attached
    // to its letter (-c3) and a value in the next word (-l /out/). The -b after the operand a must
    // come back as an operand.
    ASSERT_TRUE(parse_quire_options({"-dp", "-c3", "-l", "/out/", "-s", "fs", "-i", "x.ini", "a", "-b"}, run));
    EXPECT_EQ(run.copies, 3);
    EXPECT_TRUE(run.remove_directories);
    EXPECT_TRUE(run.send_to_device);
    EXPECT_EQ(run.output_location, "/out/");
    EXPECT_EQ(run.font_server, "fs");
    EXPECT_EQ(run.settings_file, "x.ini");
    EXPECT_FALSE(run.transfer) << "options end at the first operand";
    EXPECT_EQ(run.operands, (std::vector<std::string> {"a", "-b"}));

    // Each row gives the arguments, then the expected binary and number_lines. The later of -b and
    // -t decides, so "-b -t" ends as text and "-t -b" as binary. -n alone turns on a transfer but
    // leaves it text, and joined with -b it keeps both flags.
    const std::tuple<std::vector<std::string>, bool, bool> modes[] = {
        {{"-b", "-t"}, false, false},
        {{"-t", "-b"}, true, false},
        {{"-n"}, false, true},
        {{"-bn"}, true, true},
    };
    for (const auto& [arguments, binary, numbered] : modes) {
        QuireRun mode;
        ASSERT_TRUE(parse_quire_options(arguments, mode));
        EXPECT_TRUE(mode.transfer);
        EXPECT_EQ(mode.binary, binary) << arguments[0];
        EXPECT_EQ(mode.number_lines, numbered) << arguments[0];
    }

    // Reading stops at the first character that is no digit, so "7up" gives 7 and "x" gives 0,
    // while a leading blank is skipped. Eleven nines exceed an int and stop at its limit on either
    // side instead of wrapping round.
    const std::pair<const char*, int> copies[] = {
        {"2", 2}, {"x", 0}, {"", 0}, {"7up", 7}, {" 4", 4}, {"-1", -1}, {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
    };
    for (const auto& [text, value] : copies)
        EXPECT_EQ(parse_copies(text), value) << text;
}

// The same settings file is missing in both runs. Only the run without OMRA in its environment
// reports it; with OMRA set, the job goes through and the log stays silent about the file.
TEST(QuirePrint, SettingsMessageOnlyWithoutOmra)
{
    QuireWorld world;
    const std::string missing = world.dir().str("missing.ini");
    {
        ScopedProcessEnv no_omra("OMRA", nullptr);
        // The false keeps the fixture from putting its own -i in front, so the missing file is the
        // only settings file named.
        const QuireResult result = world.run({"-i", missing, "a.shf"}, false);
        EXPECT_EQ(result.code, 1);
        EXPECT_THAT(world.log(), HasSubstr("Error reading KELSVR.INI.\nOMRA not defined under [Environment].\n"));
    }
    // The message from the first run must be gone before the second run is checked for its
    // absence.
    std::filesystem::remove(world.dir().path() / "log.txt");
    const std::string sheaf = world.sheaf("a.shf", {"format:pcl5"});
    const QuireResult result = world.run({"-i", missing, sheaf}, false);
    EXPECT_EQ(result.code, 0) << world.log();
    EXPECT_THAT(world.log(), Not(HasSubstr("Error reading")));
}

TEST(QuirePrint, NumberedTextTransfer)
{
    QuireWorld world;
    const std::string input = world.text("report.txt", "alpha\nbeta [x]\ngamma\n");
    const QuireResult result = world.run({"-n", input, "report.txt"});
    ASSERT_EQ(result.code, 0) << result.err;
    const XeroxRead read = read_xerox_stream(result.out);
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.header, "\x76\x1A\xFF\xFF");
    // Nine records: the opening FILE, three text lines, the closing FILE, and four that end the
    // stream. A transfer of a missing file leaves just such an ending of four.
    ASSERT_EQ(read.records.size(), 9u);
    EXPECT_EQ(djde_text(read.records[0], true), "FILE=(REPORT,TXT,C,P,3),END;");
    const char* lines[] = {"alpha", "beta [x]", "gamma"};
    for (int i = 0; i < 3; ++i) {
        const std::string& record = read.records[static_cast<std::size_t>(i + 1)];
        // One leading byte, then 80 columns: 74 of text and 6 for the line number.
        ASSERT_EQ(record.size(), 81u);
        const std::string text = from_ebcdic(record.substr(1));
        // Padding the expected line with 74 blanks and cutting it to 74 gives the text field for a
        // line of any length.
        EXPECT_EQ(text.substr(0, 74), (std::string(lines[i]) + std::string(74, ' ')).substr(0, 74));
        // Numbers rise in tens over six digits: 000010, 000020, 000030. The fixed "0000" fits only
        // while the number has two digits, which holds for up to nine lines.
        EXPECT_EQ(text.substr(74), "0000" + std::to_string(10 * (i + 1)));
    }
    EXPECT_EQ(djde_text(read.records[4], true), "FILE=(,,C),END;");
    EXPECT_EQ(djde_text(read.records[5], false), "END;");
    EXPECT_EQ(djde_text(read.records[7], false), "JDL=DFAULT, JDE=DFLT, END;");

    // -t alone: the same lines unnumbered, under the input's own name.
    const XeroxRead plain = read_xerox_stream(world.run({"-t", input}).out);
    // Guards the two records read below, as an empty or broken stream would have none.
    ASSERT_GE(plain.records.size(), 2u);
    // Without a second operand the name comes from the input's path, so only the end of the record
    // is compared.
    EXPECT_THAT(*djde_text(plain.records[0], true), HasSubstr(",TXT,C,P,3),END;"));
    // An unnumbered line is not padded to 80 columns: after the leading byte the record holds just
    // the text.
    EXPECT_EQ(from_ebcdic(plain.records[1].substr(1)), "alpha");
}

TEST(QuirePrint, BinaryTransferOfOneByte)
{
    QuireWorld world;
    const std::string input = world.text("one.bin", "\xC1");
    const QuireResult result = world.run({"-b", input, "data.bin"});
    ASSERT_EQ(result.code, 0) << result.err;
    const XeroxRead read = read_xerox_stream(result.out);
    ASSERT_EQ(read.error, "");
    // Ten records: the FILE command, the label, four of data, and the four that end the stream.
    ASSERT_EQ(read.records.size(), 10u);
    EXPECT_EQ(djde_text(read.records[0], true), "FILE=(DATA,BIN,L,P),END;");
    EXPECT_EQ(read.records[1].size(), 130u) << "the label";
    std::size_t data = 0;
    // A single input byte still fills a whole block of 512 bytes, sent as four records. Each has
    // 130 bytes: a leading byte, 128 of data and a closing byte, so 4 × 128 = 512.
    for (std::size_t i = 2; i < 6; ++i) {
        ASSERT_EQ(read.records[i].size(), 130u);
        data += 128;
    }
    EXPECT_EQ(data, 512u);
    EXPECT_EQ(read.records[2][1], '\xC1') << "binary data is not translated";
    // The rest of the block is filled with zero bytes, framed like real data.
    EXPECT_EQ(read.records[3], "\x01" + std::string(128, '\0') + "\x5C");
}

// A missing input is reported on standard error, yet the exit code is 0 and the stream is still
// complete and readable. A caller cannot tell from the code that nothing was sent.
TEST(QuirePrint, TransferOfAMissingFileStillEndsWell)
{
    QuireWorld world;
    const std::string missing = world.dir().str("gone.txt");
    // The text mode reports the missing file under the same barr_file_binary message as the binary
    // mode.
    for (const char* mode : {"-b", "-n"}) {
        const QuireResult result = world.run({mode, missing});
        EXPECT_EQ(result.code, 0) << mode;
        EXPECT_THAT(result.err, HasSubstr("barr_file_binary: stat error " + missing));
        const XeroxRead read = read_xerox_stream(result.out);
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(read.records.size(), 4u) << "only the end of the stream";
    }
}

} // namespace
