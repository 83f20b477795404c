/*
 * Drives the scripted engine through its exported functions and checks that it answers from a
 * script file and logs its calls. Environment settings name the script and the log, so both the
 * files and the settings have to be in place before the first call. The calls consume scripted
 * results in order, which ties the expected values, and the log positions at the end, to the exact
 * sequence of calls.
 */
#include "platform/ocr/zunocr.h"

#include "base/env_overlay.h"
#include "platform/sys/shared_library.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Callers pass decltype of the header's declaration as Function, so the pointer type follows the
// header instead of being written out by hand.
template <class Function> Function engine_function(sys::SharedLibrary& library, const char* name)
{
    return reinterpret_cast<Function>(library.symbol(name));
}

TEST(ZunOcrScripted, AnswersFromItsScriptAndLogsEveryCall)
{
    TempDir dir;
    // The overlay outlasts a single test, so it is cleared before use and again at the end.
    env_overlay_reset();
    zun_putenv("ZUNOCR_SCRIPT=" + dir.str("script.txt"));
    zun_putenv("ZUNOCR_SCRIPT_LOG=" + dir.str("calls.log"));
    write_file(dir.path() / "script.txt",
        "# results in order, the last repeating\n"
        "SetZone=0,0,1\n"
        "Recognize.text=4711\n"
        "Recognize.text=PAID\n"
        "RecognizeBarCode.answer=KEL-0042|10|20|110|60|CODE-128\n"
        "SupportTraining=1\n"
        "TrainningUpdateStatus=2,0,3\n"
        "TrainningUpdateStatus.text=recognised\n"
        "TrainningUpdateStatus.selection=1,4\n"
        "TrainningUpdateStatus.bits=" + std::string(200, 'A') + "\n");
    sys::SharedLibrary library(ZUNOCR_SCRIPTED_FILE);
    ASSERT_TRUE(library.loaded());
    const auto set_zone = engine_function<decltype(&ZUNOCR_SetZone)>(library, "ZUNOCR_SetZone");
    const auto recognize = engine_function<decltype(&ZUNOCR_Recognize)>(library, "ZUNOCR_Recognize");
    const auto barcode = engine_function<decltype(&ZUNOCR_RecognizeBarCode)>(library, "ZUNOCR_RecognizeBarCode");
    const auto update = engine_function<decltype(&ZUNOCR_TrainningUpdateStatus)>(library, "ZUNOCR_TrainningUpdateStatus");

    EXPECT_EQ(engine_function<decltype(&ZUNOCR_GetVersion)>(library, "ZUNOCR_GetVersion")(), 0);
    EXPECT_EQ(engine_function<decltype(&ZUNOCR_SupportTraining)>(library, "ZUNOCR_SupportTraining")(), 1);
    OcrZone zone {};
    zone.top = 1;
    zone.left = 2;
    zone.width = 3;
    zone.height = 4;
    zone.kind = 2;
    zone.one = 1;
    std::strcpy(zone.prefix, "DI:");
    std::strcpy(zone.terminator, "@&@!");
    // The null call uses up a scripted result too: "0,0,1" gives 0 here, then 0, 1 and a repeated
    // 1.
    EXPECT_EQ(set_zone(nullptr), 0);
    EXPECT_EQ(set_zone(&zone), 0);
    EXPECT_EQ(set_zone(&zone), 1);
    EXPECT_EQ(set_zone(&zone), 1);
    EXPECT_EQ(recognize(dir.str("result.txt").c_str()), 0);
    // Three non-null zones were set, so three texts appear, each between its prefix and
    // terminator, even though two of those calls returned 1. The second text repeats for the third
    // zone.
    EXPECT_EQ(read_file(dir.path() / "result.txt"), "DI:4711@&@!DI:PAID@&@!DI:PAID@&@!");

    // Nine bytes leave room for eight characters, so the scripted answer is cut just before its
    // first bar.
    char small[9] = "";
    EXPECT_EQ(barcode("page.tif", 1, 2, 3, 0.5, small, sizeof small), 0);
    EXPECT_STREQ(small, "KEL-0042");

    char recognised[ZUNOCR_TRAINING_TEXT_SIZE] = "";
    std::int32_t start = 0, end = 0;
    std::vector<unsigned char> bits(40, 0);
    // The block claims 36 of the 40 bytes; the last four must stay zero although the script
    // supplies 100 bytes of 0xAA.
    OcrDataBlock block {36, bits.data()};
    // Elements of a braced list are evaluated left to right, so the statuses arrive in script
    // order.
    const std::vector<int> statuses
        = {update("s", 32, 8, "a", recognised, &start, &end, &block), update("s", 32, 8, "a", recognised, &start, &end, &block),
            update("s", 32, 8, "a", recognised, &start, &end, &block)};
    EXPECT_EQ(statuses, (std::vector<int> {2, 0, 3}));
    EXPECT_STREQ(recognised, "recognised");
    EXPECT_EQ(start, 1);
    EXPECT_EQ(end, 4);
    EXPECT_EQ(std::vector<unsigned char>(bits.begin(), bits.begin() + 36), std::vector<unsigned char>(36, 0xAA));
    EXPECT_EQ(std::vector<unsigned char>(bits.begin() + 36, bits.end()), std::vector<unsigned char>(4, 0));

    std::istringstream log(read_file(dir.path() / "calls.log"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line);
    // Two queries, four SetZone calls, one Recognize, one barcode call and three updates make 11.
    // The fixed indexes below need this to hold, hence the assertion that stops the test.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[2], "SetZone(null)");
    EXPECT_EQ(lines[3], "SetZone(1, 2, 3, 4, 2, 1, \"DI:\", \"@&@!\", 0, 0)");
    EXPECT_EQ(lines[6], "Recognize(" + dir.str("result.txt") + ")");
    EXPECT_EQ(lines[7], "RecognizeBarCode(page.tif, 1.000, 2.000, 3.000, 0.500, \"\", 9)");
    EXPECT_EQ(lines[8], "TrainningUpdateStatus(s, 32, 8, a, 36)");

    // A new script starts its answers afresh; a function it does not name answers as delivered.
    write_file(dir.path() / "script2.txt", "SetZone=5\n");
    // The library stays loaded and set_zone is the same pointer, so the change of script must be
    // noticed between calls.
    zun_putenv("ZUNOCR_SCRIPT=" + dir.str("script2.txt"));
    EXPECT_EQ(set_zone(&zone), 5);
    EXPECT_EQ(update("s", 32, 8, "a", recognised, &start, &end, &block), 1);
    env_overlay_reset();
}

} // namespace
