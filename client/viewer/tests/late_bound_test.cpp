/*
 * Drives the late_bound functions through the table of callables that TasRegisterLateBound
 * installs, once with an empty table and once with several entries filled. An empty entry must
 * give an empty answer, or an error for a scan, while a filled one must pass arguments in and
 * answers out. The table is shared by the whole process, so each test registers its own before
 * calling.
 */
#include "client/viewer/bound/late_bound.h"

#include "api/core/services/errors.h"

#include <gtest/gtest.h>

namespace {

class LateBound : public ::testing::Test {
protected:
    // The lambdas of the filled table hold references to local variables of their test, so an
    // empty table has to replace them before anything else could call them.
    void TearDown() override { TasRegisterLateBound(LateBoundCalls {}); }
};

// With nothing bound every call answers emptily; a scan fails with error 261.
TEST_F(LateBound, EmptyEntriesAnswerEmpty)
{
    TasRegisterLateBound(LateBoundCalls {});
    // The preset text shows that an empty entry leaves the output string alone rather than
    // clearing it.
    std::string label = "kept";
    EXPECT_EQ(late_bound::IscanselGetScannerLabel(label), 0u);
    EXPECT_EQ(label, "kept");
    EXPECT_EQ(late_bound::IscanselIsLocalScanner(), 0);
    EXPECT_EQ(late_bound::IprtselGetPrinterLabel(), "");
    EXPECT_FALSE(late_bound::TasSelectScanner(nullptr, 0).has_value());
    EXPECT_EQ(late_bound::TasScannerSetupVirtual(nullptr, "kelora.ini"), 0);
    EXPECT_EQ(late_bound::TasScannerSetupWin(nullptr), 0);
    EXPECT_EQ(late_bound::TasScannerSetupUnix(nullptr, 0), 0);
    std::string file;
    const ErrorWord scan = late_bound::TasScanFile(nullptr, file, 0, "", 0);
    EXPECT_NE(scan, 0u);
    EXPECT_EQ(KelErrNo(scan), 261);
    EXPECT_TRUE(file.empty());
    EXPECT_EQ(late_bound::IocrInitZoneType(nullptr, 1204), 0);
    EXPECT_EQ(late_bound::IocrSetZoneType(nullptr, 1204, "TXT"), 0);
    EXPECT_EQ(late_bound::IocrGetZoneType(nullptr, 1204), "");
    EXPECT_FALSE(late_bound::TasSearchTraining(nullptr).has_value());
}

// Filled entries receive the arguments and their answers come back unchanged.
TEST_F(LateBound, FilledEntriesForward)
{
    LateBoundCalls calls;
    std::string settings_seen;
    std::string template_seen;
    // Starts at -1, which the test never passes, so the 0 found later must have come through the
    // call.
    int mode_seen = -1;
    calls.IscanselGetScannerLabel = [](std::string& label) {
        label = "SCAN1";
        return ErrorWord {0};
    };
    calls.IscanselIsLocalScanner = [] { return 1; };
    calls.IprtselGetPrinterLabel = [] { return std::string("PRT1"); };
    calls.TasSelectScanner = [](win::HWND, int) { return std::optional<std::string>("SCAN2"); };
    calls.TasScannerSetupVirtual = [&](win::HWND, const std::string& settings) {
        settings_seen = settings;
        return 1;
    };
    calls.TasScanFile = [&](win::HWND, std::string& file, int mode, const std::string& name, int) {
        file = "/tmp/scan.tif";
        mode_seen = mode;
        template_seen = name;
        return KelErr("scan", 1, {}, 28);
    };
    // The answer depends on the list number, so TXT for 1204 and DIC for 7 show that the argument
    // reaches the entry.
    calls.IocrGetZoneType = [](win::HWND, int list) { return std::string(list == 1204 ? "TXT" : "DIC"); };
    calls.TasSearchTraining = [](win::HWND) { return std::optional<std::string>("TTRAIN1"); };
    TasRegisterLateBound(calls);

    std::string label;
    EXPECT_EQ(late_bound::IscanselGetScannerLabel(label), 0u);
    EXPECT_EQ(label, "SCAN1");
    EXPECT_EQ(late_bound::IscanselIsLocalScanner(), 1);
    EXPECT_EQ(late_bound::IprtselGetPrinterLabel(), "PRT1");
    EXPECT_EQ(late_bound::TasSelectScanner(nullptr, 0).value_or(""), "SCAN2");
    EXPECT_EQ(late_bound::TasScannerSetupVirtual(nullptr, "kelora.ini"), 1);
    EXPECT_EQ(settings_seen, "kelora.ini");
    std::string file;
    // KelErrNo takes the 28 back out of the error word; the file name is handed back even though
    // the scan reports an error.
    EXPECT_EQ(KelErrNo(late_bound::TasScanFile(nullptr, file, 0, "T1", 0)), 28);
    EXPECT_EQ(file, "/tmp/scan.tif");
    EXPECT_EQ(mode_seen, 0);
    EXPECT_EQ(template_seen, "T1");
    EXPECT_EQ(late_bound::IocrGetZoneType(nullptr, 1204), "TXT");
    EXPECT_EQ(late_bound::IocrGetZoneType(nullptr, 7), "DIC");
    EXPECT_EQ(late_bound::TasSearchTraining(nullptr).value_or(""), "TTRAIN1");
    // Entries left empty in a filled table still answer emptily.
    EXPECT_EQ(late_bound::TasScannerSetupWin(nullptr), 0);
}

} // namespace
