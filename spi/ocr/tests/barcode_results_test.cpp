/*
 * Tests the barcode pass, the registration of barcode results and the filling of zones from them,
 * against a scripted engine and a test server. A pass or a direct registration leaves one
 * registered copy, in which a line holds a page key and then groups of value, box and type;
 * OcrProcessBarcodeResults turns the line of its key into a result entry. The registration
 * outlives each call, so tests register a known text or clear it first. Temporary files are
 * counted too, because only the registered copy may remain.
 */
#include "kelocr_fixture.h"

#include "spi/ocr/barcode_results.h"

#include <fstream>

namespace {

class BarcodeResults : public KelocrTest {
protected:
    // "(none)" tells a missing registration from a registered file that is empty.
    std::string registered_text() const
    {
        const std::string& copy = registered_barcode_file();
        return copy.empty() ? std::string("(none)") : read_file(copy);
    }
    std::vector<std::string> temporary_files() const
    {
        // Directory order is unspecified, so the tests look only at how many names there are.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir.path() / "tmp"))
            names.push_back(entry.path().filename().string());
        return names;
    }
    // ASSERT_EQ needs a function returning void, and a failure here leaves this helper only, not
    // the test that called it.
    void register_text(const std::string& text)
    {
        write_file(dir.path() / "results.txt", text);
        ASSERT_EQ(SpiRegisterBarcodeResults(dir.str("results.txt").c_str(), 0), 0u);
    }
};

// Two zones end in B and are read as barcodes. The rule lists top before left, while the engine
// calls expected below take left first.
const char* const two_barcode_zones = "T1:FOL:CU::\n"
                                      "T1:FI:1.000:2.000:1.500:0.500:B\n"
                                      "T1:DI:3.000:0.500:2.000:0.400:B\n"
                                      "T1:DD:\"Invoice\"\n"
                                      "T1:DS:4.000:1.000:2.000:0.300:NUM\n"
                                      "T1:SA:0.000:0.000:8.500:11.000:0:1\n";

TEST_F(BarcodeResults, PassReadsTheAreaOfTheBarcodeZonesAndRegistersThePageLine)
{
    script("GetVersion=1\nRecognizeBarCode.answer=KEL-0042|10|20|110|60|CODE-128\n");
    write_file(dir.path() / "t1.txt", two_barcode_zones);
    ASSERT_EQ(ocr_barcode_pass(dir.str("page.tif"), dir.str("t1.txt"), 4), 0u);
    // The area read is the union of both zones: left 0.5, top 1.0, width 3.5 - 0.5 = 3.0 and
    // height 3.4 - 1.0 = 2.4.
    EXPECT_EQ(engine_calls(),
        (std::vector<std::string> {"LoadBarcodeModule()", "AddBarcodeZone(2.000, 1.000, 1.500, 0.500)",
            "AddBarcodeZone(0.500, 3.000, 2.000, 0.400)",
            "RecognizeBarCode(" + dir.str("page.tif") + ", 0.500, 1.000, 3.000, 2.400, \"\", 1024)",
            "FreeBarcodeModule()"}));
    EXPECT_EQ(registered_text(), "4,KEL-0042,10,20,110,60,CODE-128\n");
    EXPECT_FALSE(barcode_only_registered());
    // Only the kept copy is left of the pass's files.
    EXPECT_EQ(temporary_files().size(), 1u);
}

TEST_F(BarcodeResults, NarrowBarcodeAreaRegistersNothingWithTheFlag)
{
    register_text("4,OLD,1,1,3,3,X\n");
    // The zones span 2.00 to 2.06 inches, 0.06 together. The pass is expected to succeed without
    // any reading, to drop the earlier registration and to set the flag.
    write_file(dir.path() / "t1.txt", "T1:FI:1.000:2.000:0.050:0.500:B\nT1:DI:1.000:2.020:0.040:0.500:B\nT1:DD:\"x\"\n");
    ASSERT_EQ(ocr_barcode_pass(dir.str("page.tif"), dir.str("t1.txt"), 4), 0u);
    EXPECT_EQ(registered_text(), "(none)");
    EXPECT_TRUE(barcode_only_registered());
    EXPECT_TRUE(calls_of("RecognizeBarCode").empty());
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(BarcodeResults, FailedModuleOrReadingKeepsTheEarlierRegistration)
{
    write_file(dir.path() / "t1.txt", two_barcode_zones);
    // The two failures fall before and after the module is loaded; both must return 252 and leave
    // the old line and its single file in place.
    for (const char* failing : {"LoadBarcodeModule=1\n", "RecognizeBarCode=1\n"}) {
        SCOPED_TRACE(failing);
        register_text("4,OLD,1,1,3,3,X\n");
        script(std::string("GetVersion=1\n") + failing);
        EXPECT_EQ(KelErrNo(ocr_barcode_pass(dir.str("page.tif"), dir.str("t1.txt"), 4)), 252);
        EXPECT_EQ(registered_text(), "4,OLD,1,1,3,3,X\n");
        EXPECT_EQ(temporary_files().size(), 1u);
    }
    // The reading fails with the module already loaded, so the module must still be freed.
    EXPECT_EQ(calls_of("FreeBarcodeModule"), std::vector<std::string> {"FreeBarcodeModule()"});
    // A template that cannot be opened is an error, whereas an empty template path makes the pass
    // succeed.
    EXPECT_EQ(KelErrNo(ocr_barcode_pass(dir.str("page.tif"), dir.str("missing.txt"), 4)), 3);
    EXPECT_EQ(ocr_barcode_pass(dir.str("page.tif"), "", 4), 0u);
}

// One zone against one registered text: key is the page's key, top to height the zone in pixels,
// and written the whole content expected in the result file.
struct ProcessCase {
    const char* name;
    std::string file;
    int key;
    long long top, left, width, height;
    const char* code;
    int folder;
    std::string written;
};

TEST_F(BarcodeResults, ZoneTakesTheFirstValueCentredStrictlyInsideOnItsPageLine)
{
    const std::string lines = "0,ZERO,0,0,10,10,CODE-128\n1,ONE,100,100,200,200,CODE-128\n"
                              "3,THREE,100,100,200,200,CODE-128\n";
    // The filler consists of whole groups of six fields centred on 999, 999, outside the 300 by
    // 300 zone. LAST is found only if the line is read to its end as one.
    std::string long_line = "8,";
    // Its text from the 255th character on begins with a digit.
    while (long_line.size() < 1450)
        long_line += "9,999,999,999,999,9,";
    long_line += "LAST,100,100,200,200,CODE-128\n";
    // The box 100 to 200 has its centre at 150, so a zone whose edge lies at 150 must not take it.
    // Keys are expected to rise: looking for 3 stops at the line of 5, while looking for 7 passes
    // 5 and 3 and gets there. In values %2C, %7C and %25 stand for a comma, a bar and a percent
    // sign.
    const ProcessCase cases[] = {
        {"inside", lines, 1, 0, 0, 300, 300, "DI", 0, "DI:ONE@&@!\n"},
        {"centre on the left edge", lines, 1, 0, 150, 300, 300, "DI", 0, ""},
        {"centre on the right edge", lines, 1, 0, 0, 150, 300, "DI", 0, ""},
        {"centre on the bottom edge", lines, 1, 0, 0, 300, 150, "DI", 0, ""},
        {"first of two values inside", "6,FIRST,100,100,120,120,X,SECOND,100,100,120,120,X\n", 6, 0, 0, 300, 300, "DD",
            0, "DD:FIRST@&@!\n"},
        {"page key -1", lines, -1, 0, 0, 300, 300, "DI", 0, ""},
        {"keys 0, 1, 3 and page key 2", lines, 2, 0, 0, 300, 300, "DI", 0, ""},
        {"folder zones carry the folder", lines, 3, 0, 0, 300, 300, "FD", 3, "FD:3:THREE@&@!\n"},
        {"escaped value", "2,A%2CB%7CC%25,100,100,200,200,CODE-128\n", 2, 0, 0, 300, 300, "FI", 1,
            "FI:1:A,B|C%@&@!\n"},
        {"a 1,500-character line is one line", long_line, 8, 0, 0, 300, 300, "DI", 0, "DI:LAST@&@!\n"},
        {"its later part is no key of its own", long_line, 9, 0, 0, 300, 300, "DI", 0, ""},
        {"keys out of order: the scan stops at a greater key", "5,FIVE,1,1,3,3,X\n3,THREE,1,1,3,3,X\n7,SEVEN,1,1,3,3,X\n",
            3, 0, 0, 10, 10, "DI", 0, ""},
        {"keys out of order: a later greater key is reached", "5,FIVE,1,1,3,3,X\n3,THREE,1,1,3,3,X\n7,SEVEN,1,1,3,3,X\n",
            7, 0, 0, 10, 10, "DI", 0, "DI:SEVEN@&@!\n"},
        {"only the first line of the key", "4,A,1,1,3,3,X\n4,B,100,100,200,200,X\n", 4, 0, 0, 300, 300, "DI", 0,
            "DI:A@&@!\n"},
        {"lines not beginning with a digit", " 4,A,1,1,3,3,X\n#4,B,1,1,3,3,X\n4,C,1,1,3,3,X\r\n", 4, 0, 0, 10, 10, "DI",
            0, "DI:C@&@!\n"},
        {"a value holding the terminator is passed over", "4,A@&@!B,1,1,3,3,X,OK,1,1,3,3,X\n", 4, 0, 0, 10, 10, "DI", 0,
            "DI:OK@&@!\n"},
        {"a group without its coordinates", "4,A,1,1\n", 4, 0, 0, 10, 10, "DI", 0, ""},
    };
    for (const ProcessCase& c : cases) {
        SCOPED_TRACE(c.name);
        register_text(c.file);
        // Emptied for each case, so the comparison sees this case's entry alone.
        write_file(dir.path() / "result.txt", "");
        EXPECT_EQ(OcrProcessBarcodeResults(c.key, dir.str("result.txt"), c.code, c.folder, c.top, c.left, c.width,
                      c.height),
            0u);
        EXPECT_EQ(contents("result.txt"), c.written);
    }
    EXPECT_NE(log_text().find("cannot stand in a result file"), std::string::npos);
    // The first case has page key 1 and the message says 2, because it counts pages from one.
    EXPECT_EQ(progress.front(), "Processing barcode results... 2");
}

TEST_F(BarcodeResults, UnwritableResultFileAndCancelEndTheZone)
{
    register_text("1,ONE,100,100,200,200,CODE-128\n");
    EXPECT_EQ(KelErrNo(OcrProcessBarcodeResults(1, dir.str("missing/result.txt"), "DI", 0, 0, 0, 300, 300)), 3);
    // The progress poll now answers 252, which must come back unchanged with no entry written.
    cancel_answer = 252;
    write_file(dir.path() / "result.txt", "");
    EXPECT_EQ(OcrProcessBarcodeResults(1, dir.str("result.txt"), "DI", 0, 0, 0, 300, 300), 252u);
    EXPECT_EQ(contents("result.txt"), "");
    // Nothing registered, no result file: nothing happens, and nothing is asked.
    progress.clear();
    ASSERT_EQ(SpiRegisterBarcodeResults(nullptr, 0), 0u);
    EXPECT_EQ(OcrProcessBarcodeResults(1, dir.str("result.txt"), "DI", 0, 0, 0, 300, 300), 0u);
    EXPECT_TRUE(progress.empty());
}

TEST_F(BarcodeResults, RegistrationKeepsItsOwnCopy)
{
    register_text("1,ONE,100,100,200,200,CODE-128\n");
    // With the source gone, the value can only come from the registered copy.
    std::filesystem::remove(dir.path() / "results.txt");
    write_file(dir.path() / "result.txt", "");
    EXPECT_EQ(OcrProcessBarcodeResults(1, dir.str("result.txt"), "DI", 0, 0, 0, 300, 300), 0u);
    EXPECT_EQ(contents("result.txt"), "DI:ONE@&@!\n");
    const std::string copy = registered_barcode_file();
    ASSERT_TRUE(std::filesystem::exists(copy));
    // A null path deletes the copy, and the second argument still sets the barcode-only flag.
    EXPECT_EQ(SpiRegisterBarcodeResults(nullptr, 1), 0u);
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_TRUE(barcode_only_registered());
    // A file that cannot be copied leaves no copy.
    EXPECT_EQ(KelErrNo(SpiRegisterBarcodeResults(dir.str("missing.txt").c_str(), 0)), 3);
    EXPECT_EQ(registered_barcode_file(), "");
    EXPECT_TRUE(temporary_files().empty());
}

TEST_F(BarcodeResults, NotLocalSendsOneRequest)
{
    std::string option = "Local", off;
    ASSERT_EQ(api_send(KelGetServerKel(), SvrSetOption, {'R', &option, &off}), 0u);
    write_file(dir.path() / "results.txt", "1,ONE,100,100,200,200,CODE-128\n");
    // Drops the requests made so far, so the count covers the registration alone.
    test_server->server().trace().clear();
    SpiRegisterBarcodeResults(dir.str("results.txt").c_str(), 1);
    EXPECT_EQ(test_server->server().trace().count(152), 1);
    // The server has the results now, so no local copy may exist.
    EXPECT_EQ(registered_barcode_file(), "");
}

} // namespace
