// The local scanner decision and the scanner's label, over the real drivers and the
// stand-in server's current scanner.
#include "scan_fixture.h"

#include "client/lib/taswcf/registries.h"
#include "client/scan/taswsel/local_scanner.h"

#include <filesystem>

namespace {

using LocalScanner = ScanTest;

// Once the virtual scanner is chosen, the state alone answers. The test then changes the server's
// scanner, the option and the current driver in turn, and none of them may alter the result.
TEST_F(LocalScanner, TheServersVirtualScannerSelectsTheVirtualDriverForGood)
{
    ASSERT_EQ(choose_scanner("north!ZUN Virtual Scanner"), 0u);
    EXPECT_EQ(IscanselIsLocalScanner(), 1);
    EXPECT_EQ(IpcscanGetAPIType(), SCANNER_VIRTUAL);
    server->add_setup_row("north", "RESOURCE_S", "north!sane", "SANE test device", "SANE test:0");
    ASSERT_EQ(choose_scanner("north!sane"), 0u);
    set_option("Local", " ");
    // Moves the driver away by hand, so the last check proves that the call itself selects the
    // virtual driver again.
    IpcscanSetAPIType(SCANNER_TWAIN);
    EXPECT_EQ(IscanselIsLocalScanner(), 1) << "decided once";
    EXPECT_EQ(IpcscanGetAPIType(), SCANNER_VIRTUAL);
}

TEST_F(LocalScanner, WithoutALocalScannerTheProbeWaitsForOne)
{
    EXPECT_EQ(IscanselIsLocalScanner(), 0) << "neither ISIS nor TWAIN has a scanner";
    EXPECT_TRUE(local_scanner_state().probe_pending);
    // Gives TWAIN a source after the first probe has failed. The probe is still pending, so the
    // next call tries ISIS, gets no scanner, and keeps TWAIN.
    script("flatbed 1 40 20 100 stripes\n");
    EXPECT_EQ(IscanselIsLocalScanner(), 1);
    EXPECT_FALSE(local_scanner_state().probe_pending);
    EXPECT_EQ(local_scanner_state().saved_driver, SCANNER_TWAIN);
    EXPECT_EQ(IpcscanGetAPIType(), SCANNER_TWAIN);
}

TEST_F(LocalScanner, TheLocalOptionDecidesAndNamesTheLabel)
{
    server->add_setup_row("north", "RESOURCE_S", "north!sane", "SANE test device", "SANE test:0");
    struct Case {
        const char* local;
        const char* chosen; // the server's current scanner, or none
        int answer;
        std::string label;
        int error;
    };
    // The rows build on each other: the scanner chosen in the third is still the server's current
    // one in the fourth. There "* and more" makes scanning local, so the label comes from the
    // driver and not from the server.
    const Case cases[] = {
        {"*", nullptr, 1, "Fast_Scan_3", 0},
        {"", nullptr, 0, "", 74},
        {" ", "north!sane", 0, "north!sane", 0},
        {"* and more", "north!sane", 1, "Fast_Scan_3", 0},
    };
    script("flatbed 1 40 20 100 stripes\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        if (c.chosen) {
            ASSERT_EQ(choose_scanner(c.chosen), 0u);
        }
        set_option("Local", c.local);
        EXPECT_EQ(IscanselIsLocalScanner(), c.answer);
        std::string label;
        EXPECT_EQ(KelErrNo(IscanselGetScannerLabel(label)), c.error);
        EXPECT_EQ(label, c.label);
    }
}

} // namespace
