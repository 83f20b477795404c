/*
 * Drives whole pages and template zones through the page calls and compares what the engine was
 * asked to do, what landed in the result file and which error word came back. A test writes a
 * template of colon-separated rows, gives the scripted engine its answers with script(), runs the
 * page and reads the call log. Calling script() also starts that log afresh, so a test that runs
 * several pages calls it again before counting calls. Positions in a zone row are inches, ordered
 * top, left, width, height, and the expected SetZone values are pixels in the same order. The last
 * test feeds a drawn page to the real engine instead.
 */
#include "kelocr_fixture.h"

#include "spi/ocr/barcode_results.h"
#include "spi/ocr/ocr_classes.h"
#include "spi/ocr/page_recognition.h"
#include "spi/ocr/testing/page_maker.h"

#include <tiffio.h>

namespace {

using ocr_testing::PageMaker;
using ocr_testing::PixelBox;

// A blank letter page at 200 dpi (1700 x 2200 pixels) and one without resolution tags.
class PageRecognition : public KelocrTest {
protected:
    void SetUp() override
    {
        KelocrTest::SetUp();
        page = dir.str("page.tif");
        ASSERT_TRUE(PageMaker(8.5, 11, 200, 200).write_group4(page));
        // Written by hand with no resolution tags, so that a search on this page cannot turn a
        // template's inches into pixels and ends with error 231.
        TIFF* tiff = TIFFOpen(dir.str("bare.tif").c_str(), "w");
        ASSERT_NE(tiff, nullptr);
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, 64);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 8);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        // One row of 64 pixels at one bit each is 64 / 8 = 8 bytes.
        std::vector<unsigned char> row(8, 0);
        for (std::uint32_t y = 0; y < 8; ++y)
            TIFFWriteScanline(tiff, row.data(), y, 0);
        // Closing writes out the buffered image data and the directory; until then the file is not
        // a complete TIFF.
        TIFFClose(tiff);
        // Two words on one line: the merge is expected to split them into two entries that share
        // one lexicon number.
        write_file(dir.path() / "omra/lexicon/ALPHA", "alpha first\n");
        write_file(dir.path() / "omra/lexicon/BETA", "beta\n");
    }

    std::string result() const { return dir.str("result.txt"); }
    // Returns the path of the written template. A second call with the same name replaces the
    // earlier template, which the dictionary test uses to change a template in place.
    std::string rules(const std::string& text, const char* name = "t1.txt")
    {
        write_file(dir.path() / name, text);
        return dir.str(name);
    }
    // The zones the searches of one page set, as the engine's log shows them.
    std::vector<std::string> zones_set(const std::string& template_path, std::int16_t template_page, int mode)
    {
        script("GetVersion=1\n");
        // The walk ends at the first nonzero word, whether the zones have run out or the search
        // failed, so an empty list can mean either.
        for (ErrorWord found = OcrLoadFirstZone(template_path, template_page, mode, page, 0, result()); found == 0;
             found = OcrLoadNextZone()) {
        }
        std::vector<std::string> zones;
        // The calls that clear the zone are dropped. For the others, "SetZone(" is 8 characters
        // and the closing parenthesis one more, hence the 8 and 9.
        for (const std::string& call : calls_of("SetZone("))
            if (call != "SetZone(null)")
                zones.push_back(call.substr(8, call.size() - 9));
        return zones;
    }

    std::string page;
};

// The DD row holds literal text and the FI row is of type B, so neither leads to a SetZone; the DI
// and FD rows do. FD stands below a single FOL row and therefore carries folder number 1 in its
// prefix, "FD:1:".
const char* const invoice_template = "T1:IT:Laser\n"
                                     "T1:DT:D\n"
                                     "T1:DOC:INV:N::\n"
                                     "T1:DD:\"Invoice\"\n"
                                     "T1:DI:1.000:1.000:2.000:0.500:NUM\n"
                                     "T1:FOL:CU::\n"
                                     "T1:FI:2.000:1.000:2.000:0.500:B\n"
                                     "T1:FD:3.000:1.000:2.000:0.500:ALPHA\n"
                                     "T1:SA:0.000:0.000:8.500:11.000:0:1\n";

TEST_F(PageRecognition, TemplatePageRunsTheEngineInItsOrder)
{
    const std::string template_path = rules(invoice_template);
    // The FI zone covers pixels 200 to 600 across and 400 to 500 down, so the scripted bar code at
    // 300|420|500|480 lies inside it. The two Recognize texts are used in turn, 4711 for DI and
    // Alpha for FD.
    script("GetVersion=1\nRecognizeBarCode.answer=KEL-0042|300|420|500|480|CODE-128\n"
           "Recognize.text=4711\nRecognize.text=Alpha\n");
    ASSERT_EQ(OCR_page(page, template_path, "", 1, 2, result(), 0, 1, 0), 0u);
    const std::vector<std::string> calls = engine_calls();
    ASSERT_FALSE(calls.empty());
    // Checked apart from the other calls because the merged file's name under tmp is not known
    // beforehand.
    ASSERT_TRUE(calls[0].starts_with("SetLexiconDictionary(" + dir.str("tmp/"))) << calls[0];
    const std::vector<std::string> after_dictionary(calls.begin() + 1, calls.end());
    // The barcode pass runs to its end, module freed, before the image is loaded for text.
    // AddBarcodeZone takes left before top, so the row 2.000:1.000 appears there as 1.000, 2.000,
    // while SetZone keeps the row's order: FD at 3.000:1.000 becomes 600, 200.
    EXPECT_EQ(after_dictionary,
        (std::vector<std::string> {"LoadBarcodeModule()", "AddBarcodeZone(1.000, 2.000, 2.000, 0.500)",
            "RecognizeBarCode(" + page + ", 1.000, 2.000, 2.000, 0.500, \"\", 1024)", "FreeBarcodeModule()",
            "LoadImage(" + page + ", )", "SetZone(null)", "SetZone(null)",
            "SetZone(200, 200, 400, 100, 2, 1, \"DI:\", \"@&@!\", 2, 2)", "Recognize(" + result() + ")",
            "SetZone(null)", "SetZone(600, 200, 400, 100, 0, 1, \"FD:1:\", \"@&@!\", 0, 1)",
            "Recognize(" + result() + ")", "SetZone(null)", "PostRecognize(" + result() + ")", "UnloadImage()"}));
    // The entries follow the template's row order although the bar code was read first. Literal
    // and barcode entries end with a newline; those written by the engine do not.
    EXPECT_EQ(contents("result.txt"), "DD:Invoice@&@!\nDI:4711@&@!FI:1:KEL-0042@&@!\nFD:1:Alpha@&@!");
    // The merged lexicons carry their numbers.
    const std::string merged = calls[0].substr(21, calls[0].size() - 22);
    // ALPHA is the sole lexicon the template names, so both of its words carry number 1.
    EXPECT_EQ(read_file(merged), "alpha\t1\nfirst\t1\n");
}

TEST_F(PageRecognition, EngineRefusingTheFirstZoneEndsThePageZones)
{
    const std::string template_path
        = rules("T1:DI:1.000:1.000:2.000:0.500:NUM\nT1:DS:2.000:1.000:2.000:0.500:NUM\n");
    // Answers are taken in turn: the clearing call gets 0, the DI zone gets 1. After that refusal
    // one Recognize still follows, the DS zone is never set, and the page returns 0.
    script("GetVersion=1\nSetZone=0,1,0\n");
    ASSERT_EQ(OcrTmplPage(page, template_path, "", 1, 2, result(), 0, 1, 0), 0u);
    EXPECT_EQ(engine_calls(),
        (std::vector<std::string> {"LoadBarcodeModule()", "LoadImage(" + page + ", )", "SetZone(null)",
            "SetZone(200, 200, 400, 100, 2, 1, \"DI:\", \"@&@!\", 2, 2)", "Recognize(" + result() + ")",
            "PostRecognize(" + result() + ")", "UnloadImage()"}));
}

TEST_F(PageRecognition, ZonesAreTakenByPageModeAndFolder)
{
    // The row starting with "#" and the one starting with a blank must both be skipped, or "DD:"
    // would appear twice in the lists below. The first FD row stands above the FOL rows and gets
    // folder 0, the second below two of them and gets folder 2.
    const std::string template_path = rules("T1:FD:0.000:0.000:1.000:1.000:NUM\n"
                                            "T1:PD:1.000:1.000:1.000:1.000:DIC:2\n"
                                            "T1:DD:2.000:1.000:1.000:1.000:DIC\n"
                                            "T1:DI:3.000:1.000:1.000:1.000:NUM\n"
                                            "# T1:DD:4.000:1.000:1.000:1.000:DIC\n"
                                            " T1:DD:4.000:1.000:1.000:1.000:DIC\n"
                                            "T1:FOL:A::\n"
                                            "T1:FOL:B::\n"
                                            "T1:FD:4.000:1.000:1.000:1.000:TIM\n"
                                            "T1:PD:5.000:1.000:1.000:1.000:DIC:65538\n");
    const auto prefixes = [&](std::int16_t template_page, int mode) {
        std::vector<std::string> found;
        for (const std::string& zone : zones_set(template_path, template_page, mode)) {
            // The prefix is the first quoted text in the zone's record, so the cut runs from the
            // first quote to the next.
            const std::size_t quote = zone.find('"');
            found.push_back(zone.substr(quote + 1, zone.find('"', quote + 1) - quote - 1));
        }
        return found;
    };
    // Mode 1 lets just the DIC rows through. Both PD rows name page 2, so for page 1 the DD row,
    // which names no page, is left.
    EXPECT_EQ(prefixes(1, 1), (std::vector<std::string> {"DD:"}));
    // Template pages compare as 16-bit values: 65538 is page 2.
    EXPECT_EQ(prefixes(2, 1), (std::vector<std::string> {"PD:", "DD:", "PD:"}));
    // Mode 2 also takes the NUM and TIM rows, in template order.
    EXPECT_EQ(prefixes(1, 2), (std::vector<std::string> {"FD:0:", "DD:", "DI:", "FD:2:"}));
}

TEST_F(PageRecognition, ZoneInchesBecomePixelsOfThePage)
{
    struct Case {
        const char* zone;
        std::vector<std::string> set;
    };
    // At 200 dpi, 7.000 + 3.000 inches ends at pixel 2000 and is cut at the page's 1700, leaving a
    // width of 300. A zone from -200 to 200 keeps its 200 pixels on the page. Four zeros mean the
    // whole page. No zone is set for a width of 0.004 inch (0.8 pixel), a negative width, a left
    // edge at pixel 1800, or numbers too large for a pixel position.
    const Case cases[] = {
        {"0.000:0.000:0.000:0.000", {"0, 0, 1700, 2200, 0, 1, \"DD:\", \"@&@!\", 1, 1"}},
        {"1.000:7.000:3.000:1.000", {"200, 1400, 300, 200, 0, 1, \"DD:\", \"@&@!\", 1, 1"}},
        {"-1.000:-1.000:2.000:2.000", {"0, 0, 200, 200, 0, 1, \"DD:\", \"@&@!\", 1, 1"}},
        {"1.004:1.004:0.004:0.500", {}},
        {"1.000:1.000:-2.000:1.000", {}},
        {"1.000:9.000:1.000:1.000", {}},
        {"1e300:1e300:1e300:1e300", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        EXPECT_EQ(zones_set(rules(std::string("T1:DD:") + c.zone + ":DIC\n"), 1, 2), c.set);
    }
}

TEST_F(PageRecognition, ZoneRecordsCarryTheClassNumbers)
{
    const std::string template_path = rules("T1:DD:1.000:1.000:1.000:1.000:NUM\n"
                                            "T1:DD:1.000:1.000:1.000:1.000:TIM\n"
                                            "T1:DD:1.000:1.000:1.000:1.000:ANY\n"
                                            "T1:DD:1.000:1.000:1.000:1.000:ALPHA\n"
                                            "T1:DD:1.000:1.000:1.000:1.000:BETA\n");
    std::string merged;
    // Merging comes first, and the ALPHA and BETA records then end in 1 and 2, the order in which
    // the template names them.
    ASSERT_EQ(OcrMergeLexicons(template_path, merged), 0u);
    EXPECT_EQ(zones_set(template_path, 1, 2),
        (std::vector<std::string> {"200, 200, 200, 200, 2, 1, \"DD:\", \"@&@!\", 2, 2",
            "200, 200, 200, 200, 5, 1, \"DD:\", \"@&@!\", 2, 16",
            "200, 200, 200, 200, 0, 1, \"DD:\", \"@&@!\", 1, -1073741824",
            "200, 200, 200, 200, 0, 1, \"DD:\", \"@&@!\", 0, 1",
            "200, 200, 200, 200, 2, 1, \"DD:\", \"@&@!\", 0, 2"}));
}

TEST_F(PageRecognition, LiteralZonesAloneNeverLoadTheImage)
{
    // The CS row names page 2 and is left out on page 1. With no zone that needs reading,
    // LoadImage is not called, yet PostRecognize and UnloadImage still close the page.
    const std::string template_path
        = rules("T1:DD:\"Invoice\"\nT1:PD:\"Page one\":1\nT1:CS:\"other\":2\nT1:FOL:X::\nT1:FD:\"Folder\"\n");
    ASSERT_EQ(OCR_page(page, template_path, "", 1, 2, result(), 0, 1, 0), 0u);
    EXPECT_EQ(contents("result.txt"), "DD:Invoice@&@!\nPD:Page one@&@!\nFD:1:Folder@&@!\n");
    EXPECT_EQ(engine_calls(),
        (std::vector<std::string> {"LoadBarcodeModule()", "PostRecognize(" + result() + ")", "UnloadImage()"}));
    EXPECT_TRUE(barcode_only_registered());
}

TEST_F(PageRecognition, MissingTemplateOrPageInformationEndsThePage)
{
    // The page call reports success for a missing template, whereas the zone search below gives
    // error 3 for the same path.
    EXPECT_EQ(OcrTmplPage(page, dir.str("missing.txt"), "", 1, 2, result(), 0, 1, 0), 0u);
    EXPECT_EQ(contents("result.txt"), "(none)");
    EXPECT_EQ(KelErrNo(OcrLoadFirstZone(dir.str("missing.txt"), 1, 2, page, 0, result())), 3);
    // Here the path names a directory, which counts as an unreadable template.
    EXPECT_EQ(KelErrNo(OcrLoadFirstZone(dir.str("tmp"), 1, 2, page, 0, result())), 3);
    const std::string template_path = rules("T1:DD:\"Invoice\"\n");
    EXPECT_EQ(KelErrNo(OcrLoadFirstZone(template_path, 1, 2, dir.str("bare.tif"), 0, result())), 231);
    // The search before this failed, so there is no open search to continue.
    EXPECT_EQ(KelErrNo(OcrLoadNextZone()), 3);
    EXPECT_EQ(KelErrNo(OcrLoadFirstZone(template_path, 1, 2, page, 0, dir.str("missing/result.txt"))), 3);
    // Without the TIFF operations every page lacks its information, and the log says why once.
    tiff_operations_reset();
    EXPECT_EQ(KelErrNo(OcrLoadFirstZone(template_path, 1, 2, page, 0, result())), 231);
    EXPECT_EQ(KelErrNo(OcrLoadFirstZone(template_path, 1, 2, page, 0, result())), 231);
    const std::string log = log_text();
    const std::string told = "no TIFF operations are registered";
    ASSERT_NE(log.find(told), std::string::npos);
    // Searching again from just past the first hit shows that the second failing page added no
    // second message.
    EXPECT_EQ(log.find(told, log.find(told) + 1), std::string::npos);
}

TEST_F(PageRecognition, WholePageWithItsProgressText)
{
    ASSERT_EQ(OCR_page(page, "", "", 1, 1, result(), 1, 3, -1), 0u);
    EXPECT_EQ(engine_calls(),
        (std::vector<std::string> {"LoadImage(" + page + ", )", "SetZone(null)", "RecognizeWholePage(" + result() + ")",
            "UnloadImage()"}));
    // Image number 0 leaves the number out of the progress text.
    ASSERT_EQ(OcrWholePage(page, "", result(), 1, 0, -1), 0u);
    EXPECT_EQ(progress, (std::vector<std::string> {"Reading image 3 for OCR... 2", "Reading image for OCR... 2"}));
    script("GetVersion=1\n");
    // The progress display answers 252, which becomes the page's result before the image is
    // loaded. With progress switched off in the next call nothing asks for that answer, so the
    // page runs and accounts for the single LoadImage.
    cancel_answer = 252;
    EXPECT_EQ(OcrWholePage(page, "", result(), 1, 2, -1), 252u);
    EXPECT_EQ(OcrWholePage(page, "", result(), 0, 2, -1), 0u);
    EXPECT_EQ(calls_of("LoadImage").size(), 1u);
}

TEST_F(PageRecognition, DictionaryOfTheLexiconRowAndTheTemplatesMergedLexicons)
{
    test_server->server().trace().clear();
    OCR_page(page, "", "", 1, 1, result(), 0, 1, -1);
    EXPECT_EQ(test_server->server().trace().count(SvrRecRead), 1);
    EXPECT_EQ(test_server->server().trace().count(75), 0);
    // A LEXICON row with an empty key names the word file fetched for each page; its failure
    // is passed over.
    test_server->add_setup_row("north", "LEXICON", "", "Default words");
    test_server->server().trace().clear();
    EXPECT_EQ(OCR_page(page, "", "", 1, 1, result(), 0, 1, -1), 0u);
    EXPECT_EQ(test_server->server().trace().count(75), 1);

    // The template's lexicons are merged once while the template stays as it is.
    const std::string template_path = rules("T1:DD:1.000:1.000:1.000:1.000:ALPHA\n");
    script("GetVersion=1\n");
    OCR_page(page, template_path, "", 1, 2, result(), 0, 1, -1);
    OCR_page(page, template_path, "", 1, 2, result(), 0, 2, -1);
    const std::vector<std::string> given = calls_of("SetLexiconDictionary");
    ASSERT_EQ(given.size(), 2u);
    // The same file name on both pages shows that the second page reused the first merge.
    EXPECT_EQ(given[0], given[1]);
    const std::string first_merge = given[0].substr(21, given[0].size() - 22);
    rules("T1:DD:1.000:1.000:1.000:1.000:BETA\n");
    // Moves the modification time on by two seconds, so that the rewritten template counts as
    // changed even where file times are coarse.
    std::filesystem::last_write_time(template_path,
        std::filesystem::last_write_time(template_path) + std::chrono::seconds(2));
    script("GetVersion=1\n");
    OCR_page(page, template_path, "", 1, 2, result(), 0, 3, -1);
    const std::vector<std::string> again = calls_of("SetLexiconDictionary");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_NE(again[0], given[0]);
    // A new merge removes the file of the one it replaces, so a path from an earlier page must not
    // be kept.
    EXPECT_FALSE(std::filesystem::exists(first_merge));
    // Class numbers follow the latest merge: BETA moves up to 1, and ALPHA, no longer named, gives
    // 0.
    EXPECT_EQ(SpiClass2Number("BETA"), 1u);
    EXPECT_EQ(SpiClass2Number("ALPHA"), 0u);
}

// The real engine on a made page, the barcode zone filled by the page's own barcode pass.
class PageRecognitionEndToEnd : public PageRecognition {
protected:
    const char* engine_choice() const override { return "tesseract"; }
};

TEST_F(PageRecognitionEndToEnd, TemplateZonesOfAMadePage)
{
    PageMaker made(8.5, 11, 300, 300);
    made.text(1.0, 1.5, "INVOICE");
    // Measuring the word with its trailing blank places the number one gap after it, as if both
    // were one line of text.
    const PixelBox number = made.text(1.0 + made.text_width("INVOICE "), 1.5, "4711");
    const PixelBox bars = made.code128(1.0, 2.5, "KEL-0042");
    ASSERT_TRUE(made.write_group4(dir.str("invoice.tif")));
    // std::to_string keeps six decimals, far finer than a pixel at 300 dpi, so the pixel boxes
    // survive the way through inches.
    const auto inches = [](int pixels) { return std::to_string(pixels / 300.0); };
    // Each zone is the drawn box with a margin. The number gets 8 pixels above and below and 6 at
    // each side, hence + 16 on the height and + 12 on the width; the bar code gets 15 all round,
    // hence + 30.
    const std::string template_path = rules("T1:DD:\"Invoice\"\n"
                                            "T1:DI:"
        + inches(number.y1 - 8) + ":" + inches(number.x1 - 6) + ":" + inches(number.x2 - number.x1 + 12) + ":"
        + inches(number.y2 - number.y1 + 16) + ":NUM\n"
        + "T1:FOL:CU::\n"
          "T1:FI:"
        + inches(bars.y1 - 15) + ":" + inches(bars.x1 - 15) + ":" + inches(bars.x2 - bars.x1 + 30) + ":"
        + inches(bars.y2 - bars.y1 + 30) + ":B\n");
    ASSERT_EQ(ocr_engine().Initialize(), 0);
    ASSERT_EQ(OCR_page(dir.str("invoice.tif"), template_path, "", 1, 2, result(), 0, 1, 0), 0u);
    ocr_engine().Terminate();
    EXPECT_EQ(contents("result.txt"), "DD:Invoice@&@!\nDI:4711@&@!FI:1:KEL-0042@&@!\n");
}

} // namespace
