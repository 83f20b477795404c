/*
 * Checks the tables of callbacks that other modules register for display, scanning, cold copy and
 * printing, and the forwarding functions that call through them. A forward looks up its slot at
 * the time of the call, and an empty slot gives a fixed result: 0, -1 or error 261, depending on
 * the function. Scanner forwards also depend on the current driver, which both registration and
 * the select calls can change, so the order of calls matters in those tests.
 */
#include "client_fixture.h"

#include <gmock/gmock.h>

using namespace win;

namespace {

class Registries : public ClientLibTest { };

TEST_F(Registries, EmptySlotsGiveTheirEmptyResults)
{
    std::string text;
    EXPECT_EQ(IdisplayGetPageNo(), 0);
    EXPECT_EQ(IdisplayGetFileName(text), 0);
    EXPECT_EQ(IdisplayGetValue(3), 0);
    EXPECT_EQ(IcoldCopyData(nullptr, "g", "f", "data", 1.5f, 2.0f, 3.25f, 0.5f, 'C', text), 0);

    // With no driver table registered, scanner actions answer -1, while the question whether a
    // scanner is loaded answers 0.
    EXPECT_EQ(IpcscanSelectScannerTWAIN(owner), -1);
    EXPECT_EQ(IpcscanGetAPIType(), SCANNER_TWAIN);
    EXPECT_EQ(IpcscanScannerSettings(owner, 0), -1);
    EXPECT_EQ(IpcscanLoadScannerName(owner), -1);
    EXPECT_EQ(IpcscanIsScannerLoaded(), 0);

    // Pairs a driver word with the line that the failing scan records in "pcscan".
    struct Case {
        std::int32_t driver;
        int line;
    };
    for (const Case c : {Case {SCANNER_TWAIN, 176}, Case {SCANNER_VIRTUAL, 182}, Case {SCANNER_ISIS, 188},
             Case {7, 188}}) {
        EXPECT_EQ(IpcscanSetAPIType(c.driver), 1);
        errors_reset();
        const ErrorWord error = IpcscanScanFile(owner, text, 0, nullptr);
        EXPECT_EQ(KelErrNo(error), 261);
        EXPECT_EQ(KelErrLoc().file, "pcscan");
        EXPECT_EQ(KelErrLoc().line, c.line) << c.driver;
    }
}

TEST_F(Registries, ScannerForwardsUseTheCurrentDriversTable)
{
    std::vector<std::string> calls;
    // Builds a driver table whose callbacks reveal which table was used. The name is captured by
    // value because the parameter is gone once the table is returned; calls is shared by reference
    // and must outlive the callbacks.
    auto table = [&](const std::string& name) {
        ScanDriverTable t;
        t.select_scanner = [&calls, name](HWND) { calls.push_back(name + " select"); return 0; };
        t.get_scanner_name = [name](std::string& out) { out = name; return 1; };
        t.scan_file = [&calls, name](HWND, std::string& file, int mode, const ScanAreaItem*) {
            file = name + ".tif";
            calls.push_back(name + " scan " + std::to_string(mode));
            return ErrorWord {0};
        };
        return t;
    };
    PCScanFuncs functions;
    functions.driver = SCANNER_VIRTUAL;
    functions.tables = {table("isis"), table("twain"), table("virtual")};
    // Set to another driver first, so that the check after registration can tell a replaced word
    // from an untouched one.
    IpcscanSetAPIType(SCANNER_TWAIN);
    TasRegisterPCScan(functions);
    EXPECT_EQ(IpcscanGetAPIType(), SCANNER_VIRTUAL); // the registered word replaces the current one

    std::string name;
    IpcscanGetScannerName(name);
    EXPECT_EQ(name, "virtual");
    // An unknown driver word is accepted and falls back to the ISIS table, for the name here and
    // the scan below.
    IpcscanSetAPIType(7);
    IpcscanGetScannerName(name);
    EXPECT_EQ(name, "isis");
    std::string file;
    EXPECT_EQ(IpcscanScanFile(owner, file, 2, nullptr), 0u);
    EXPECT_EQ(file, "isis.tif");
    // Selecting calls the TWAIN slot and also makes TWAIN the current driver, as the next checks
    // show.
    EXPECT_EQ(IpcscanSelectScannerTWAIN(owner), 0);
    EXPECT_EQ(IpcscanGetAPIType(), SCANNER_TWAIN);
    IpcscanGetScannerName(name);
    EXPECT_EQ(name, "twain");
    EXPECT_EQ(IpcscanSelectScannerVIRTUAL(owner), 0);
    EXPECT_EQ(IpcscanSelectScannerISIS(owner), 0);
    // The name callbacks record nothing, so just the scan and the selects appear, in call order.
    EXPECT_THAT(calls, ::testing::ElementsAre("isis scan 2", "twain select", "virtual select", "isis select"));
}

TEST_F(Registries, DisplayRegistrationReplacesTheWholeTable)
{
    DisplayFuncs first;
    first.get_page_no = [] { return 4; };
    first.get_value = [](int code) { return 100L + code; };
    first.list = [](int list_id, int mode, const char* title) {
        return list_id * 100 + mode + static_cast<int>(std::string(title).size());
    };
    TasRegisterDisplay(first);
    EXPECT_EQ(IdisplayGetPageNo(), 4);
    EXPECT_EQ(IdisplayGetValue(2), 102);
    // The negative id must survive the 16-bit parameter: -2 * 100 + 1 + 2 = -197.
    EXPECT_EQ(IdisplayList(static_cast<std::int16_t>(-2), 1, "ab"), -197);

    DisplayFuncs second;
    second.set_page_no = [](int page) { return page + 1; };
    second.get_zone = [](double* top, double* left, double* width, double* height) {
        *top = 1, *left = 2, *width = 3, *height = 4;
        return 1;
    };
    // The slots set in first are empty in second, and the tables are not merged, so those forwards
    // drop back to 0.
    TasRegisterDisplay(second);
    EXPECT_EQ(IdisplayGetPageNo(), 0);
    EXPECT_EQ(IdisplayGetValue(2), 0);
    EXPECT_EQ(IdisplayList(1, 1, "ab"), 0);
    EXPECT_EQ(IdisplaySetPageNo(6), 7);
    double t = 0, l = 0, w = 0, h = 0;
    EXPECT_EQ(IdisplayGetZone(&t, &l, &w, &h), 1);
    EXPECT_EQ(h, 4.0);
}

TEST_F(Registries, ColdCopyGetsTheZoneExactlyAsDoubles)
{
    std::vector<double> zone;
    int letter = 0;
    // The callback takes the position as y before x, then width and height.
    const ColdCopyFunc given = TasRegisterColdCopyFunc(
        [&](win::HWND, const std::string& group, const std::string& name, const std::string& data, double y,
            double x, double w, double h, int type, std::string& out) {
            zone = {y, x, w, h};
            letter = type;
            out = data + ".txt";
            return static_cast<int>(group.size() + name.size());
        });
    EXPECT_TRUE(given);
    std::string out;
    // The result is the callback's own, 3 + 3 = 6 from the two name lengths. These floats are
    // exact in binary, so the widened doubles can be compared for equality.
    EXPECT_EQ(IcoldCopyData(nullptr, "grp", "abc", "page", 1.5f, 2.0f, 3.25f, 0.5f, 'C', out), 6);
    EXPECT_THAT(zone, ::testing::ElementsAre(1.5, 2.0, 3.25, 0.5));
    EXPECT_EQ(letter, 'C');
    EXPECT_EQ(out, "page.txt");
}

TEST_F(Registries, PrinterForwardsBeforeRegistrationAnswer261AndLogIt)
{
    std::string name;
    // This forward returns a plain integer that can carry either a result or an error word, hence
    // the cast before the error number is taken out.
    EXPECT_EQ(KelErrNo(static_cast<ErrorWord>(IwinprtGetPrinterName(name))), 261);
    EXPECT_EQ(KelErrNo(IwinprtPrintList(owner, 3, 1, 0, 0)), 261);
    EXPECT_THAT(log_text(), ::testing::HasSubstr("before printing was set up"));

    WinPrtFuncs printer;
    printer.get_printer_name = [](std::string& out) { out = "LaserJet"; return 1; };
    printer.print_list = [](HWND, int list_id, int copies, int, int) { return ErrorWord(list_id * 10 + copies); };
    TasRegisterWinPrt(printer);
    EXPECT_EQ(IwinprtGetPrinterName(name), 1);
    EXPECT_EQ(name, "LaserJet");
    // The id keeps its sign: -1 * 10 + 2 = -8, compared as an ErrorWord on both sides.
    EXPECT_EQ(IwinprtPrintList(owner, static_cast<std::int16_t>(-1), 2, 0, 0), static_cast<ErrorWord>(-8));
    EXPECT_TRUE(TasGetWinPrtFuncs()->get_printer_name);
    // Registration fills just the slots it was given; the orientation slot is still empty and
    // keeps answering 261.
    EXPECT_EQ(KelErrNo(static_cast<ErrorWord>(IwinprtGetPrinterOrientation())), 261);
}

} // namespace
