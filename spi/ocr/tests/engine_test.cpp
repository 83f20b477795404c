// The real engine, loaded by name as the OCR library loads it, on pages made by the page
// maker. The engine is started once for the suite (each model load and each page costs
// time under the sanitizers).
#include "api/core/services/errors.h"
#include "spi/ocr/ocr_engine.h"
#include "spi/ocr/testing/page_maker.h"
#include "testing/temp_dir.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using ocr_testing::PageMaker;
using ocr_testing::PixelBox;

// An empty text gives one empty field, and a bar at the end gives an empty last field: "a|b|"
// becomes "a", "b" and "". The field counts the tests check therefore also show a stray bar.
std::vector<std::string> split_at_bars(const std::string& text)
{
    std::vector<std::string> fields;
    std::size_t at = 0;
    while (true) {
        const std::size_t bar = text.find('|', at);
        fields.push_back(text.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
        if (bar == std::string::npos)
            return fields;
        at = bar + 1;
    }
}

// The corners of a PixelBox are both inside the box, hence the 1 added to each size. With x1 300,
// x2 399 and a margin of 12, left is 288 and width is 124, which covers columns 288 to 411.
OcrZone zone_around(const PixelBox& box, int kind, const char* prefix, int margin = 12, int mode = 2)
{
    OcrZone zone {};
    zone.class_mode = mode;
    zone.top = box.y1 - margin;
    zone.left = box.x1 - margin;
    zone.width = box.x2 - box.x1 + 1 + 2 * margin;
    zone.height = box.y2 - box.y1 + 1 + 2 * margin;
    zone.kind = kind;
    zone.one = 1;
    // The zone starts as zeros and the copy stops one byte short of the array, so a prefix that is
    // too long is cut but still ends in a null.
    std::strncpy(zone.prefix, prefix, sizeof zone.prefix - 1);
    std::strncpy(zone.terminator, "@&@!", sizeof zone.terminator - 1);
    return zone;
}

// Engine, directory and drawn boxes are static and shared by the tests. A test therefore has to
// unload its image and use result file names of its own, because recognition appends to a file
// that is already there.
class ZunOcrEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = std::make_unique<TempDir>();
        PageMaker page(8.5, 11, 300, 300);
        line = page.text(1.0, 1.5, "INVOICE 4711 PAID");
        // Draws the digits a second time on the place they already have in the line, which is the
        // left edge plus the width of "INVOICE ", to get the box of the digits alone.
        number = page.text(1.0 + page.text_width("INVOICE "), 1.5, "4711");
        bars = page.code128(1.0, 2.5, "KEL-0042");
        ASSERT_TRUE(page.write_group4(dir->str("page.tif")));
        // Here an inch is 204 pixels across but 98 down, so the stored letters are about half as
        // tall as they should look.
        PageMaker fax(8.5, 11, 204, 98);
        fax.text(1.0, 1.5, "INVOICE 4711 PAID");
        ASSERT_TRUE(fax.write_group3(dir->str("fax.tif")));
        engine = load_ocr_engine("tesseract");
        // A failed assertion returns from the setup here, before the empty optional would be used
        // on the next line.
        ASSERT_TRUE(engine.has_value());
        ASSERT_EQ(engine->Initialize(), 0);
    }
    static void TearDownTestSuite()
    {
        // The engine is empty when the setup stopped early. Terminate is called through the loaded
        // engine, so it has to come before the reset.
        if (engine)
            engine->Terminate();
        engine.reset();
        dir.reset();
    }

    // The string is a temporary at the call sites, so a pointer taken from it with c_str() holds
    // only until the end of that statement.
    static std::string path(const char* name) { return dir->str(name); }
    static std::string contents(const char* name)
    {
        // A file that was never written reads as "(none)", which keeps it apart from an empty one.
        return std::filesystem::exists(dir->path() / name) ? read_file(dir->path() / name) : std::string("(none)");
    }
    // The results of the calls are not checked; a failure shows in the returned text, which then
    // lacks the words looked for. SetZone with null drops the zones set before.
    std::string whole_page(const std::string& image, const char* text_file)
    {
        engine->LoadImage(image.c_str(), "");
        engine->SetZone(nullptr);
        engine->RecognizeWholePage(path(text_file).c_str());
        engine->UnloadImage();
        return contents(text_file);
    }

    static inline std::unique_ptr<TempDir> dir;
    static inline std::optional<OcrEngine> engine;
    static inline PixelBox line, number, bars;
};

TEST_F(ZunOcrEngine, ReadsTheWholePageAndZonesWithTheirPrefixes)
{
    EXPECT_NE(engine->GetVersion(), 0);
    EXPECT_EQ(engine->SupportTraining(), 0);
    EXPECT_EQ(engine->SupportLexicon(), 1);
    EXPECT_NE(whole_page(path("page.tif"), "whole.txt").find("INVOICE 4711 PAID"), std::string::npos);

    ASSERT_EQ(engine->LoadImage(path("page.tif").c_str(), ""), 0);
    engine->SetZone(nullptr);
    // Six pixels at 300 per inch are 0.02 inch, so the zone takes in less of the gaps towards the
    // words on both sides of the number.
    const OcrZone digits = zone_around(number, 2, "DI:", 6);
    ASSERT_EQ(engine->SetZone(&digits), 0);
    EXPECT_EQ(engine->Recognize(path("result.txt").c_str()), 0);
    EXPECT_EQ(contents("result.txt"), "DI:4711@&@!");
    engine->SetZone(nullptr);
    // A user lexicon's zone (mode 0) whose class bit equals the digits class reads any text.
    const OcrZone words = zone_around(line, 2, "FD:2:", 12, 0);
    ASSERT_EQ(engine->SetZone(&words), 0);
    EXPECT_EQ(engine->Recognize(path("result.txt").c_str()), 0);
    // The second recognition appends to the first one's result. "DI:" is there only once because
    // the zones were cleared in between.
    EXPECT_EQ(contents("result.txt"), "DI:4711@&@!FD:2:INVOICE 4711 PAID@&@!");
    EXPECT_EQ(engine->PostRecognize(path("result.txt").c_str()), 0);
    // A result file that cannot be written is the one failure Recognize reports.
    EXPECT_NE(engine->Recognize(path("missing/result.txt").c_str()), 0);
    engine->UnloadImage();
    // Without a loaded page even a zone that was accepted before is refused.
    EXPECT_NE(engine->SetZone(&words), 0);
}

TEST_F(ZunOcrEngine, BarcodeAnswerGivesTheValueAndTheBoxOfItsBars)
{
    ASSERT_EQ(engine->LoadBarcodeModule(), 0);
    // Loading the module a second time also reports success.
    EXPECT_EQ(engine->LoadBarcodeModule(), 0);
    engine->AddBarcodeZone(1.0, 2.0, 3.0, 0.5);
    char answer[1024] = "";
    ASSERT_EQ(engine->RecognizeBarCode(path("page.tif").c_str(), 0, 0, 0, 0, answer, sizeof answer), 0);
    const std::vector<std::string> fields = split_at_bars(answer);
    // The six fields are the value, the left, top, right and bottom edge, and the kind of code.
    ASSERT_EQ(fields.size(), 6u) << answer;
    EXPECT_EQ(fields[0], "KEL-0042");
    EXPECT_EQ(fields[5], "CODE-128");
    const int drawn[] = {bars.x1, bars.y1, bars.x2, bars.y2};
    // Three pixels are 0.01 inch on this page. A field that is no number reads as 0 and fails,
    // since the code is drawn an inch from the left and further from the top.
    for (int i = 0; i < 4; ++i)
        EXPECT_LE(std::abs(std::atoi(fields[1 + static_cast<std::size_t>(i)].c_str()) - drawn[i]), 3)
            << answer << " field " << i + 1 << " drawn " << drawn[i];

    // An area of the page above the code.
    char missed[1024] = "";
    // The area is left, top, width and height, so this one ends 2 inches down. Finding no code
    // counts as success with an empty answer.
    EXPECT_EQ(engine->RecognizeBarCode(path("page.tif").c_str(), 0.5, 0.5, 7.0, 1.5, missed, sizeof missed), 0);
    EXPECT_STREQ(missed, "");
    // The area of the code alone, in inches, gives the same box.
    char area[1024] = "";
    EXPECT_EQ(engine->RecognizeBarCode(path("page.tif").c_str(), 0.5, 2.0, 4.0, 0.75, area, sizeof area), 0);
    // Equal text means that the edges are counted from the corner of the page, not from that of
    // the area.
    EXPECT_STREQ(area, answer);
    EXPECT_EQ(engine->FreeBarcodeModule(), 0);
}

TEST_F(ZunOcrEngine, FaxResolutionPagesAreReadAtSquarePixels)
{
    EXPECT_NE(whole_page(path("fax.tif"), "fax.txt").find("INVOICE 4711 PAID"), std::string::npos);
}

TEST_F(ZunOcrEngine, UnreadableImageLeavesEveryFileAsItWas)
{
    write_file(dir->path() / "garbage.tif", "not an image");
    write_file(dir->path() / "kept.txt", "before");
    // Loading reports success even for a file that is no image. The failure first shows when a
    // zone is set, and recognition then returns 0 and writes nothing.
    EXPECT_EQ(engine->LoadImage(path("garbage.tif").c_str(), ""), 0);
    EXPECT_EQ(engine->SetZone(nullptr), 0);
    const OcrZone digits = zone_around(number, 2, "DI:");
    EXPECT_NE(engine->SetZone(&digits), 0);
    EXPECT_EQ(engine->Recognize(path("kept.txt").c_str()), 0);
    EXPECT_EQ(engine->RecognizeWholePage(path("kept.txt").c_str()), 0);
    EXPECT_EQ(engine->PostRecognize(path("kept.txt").c_str()), 0);
    EXPECT_EQ(engine->UnloadImage(), 0);
    EXPECT_EQ(contents("kept.txt"), "before");
    // The text put in beforehand shows that a failed call leaves the caller's buffer alone.
    char answer[16] = "as it was";
    EXPECT_NE(engine->RecognizeBarCode(path("garbage.tif").c_str(), 0, 0, 0, 0, answer, sizeof answer), 0);
    EXPECT_NE(engine->RecognizeBarCode(path("no-such.tif").c_str(), 0, 0, 0, 0, answer, sizeof answer), 0);
    EXPECT_STREQ(answer, "as it was");
    // Calls out of order: a recognition with no image and no zone, an unload without a load.
    EXPECT_EQ(engine->Recognize(path("kept.txt").c_str()), 0);
    EXPECT_EQ(engine->UnloadImage(), 0);
    EXPECT_EQ(engine->FreeBarcodeModule(), 0);
    EXPECT_EQ(contents("kept.txt"), "before");
}

TEST_F(ZunOcrEngine, ManyCodesFillTheAnswerWithWholeGroupsOnly)
{
    PageMaker page(8.5, 11, 300, 300);
    for (int i = 0; i < 40; ++i) {
        char value[16];
        std::snprintf(value, sizeof value, "C%03d", i);
        // Four columns 2 inches apart and ten rows 1 inch apart: code 39 stands at 6.5 across and
        // 9.75 down.
        page.code128(0.5 + 2.0 * (i % 4), 0.75 + 1.0 * (i / 4), value, 0.3);
    }
    page.code128(0.5, 10.75, "A,B|C", 0.3);
    ASSERT_TRUE(page.write_group4(path("codes.tif")));
    char answer[1024];
    // With no zero byte in the buffer beforehand, an answer without its terminator would give
    // strnlen the full 1024 and fail the check below.
    std::memset(answer, 'x', sizeof answer);
    ASSERT_EQ(engine->RecognizeBarCode(path("codes.tif").c_str(), 0, 0, 0, 0, answer, sizeof answer), 0);
    const std::size_t length = ::strnlen(answer, sizeof answer);
    ASSERT_LT(length, sizeof answer);
    const std::vector<std::string> fields = split_at_bars(answer);
    // An answer cut inside a group, or one ending in a bar, leaves a remainder. So does an empty
    // answer, which splits into one field.
    EXPECT_EQ(fields.size() % 6, 0u) << answer;
    EXPECT_GT(fields.size() / 6, 10u);
    // A group takes at least 30 characters, so the 41 codes of the page would need more than 1200
    // and cannot all fit.
    EXPECT_LT(fields.size() / 6, 41u);
    for (std::size_t i = 0; i + 5 < fields.size(); i += 6)
        EXPECT_EQ(fields[i + 5], "CODE-128") << i;

    char escaped[1024] = "";
    // The area runs from 10.25 to 11 inches down and so holds only the last code, as the lowest
    // row of the others stands at 9.75.
    ASSERT_EQ(engine->RecognizeBarCode(path("codes.tif").c_str(), 0.25, 10.25, 3.0, 0.75, escaped, sizeof escaped), 0);
    // Comma and bar come back as percent codes. A plain bar in the value would be split like a
    // separator and shift the fields after it.
    EXPECT_EQ(split_at_bars(escaped).front(), "A%2CB%7CC") << escaped;
}

TEST_F(ZunOcrEngine, MadeUpWordIsReadWithAWordFileNamingIt)
{
    PageMaker page(4.0, 1.5, 300, 300);
    const PixelBox word = page.text(0.5, 0.8, "Qzxwv");
    ASSERT_TRUE(page.write_group4(path("word.tif")));
    // A word file has one word to a line, then a tab and the number of its lexicon, the same form
    // that OcrMergeLexicons writes.
    write_file(dir->path() / "words.txt", "Qzxwv\t1\nOther\t2\n");
    // The word file is named before the image is loaded, and the test does not take it back, so
    // tests run later use an engine that has been given it.
    engine->SetLexiconDictionary(path("words.txt").c_str());
    ASSERT_EQ(engine->LoadImage(path("word.tif").c_str(), ""), 0);
    engine->SetZone(nullptr);
    const OcrZone zone = zone_around(word, 0, "DD:");
    ASSERT_EQ(engine->SetZone(&zone), 0);
    ASSERT_EQ(engine->Recognize(path("word.txt").c_str()), 0);
    EXPECT_EQ(contents("word.txt"), "DD:Qzxwv@&@!");
    engine->UnloadImage();
}

TEST_F(ZunOcrEngine, TrainingIsNotOffered)
{
    // The engine returns a packed error word; KelErrNo takes the error number out of it, and both
    // training calls must give 261.
    EXPECT_EQ(KelErrNo(static_cast<ErrorWord>(engine->TrainningStart(path("page.tif").c_str(), "", ""))), 261);
    EXPECT_EQ(KelErrNo(static_cast<ErrorWord>(engine->SendTrainningCommand(1, "a"))), 261);
    char recognised[ZUNOCR_TRAINING_TEXT_SIZE] = "";
    std::int32_t start = 0, end = 0;
    OcrDataBlock block {0, nullptr};
    EXPECT_EQ(engine->TrainningUpdateStatus(path("status").c_str(), 32, 8, "a", recognised, &start, &end, &block), 1);
    EXPECT_EQ(engine->TrainningEnd(), 0);
}

} // namespace
