/*
 * Checks the class codes of a template's rules and the values worked out from them: mode and
 * number of a code, the engine's zone kind for a number, the merged word file and the page count.
 * Merging also changes state in the process: the lexicons it meets get numbers, which
 * SpiClass2Number then returns until the next merge or reset. Each test therefore starts from a
 * reset, with two small lexicons in a directory of its own.
 */
#include "spi/ocr/ocr_classes.h"
#include "spi/ocr/page_recognition.h"

#include "api/core/services/errors.h"
#include "api/core/services/temp_name.h"
#include "base/env_overlay.h"
#include "spi/ocr/ocr_engine.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <filesystem>
#include <string>

namespace {

class OcrClasses : public ::testing::Test {
protected:
    void SetUp() override
    {
        kelocr_reset();
        env_overlay_reset();
        errors_reset();
        temp_name_reset();
        std::filesystem::create_directories(dir.path() / "tmp");
        std::filesystem::create_directories(dir.path() / "omra/lexicon");
        zun_putenv("KELTMP=" + dir.str("tmp"));
        zun_putenv("OMRA=" + dir.str("omra"));
        // Both words stand on one line with a blank between them, so the merge has to split them
        // to give each its own line.
        for (const char* name : {"ALPHA", "BETA"})
            write_file(dir.path() / "omra/lexicon" / name, std::string(name) + "_one " + name + "_two\n");
    }
    void TearDown() override
    {
        kelocr_reset();
        env_overlay_reset();
    }
    // Each call overwrites the same file, so a returned path stands for the latest text only.
    std::string rules(const std::string& text)
    {
        write_file(dir.path() / "t1.txt", text);
        return dir.str("t1.txt");
    }
    bool temporary_files_left() const { return !std::filesystem::is_empty(dir.path() / "tmp"); }

    TempDir dir;
};

TEST_F(OcrClasses, ModesAndNumbersOfTheClassTable)
{
    struct Case {
        const char* code;
        int mode;
        std::uint32_t number;
    };
    // The number 250 of DIG and N is 2 + 8 + 16 + 32 + 64 + 128, the classes NUM, DAT, TIM, MON,
    // SSN and PHN without ROM and TER. An unknown code has mode 0 just like RAW, so only its
    // number 0 tells them apart. Codes in lower case are unknown.
    const Case cases[] = {
        {"RAW", 0, 1}, {"B", 0, 1}, {"DIC", 1, 1}, {"A", 1, 1}, {"AN", 1, 1}, {"NUM", 2, 2}, {"ROM", 2, 4},
        {"DAT", 2, 8}, {"TIM", 2, 16}, {"MON", 2, 32}, {"SSN", 2, 64}, {"PHN", 2, 128}, {"TER", 2, 256},
        {"DIG", 1, 250}, {"N", 1, 250}, {"ANY", 1, 3221225472u}, {"XYZ", 0, 0}, {"dic", 0, 0}, {"", 0, 0},
        {"TXT", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SpiClass2Mode(c.code), c.mode) << c.code;
        EXPECT_EQ(SpiClass2Number(c.code), c.number) << c.code;
    }
    // From 2 to 256 the kind is the position of the single bit counted from one: 16 is the fifth
    // bit and gives 5. The sum 250 has a kind of its own, and other numbers fall back to 0.
    const std::pair<std::uint32_t, std::int32_t> kinds[] = {{1, 0}, {2, 2}, {4, 3}, {8, 4}, {16, 5}, {32, 6},
        {64, 7}, {128, 8}, {256, 9}, {250, 10}, {0, 0}, {512, 0}, {2048, 0}, {0xC0000000u, 0}};
    for (const auto& [number, kind] : kinds)
        EXPECT_EQ(ocr_zone_kind(number), kind) << number;
}

TEST_F(OcrClasses, LexiconsOfATemplateAreNumberedInTheOrderMet)
{
    std::string merged;
    // ALPHA is met first and gets 1, BETA gets 2, and both keep their number when they come again.
    // The built-in NUM and the line without a class add no lexicon.
    ASSERT_EQ(OcrMergeLexicons(rules("T1:DD:1:1:1:1:ALPHA\n"
                                     "T1:SA:1:1:1:1:BETA\n"
                                     "T1:DI:\"BETA\"\n"
                                     "T1:DI:1:1:1:1:BETA\n"
                                     "T1:PD:1:1:1:1:ALPHA:2\n"
                                     "T1:FI:1:1:1:1:NUM\n"
                                     "T1:FD:1:1:1:1\n"),
                  merged),
        0u);
    EXPECT_EQ(read_file(merged), "ALPHA_one\t1\nALPHA_two\t1\nBETA_one\t2\nBETA_two\t2\n");
    EXPECT_EQ(SpiClass2Number("ALPHA"), 1u);
    EXPECT_EQ(SpiClass2Number("BETA"), 2u);
    // An empty class never takes a lexicon's number.
    EXPECT_EQ(SpiClass2Number(""), 0u);
    EXPECT_EQ(SpiClass2Mode("BETA"), 0);

    ASSERT_EQ(OcrMergeLexicons(rules("T1:DD:1:1:1:1:DIC\n"), merged), 0u);
    EXPECT_EQ(merged, "");
    // A new merge drops the numbers of the one before, even when it finds no lexicon and makes no
    // file.
    EXPECT_EQ(SpiClass2Number("ALPHA"), 0u);
}

TEST_F(OcrClasses, MergeFailuresLeaveNoMergedFile)
{
    std::string text;
    // All thirteen word files exist, so the failure in the first case comes from the limit of
    // twelve and not from a missing file.
    for (int n = 1; n <= 13; ++n) {
        const std::string name = "LEX" + std::to_string(n);
        write_file(dir.path() / "omra/lexicon" / name, "w" + std::to_string(n) + "\n");
        text += "T1:DD:1:1:1:1:" + name + "\n";
    }
    // This is where the path in the third case would lead, so the class is turned down for its
    // form although a file is there.
    write_file(dir.path() / "etc/x", "secret\n");
    struct Case {
        const char* name;
        std::string rules;
        int error;
        std::string named;
    };
    const Case cases[] = {
        {"a thirteenth lexicon", text, 240, "LEX13"},
        {"a word file that is missing", "T1:DD:1:1:1:1:ALPHA\nT1:DD:1:1:1:1:GAMMA\n", 3,
            dir.str("omra") + "/lexicon/GAMMA"},
        {"a class that is no lexicon name", "T1:DD:1:1:1:1:../../etc/x\n", 3, "../../etc/x"},
        {"a class too long for a name", "T1:DD:1:1:1:1:LEXICON_OF_15CH\n", 3, "LEXICON_OF_15CH"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The earlier value shows that a failed merge empties the path it was given.
        std::string merged = "before";
        const ErrorWord error = OcrMergeLexicons(rules(c.rules), merged);
        EXPECT_EQ(KelErrNo(error), c.error);
        // The missing word file is named by its path, the two classes that are no valid names by
        // their own text.
        EXPECT_EQ(KelErrMsg(), c.named);
        EXPECT_EQ(merged, "");
        EXPECT_FALSE(temporary_files_left());
        // In the second case ALPHA is met before GAMMA fails, and its number must not remain.
        EXPECT_EQ(SpiClass2Number("ALPHA"), 0u);
    }
    std::string merged;
    EXPECT_EQ(KelErrNo(OcrMergeLexicons(dir.str("missing.txt"), merged)), 3);
}

TEST_F(OcrClasses, TemplatePageCountOfTheRuns)
{
    struct Case {
        const char* rules;
        int stored;
        int count;
    };
    // A stored count above zero wins over the rules. With 0 or -1 the highest page number at the
    // end of a rule counts, so pages 4 and 2 give 4, and rules without a page give 1.
    const Case cases[] = {
        {"T1:SA:0:0:8.5:11:0:3\n", 2, 2},
        {"T1:SA:0:0:8.5:11:0:3\nT1:DD:\"x\"\n", 0, 3},
        {"T2:PD:\"Page\":4\nT1:CS:1:1:1:1:DIC:2\n", -1, 4},
        {"T1:DD:1:1:1:1:DIC\nT1:DI:\"x\"\n", 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ocr_template_page_count(rules(c.rules), c.stored), c.count) << c.rules;
    EXPECT_EQ(ocr_template_page_count(dir.str("missing.txt"), 0), 1);
}

} // namespace
