#include "ocr_run_fixture.h"

#include "spi/ocr/page_list_ocr.h"
#include "spi/ocr/result_file.h"
#include "spi/ocr/single_file_ocr.h"

#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace {

// The top of every zone the engine was given, in pixels: one per page for one-zone pages.
std::vector<int> zone_tops(const std::vector<std::string>& calls)
{
    std::vector<int> tops;
    for (const std::string& call : calls)
        if (call.starts_with("SetZone(") && call != "SetZone(null)")
            tops.push_back(std::atoi(call.c_str() + 8));
    return tops;
}

// Zones on template pages 1 and 2 a quarter inch apart in height (100 and 200 pixels down).
const std::initializer_list<std::pair<std::string, std::string>> two_page_zones
    = {{"PD", "1.000:1.000:1.000:0.500:DIC:1"}, {"PD", "2.000:1.000:1.000:0.500:DIC:2"}};

class OcrPageList : public OcrRunTest {
};

TEST_F(OcrPageList, TemplatePagesCycleThroughTheTemplatesPageCount)
{
    const doc_t owner = document("D1");
    std::vector<image_t> pages;
    for (int i = 0; i < 6; ++i)
        pages.push_back(page(owner));
    // Stored with two sample pages, so the count is known to the server. At 100 dpi the zone tops
    // 1.000 and 2.000 inches become 100 and 200 pixels, which tells from the engine calls which
    // template page was used.
    store_template("TWO", rules_of(two_page_zones), 2);
    // Stored without a page count (as the template editor stores them): the rules' pages.
    store_template("NOCOUNT", rules_of(two_page_zones), 0);
    struct Case {
        const char* name;
        std::vector<int> selected;
        std::vector<int> tops;
    };
    const Case cases[] = {
        {"TWO", {}, {100, 200, 100, 200, 100, 200}},
        {"TWO", {0, 2, 3, 4, 5}, {100, 200, 100, 200, 100}},
        {"NOCOUNT", {1, 2, 4}, {100, 200, 100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew for each case, because the tops compared below must be those of this run alone.
        script("GetVersion=1\nRecognize.text=x\n");
        const std::int16_t list = page_list(pages, c.selected);
        ASSERT_EQ(SpiOCRPageList(list, c.name, 0, 0), 0u);
        EXPECT_EQ(zone_tops(engine_calls()), c.tops);
        SpiListClose(list);
    }
    EXPECT_EQ(left_in_tmp(), std::vector<std::string> {});
}

TEST_F(OcrPageList, FirstPagesOnlyStillCutTheScanAreaOfEveryPage)
{
    const doc_t owner = document("D1");
    const std::vector<image_t> pages = {page(owner), page(owner)};
    // Two scan areas of different size, one per template page, so the stored sizes show that the
    // second page was cut by its own rule.
    store_template("CUT",
        rules_of({{"PD", "1.000:1.000:1.000:0.500:DIC:1"}, {"SA", "1.000:1.000:2.000:3.000:0:1"},
            {"SA", "0.500:0.500:4.000:1.000:0:2"}}),
        2);
    script("GetVersion=1\nRecognize.text=first\n");
    test_server->server().trace().clear();
    ASSERT_EQ(SpiOCRPageList(page_list(pages), "CUT", 0, ocr_first_pages_only | ocr_cut_scan_area), 0u);
    // One image reaches the engine, as both pages belong to one document, yet two page files are
    // stored: the cut does not depend on recognition.
    EXPECT_EQ(calls_of("LoadImage").size(), 1u);
    EXPECT_EQ(sent(SvrPutPageFile), 2);
    // The third and fourth fields are width and height: 2.000 by 3.000 inches at 100 dpi gives 200
    // by 300 pixels, and 4.000 by 1.000 gives 400 by 100.
    EXPECT_EQ(page_size(pages[0]), (std::pair {200, 300}));
    EXPECT_EQ(page_size(pages[1]), (std::pair {400, 100}));
    EXPECT_EQ(page_description(pages[0]), "first ");
    EXPECT_EQ(page_description(pages[1]), "");
}

TEST_F(OcrPageList, PagesThatCannotBeRecognisedAreCountedInTheClosingStatus)
{
    const doc_t owner = document("D1");
    const image_t scanned = page(owner);
    const image_t colour = page(owner, colour_image());
    const image_t archived = page(owner, {}, "VOL1");
    const image_t form = page(owner, {}, "*", 'C');
    script("GetVersion=1\nRecognizeWholePage.text=x\n");
    // Pages that cannot be recognised do not fail the run; the result is 0 and the count appears
    // in the status text. Here the colour page and the one on volume VOL1 make two.
    ASSERT_EQ(SpiOCRPageList(page_list({scanned, colour, archived}), nullptr, 0, 0), 0u);
    EXPECT_EQ(calls_of("RecognizeWholePage").size(), 1u);
    // The type 'C' page is a single one, which brings the singular wording.
    ASSERT_EQ(SpiOCRPageList(page_list({scanned, form}), nullptr, 0, 0), 0u);
    EXPECT_EQ(statuses,
        (std::vector<std::string> {
            "Could not OCR 2 pages because they are\nnot B/W scanned images or they are archived.",
            "Could not OCR 1 page because it is\nnot a B/W scanned image or it is archived."}));
}

TEST_F(OcrPageList, TemplatesWithoutRecognitionZonesRecogniseNothing)
{
    const doc_t owner = document("D1");
    const std::int16_t list = page_list({page(owner)});
    OcrTemplateFile plain = rules_of({{"SA", "0.000:0.000:8.500:11.000:0:1"}, {"FOL", "CU::"}});
    plain.document_prefix = "INV";
    store_template("PLAIN", plain, 1);
    // Differs from the first template in index_page alone, so the engine start and the record
    // request below can be put down to that flag.
    OcrTemplateFile indexed = plain;
    indexed.index_page = true;
    store_template("INDEXED", indexed, 1);
    test_server->server().trace().clear();
    ASSERT_EQ(SpiOCRPageList(list, "PLAIN", 0, 0), 0u);
    EXPECT_EQ(engine_calls(), std::vector<std::string> {});
    EXPECT_EQ(sent(SvrObjectToRecord), 0);
    ASSERT_EQ(SpiOCRPageList(list, "INDEXED", 0, 0), 0u);
    EXPECT_EQ(calls_of("Initialize").size(), 1u);
    // The trace was not cleared between the runs; the earlier check of 0 makes this 1 the second
    // run's.
    EXPECT_EQ(sent(SvrObjectToRecord), 1);

    // The test reads name, colon, a code of up to three characters and a colon, after any
    // leading white space; a line too short or without the second colon names nothing.
    const std::pair<const char*, bool> lines[] = {
        {"T1:IT:Laser\nT1:DT:D\nT1:DOC:X:N::\nT1:FDS:x\nT1:FOL:a\nT1:SA:1\n", false},
        {"T1:IPT:\n", true},
        {"  T1:DD:\"x\"\r\n", true},
        {"T1:PD\nT1:FDSQ:1\n:DD:1\nT 1:DD:1\n", false},
        {"X:A:", true},
        {"", false},
    };
    for (const auto& [text, zone] : lines) {
        SCOPED_TRACE(text);
        std::istringstream in(text);
        EXPECT_EQ(template_has_recognition_zone(in), zone);
    }
}

TEST_F(OcrPageList, RefusalsBeforeTheRun)
{
    const doc_t owner = document("D1");
    const std::int16_t list = page_list({page(owner)});
    std::int16_t phone_book = -1;
    ASSERT_EQ(SpiListOpen(LIST_PHONE_BOOK, phone_book, 0, -1, 0), 0u);
    EXPECT_EQ(KelErrNo(SpiOCRPageList(phone_book, nullptr, 0, 0)), 20);
    const std::int16_t none = page_list({page(owner)}, {});
    // page_list selects all pages when given no positions, so an empty selection has to be made
    // afterwards.
    ASSERT_EQ(SpiListDeselectAll(none), 0u);
    test_server->server().trace().clear();
    // Returns 0 although the template does not exist: with nothing selected the run ends before
    // the template is fetched or the engine started, as the few requests allowed below confirm.
    EXPECT_EQ(SpiOCRPageList(none, "MISSING", 0, 0), 0u);
    for (int request : test_server->server().trace().requests())
        EXPECT_TRUE(request == SvrListType || request == SvrListSelectedCount || request == SvrGetOption) << request;
    EXPECT_EQ(engine_calls(), std::vector<std::string> {});

    // A start result of 1 is reported as 176, while another such as 7 is passed on unchanged.
    script("GetVersion=1\nInitialize=1\n");
    EXPECT_EQ(KelErrNo(SpiOCRPageList(list, nullptr, 0, 0)), 176);
    script("GetVersion=1\nInitialize=7\n");
    EXPECT_EQ(KelErrNo(SpiOCRPageList(list, nullptr, 0, 0)), 7);
    // The script still makes the engine fail with 7, so 105 shows that the template is looked up
    // before the engine is started.
    EXPECT_EQ(KelErrNo(SpiOCRPageList(list, "MISSING", 0, 0)), 105);

    // Stands last because the runs above need the OCR set-up; after the reset the same call ends
    // with 2.
    local_ocr_reset();
    EXPECT_EQ(KelErrNo(SpiOCRPageList(list, nullptr, 0, 0)), 2);
}

TEST_F(OcrPageList, AnErrorKeepsWhatEarlierPagesWereGiven)
{
    const doc_t owner = document("D1", "Old");
    std::vector<image_t> pages = {page(owner), page(owner), page(owner), page(owner)};
    const std::int16_t list = page_list(pages);
    // Page 3 goes after it was listed.
    ASSERT_EQ(api_send(KelGetServerKel(), SvrRecDelete, {10051, &pages[2]}), 0u);
    store_template("INV", rules_of({{"PD", "1.000:1.000:1.000:0.500:DIC:1"}, {"DD", "2.000:1.000:1.000:0.500:DIC"}}),
        1);
    script("GetVersion=1\nRecognize.text=seen\n");
    EXPECT_EQ(KelErrNo(SpiOCRPageList(list, "INV", 0, 0)), 105);
    EXPECT_EQ(page_description(pages[0]), "seen ");
    EXPECT_EQ(page_description(pages[1]), "seen ");
    EXPECT_EQ(page_description(pages[3]), "");
    // "seen" is added once although both finished pages have the DD zone: document text is taken
    // from the document's first page only.
    EXPECT_EQ(document_description(owner), "Old seen ");
    // The engine is shut down once even though the run ended in an error.
    EXPECT_EQ(calls_of("Terminate").size(), 1u);
    EXPECT_EQ(left_in_tmp(), std::vector<std::string> {});
}

TEST_F(OcrPageList, NotLocalTheRunIsOneRequest)
{
    const doc_t owner = document("D1");
    const std::int16_t list = page_list({page(owner)});
    std::string option = "Local", value;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSetOption, {'R', &option, &value}), 0u);
    test_server->server().trace().clear();
    // No template INV was stored and none is asked for: the whole run goes out as request 136 and
    // its error comes back as the result. The single file below does the same with request 134.
    EXPECT_EQ(KelErrNo(SpiOCRPageList(list, "INV", 1, 3)), 261);
    EXPECT_EQ(sent(136), 1);
    std::string result;
    EXPECT_EQ(KelErrNo(SpiOCRFile(dir.str("blank.tif"), nullptr, result, 0)), 261);
    EXPECT_EQ(sent(134), 1);
    EXPECT_EQ(sent(SvrGetTemplate) + sent(SvrObjectToRecord), 0);
    EXPECT_EQ(engine_calls(), std::vector<std::string> {});
}

class OcrUpdateDescription : public OcrRunTest {
protected:
    // Rewrites the same file for each call, so a result has to be used before the next one is
    // made.
    std::string result(const std::string& text)
    {
        write_file(dir.path() / "result.txt", text);
        return dir.str("result.txt");
    }
};

TEST_F(OcrUpdateDescription, EntriesGoAfterTheStoredDescriptions)
{
    const doc_t owner = document("D1", "Invoices");
    const image_t first = page(owner);
    const image_t second = page(owner);
    struct Case {
        const char* name;
        const image_t& page;
        const char* stored;
        const char* entries;
        const char* page_description;
        const char* document_description;
    };
    // Each entry's text gets a blank after it and is appended: "3 " is followed by "Invoice 12 ",
    // and A and B become "A B ". White space before an entry is skipped, and ER entries reach
    // neither description. The case that changes the document's description stands last, because
    // nothing resets that text between cases.
    const Case cases[] = {
        {"after the stored text", first, "3", "PD:Invoice 12@&@!\n", "3 Invoice 12 ", "Invoices"},
        {"alone", second, "", "\n  PD:A@&@!PD:B@&@!", "A B ", "Invoices"},
        {"document from page 2", second, "", "DD:North@&@!", "", "Invoices"},
        {"document from page 1", first, "", "DD:North@&@!DD:12@&@!ER:x@&@!", "", "Invoices North 12 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the page's description back to a known text, as the cases share two pages.
        set_page_description(c.page, c.stored);
        ASSERT_EQ(OcrUpdateDesc(c.page, result(c.entries)), 0u);
        EXPECT_EQ(page_description(c.page), c.page_description);
        EXPECT_EQ(document_description(owner), c.document_description);
    }
    // Content-search entries go to the page's text file instead, one line per entry, with the tab
    // kept.
    ASSERT_EQ(OcrUpdateDesc(first, result("CS:Invoice 12\tpaid@&@!\nCS:second line@&@!")), 0u);
    EXPECT_EQ(page_text(first), "Invoice 12\tpaid\nsecond line\n");
    test_server->server().trace().clear();
    // An empty or missing result file is not an error and sends no request at all, so the stored
    // texts stay as they are.
    EXPECT_EQ(OcrUpdateDesc(first, result("")), 0u);
    EXPECT_EQ(OcrUpdateDesc(first, dir.str("missing.txt")), 0u);
    EXPECT_EQ(test_server->server().trace().requests(), std::vector<int> {});
    EXPECT_EQ(left_in_tmp(), std::vector<std::string> {});
}

TEST_F(OcrUpdateDescription, ResultFilesAreReadWithinTheirBound)
{
    const doc_t owner = document("D1");
    const image_t stored = page(owner);
    // Sparse: the bound is checked before anything is read.
    const std::string huge = dir.str("huge.txt");
    const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // Gives the file a length one byte over the limit without writing its content.
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(result_file_limit + 1)), 0);
    ::close(fd);
    EXPECT_EQ(KelErrNo(OcrUpdateDesc(stored, huge)), 82);
    // Descriptions gather at most 2047 characters; the content-search text has no limit.
    const std::string long_entry(3000, 'x');
    // The blank after an entry counts towards the limit: "ab " takes 3 of the 2047 characters and
    // the 2044 letters fill the rest, so their own blank no longer fits.
    const ResultDescriptions found = result_descriptions(
        "PD:" + long_entry + "@&@!DD:ab@&@!DD:" + std::string(2044, 'y') + "@&@!CS:" + long_entry + "@&@!");
    EXPECT_EQ(found.page, std::string(2047, 'x'));
    EXPECT_EQ(found.document, "ab " + std::string(2044, 'y'));
    EXPECT_EQ(found.content, long_entry + "\n");
}

class OcrClipScanAreaTest : public OcrRunTest {
};

TEST_F(OcrClipScanAreaTest, TheAreaOfTheTemplatePageBecomesThePageImage)
{
    const doc_t owner = document("D1");
    const image_t stored = page(owner);
    const std::string rules = dir.str("rules.txt");
    // For page 3 the widths and heights overrun: 9.000 exceeds the 8.5 inch page, 10.500 plus
    // 1.000 exceeds 11, and 0.050 is 5 pixels wide. Page 1's rule starts with # and is not used.
    write_file(rules, "T1:SA:1.000:1.000:2.000:3.000:0:2\n"
                      "T1:SA:0.000:0.000:9.000:1.000:0:3\n"
                      "T1:SA:10.500:0.000:1.000:1.000:0:3\n"
                      "T1:SA:1.000:1.000:0.050:1.000:0:3\n"
                      "#T1:SA:1.000:1.000:1.000:1.000:0:1\n"
                      "T1:SA:1.000:1.000:1.000::2:0:4\n");
    struct Case {
        std::int16_t template_page;
        int stored_images;
        std::pair<int, int> size;
    };
    // Page 3's areas lie past the page or are too narrow; page 4's rule has an empty field,
    // which collapses: the fields after it move up (height 2, page 4).
    const Case cases[] = {{1, 0, {850, 1100}}, {3, 0, {850, 1100}}, {2, 1, {200, 300}}, {4, 1, {100, 200}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.template_page);
        test_server->server().trace().clear();
        ASSERT_EQ(OcrClipScanArea(rules, stored, dir.str("blank.tif"), c.template_page), 0u);
        EXPECT_EQ(sent(SvrPutPageFile), c.stored_images);
        EXPECT_EQ(page_size(stored), c.size);
    }
    // Rules that cannot be opened give 3, an image that is not a TIFF gives 1.
    EXPECT_EQ(KelErrNo(OcrClipScanArea(dir.str("missing.txt"), stored, dir.str("blank.tif"), 2)), 3);
    write_file(dir.path() / "not-a-page.tif", "not a page");
    EXPECT_EQ(KelErrNo(OcrClipScanArea(rules, stored, dir.str("not-a-page.tif"), 2)), 1);
    EXPECT_EQ(left_in_tmp(), std::vector<std::string> {});
}

class OcrFile : public OcrRunTest {
protected:
    std::string rules(const std::string& text)
    {
        write_file(dir.path() / "file-rules.txt", text);
        return dir.str("file-rules.txt");
    }
};

TEST_F(OcrFile, ZonesBecomeAZoneListOrTheRawResult)
{
    // The third zone is a DD zone: its text "other" is recognised by the script's order but must
    // not appear in the zone list.
    const std::string two_zones = rules("T1:EB:1.000:1.000:2.000:0.500:DIC\nT1:ER:2.000:1.000:2.000:0.500:DIC\n"
                                        "T1:DD:3.000:1.000:1.000:0.500:DIC\n");
    script("GetVersion=1\nRecognize.text=Invoice\nRecognize.text=4711\nRecognize.text=other\n");
    std::string result;
    // The separator travels in the second byte of the options: '|' is 0x7C, so the value is
    // 0x7C0C, or 31756.
    ASSERT_EQ(SpiOCRFile(dir.str("blank.tif"), two_zones.c_str(), result, 4 | 8 | ('|' << 8)), 0u);
    EXPECT_TRUE(std::filesystem::path(result).filename().string().starts_with("~of")) << result;
    EXPECT_EQ(read_file(result), "Invoice|4711\r\n");
    // The result file is left to the caller, so the test removes each one; otherwise the check of
    // the temporary folder at the end would find it.
    std::filesystem::remove(result);
    EXPECT_EQ(calls_of("Initialize").size(), 1u);
    EXPECT_EQ(calls_of("Terminate").size(), 1u);

    // The raw result, barcode zones filled from the page's barcodes (page key 0).
    const std::string barcode = rules("T1:EB:1.000:1.000:2.000:0.500:B\n");
    script("GetVersion=1\nRecognizeBarCode.answer=KEL-0042|120|110|220|140|CODE-128\n");
    ASSERT_EQ(SpiOCRFile(dir.str("blank.tif"), barcode.c_str(), result, ocr_file_raw_result), 0u);
    EXPECT_EQ(read_file(result), "EB:KEL-0042@&@!\n");
    std::filesystem::remove(result);
    script("GetVersion=1\nRecognizeBarCode.answer=KEL-0042|120|110|220|140|CODE-128\n");
    // The same page and rules without the raw option give an existing but empty file.
    ASSERT_EQ(SpiOCRFile(dir.str("blank.tif"), barcode.c_str(), result, 0), 0u);
    EXPECT_EQ(read_file(result), "");
    std::filesystem::remove(result);

    // Without a template the whole page's text.
    script("GetVersion=1\nRecognizeWholePage.text=the page\n");
    ASSERT_EQ(SpiOCRFile(dir.str("blank.tif"), nullptr, result, 0), 0u);
    EXPECT_EQ(read_file(result), "the page");
    std::filesystem::remove(result);
    EXPECT_EQ(left_in_tmp(), std::vector<std::string> {});
}

TEST_F(OcrFile, FailuresLeaveNoResult)
{
    std::string many;
    for (int i = 0; i < 51; ++i)
        many += "T1:ER:1.000:" + std::to_string(1 + i % 5) + ".000:1.000:0.500:DIC\n";
    const std::string zones = rules(many);
    std::string result = "earlier";
    // The 51 zones are refused with 1, and the name from an earlier call is cleared, so a caller
    // cannot take an old file for this run's result.
    EXPECT_EQ(KelErrNo(SpiOCRFile(dir.str("blank.tif"), zones.c_str(), result, 0)), 1);
    EXPECT_EQ(result, "");
    script("GetVersion=1\nInitialize=1\n");
    // The same zones now give 12 and not 1: the engine's failed start is met before the zones are
    // refused. An engine that did not start is not terminated either.
    EXPECT_EQ(KelErrNo(SpiOCRFile(dir.str("blank.tif"), zones.c_str(), result, 0)), 12);
    EXPECT_EQ(calls_of("Terminate").size(), 0u);
    EXPECT_EQ(left_in_tmp(), std::vector<std::string> {});
}

// The real engine: pages printed with their numbers, recognised by template and whole.
class OcrPageListEndToEnd : public OcrRunTest {
protected:
    const char* engine_choice() const override { return "tesseract"; }
};

TEST_F(OcrPageListEndToEnd, ZoneTextsReachTheDescriptionsAndTextFiles)
{
    const doc_t first = document("INV1");
    const doc_t second = document("INV2");
    const std::vector<image_t> pages
        = {page(first, printed({"INVOICE 4711"})), page(second, printed({"INVOICE 4712"}))};
    // The number's zone starts where "INVOICE " ends; the line's baseline is 1.5 inches down.
    char number_zone[64];
    // The text starts 1.0 inch from the left, so 0.97 plus the width of "INVOICE " begins the zone
    // 0.03 inch before the number. From 1.250 the height 0.350 reaches 1.600, just below the
    // baseline.
    std::snprintf(number_zone, sizeof number_zone, "1.250:%.3f:0.800:0.350:NUM",
        0.97 + ocr_testing::PageMaker(8.5, 11, 300, 300).text_width("INVOICE "));
    // No sample pages are given, so the template has no stored page count. Each page is the first
    // of its own document, which lets the DD zone fill both document descriptions.
    store_template("INV",
        rules_of({{"DI", number_zone}, {"DD", number_zone}, {"CS", "1.200:0.900:3.000:0.450:DIC:1"}}), 0);
    ASSERT_EQ(SpiOCRPageList(page_list(pages), "INV", 0, 0), 0u);
    EXPECT_EQ(document_description(first), "4711 ");
    EXPECT_EQ(document_description(second), "4712 ");
    EXPECT_EQ(page_text(pages[0]), "INVOICE 4711\n");
    EXPECT_EQ(page_text(pages[1]), "INVOICE 4712\n");

    const image_t whole = page(document("WHOLE"), printed({"INVOICE 4713", "PAID IN FULL"}));
    ASSERT_EQ(SpiOCRPageList(page_list({whole}), nullptr, 0, 0), 0u);
    const std::string text = page_text(whole);
    // Looks for the lines within the text instead of comparing it whole, since the spacing and
    // line breaks of a whole-page result are up to the engine.
    EXPECT_NE(text.find("INVOICE 4713"), std::string::npos) << text;
    EXPECT_NE(text.find("PAID IN FULL"), std::string::npos) << text;
    EXPECT_EQ(left_in_tmp(), std::vector<std::string> {});
}

} // namespace
