// The SANE source over SANE's "test" backend, with a private configuration folder whose
// dll.conf names that backend only.
#include "twain_session.h"

#include "platform/twain/dib.h"
#include "platform/twain/testing/sane_test_env.h"

#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace twain_test;
using ::testing::Contains;
using ::testing::Each;

struct DibFacts {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t bit_count = 0;
    std::uint32_t x_ppm = 0;
    std::size_t colours = 0;
};

// Reads the header fields at their fixed offsets in a BITMAPINFOHEADER: width at 4, height at 8,
// bit count at 14, horizontal pixels per metre at 24. memcpy avoids unaligned access; the block
// must hold at least 28 bytes, which is not checked here.
DibFacts facts_of(const std::vector<std::byte>& dib)
{
    DibFacts facts;
    std::memcpy(&facts.width, dib.data() + 4, 4);
    std::memcpy(&facts.height, dib.data() + 8, 4);
    std::memcpy(&facts.bit_count, dib.data() + 14, 2);
    std::memcpy(&facts.x_ppm, dib.data() + 24, 4);
    facts.colours = twain::dib_colours(facts.bit_count);
    return facts;
}

class SaneSource : public ::testing::Test {
protected:
    SaneSource()
    {
        session.open();
    }
    // A capability's current value as a number; a failed get marks the test as failed and yields
    // -1, so the caller's comparison can still run.
    double current(TW_UINT16 cap)
    {
        auto value = session.get(cap, MSG_GETCURRENT);
        EXPECT_TRUE(value) << cap;
        return value ? twain::item_number(value->item_type, value->items[0]) : -1;
    }

    // Declared before the session, so the private configuration is in place when the session is
    // constructed and outlives it.
    SaneTestEnv sane;
    TwainSession session {{{"Test Scanner", "sane", "Device=test:0"}}, "Test Scanner"};
};

TEST_F(SaneSource, CapabilitiesMapOntoTheDeviceOptions)
{
    auto resolution = session.get(ICAP_XRESOLUTION);
    ASSERT_TRUE(resolution);
    EXPECT_EQ(resolution->con_type, TWON_RANGE);
    // A range lists its lowest value first and its highest second, so item 1 is the upper end.
    EXPECT_EQ(twain::item_number(TWTY_FIX32, resolution->items[1]), 1200);
    ASSERT_EQ(session.set_one_value(ICAP_XRESOLUTION, TWTY_FIX32, 120), TWRC_SUCCESS);
    EXPECT_EQ(current(ICAP_YRESOLUTION), 120) << "one resolution option serves both";

    auto types = session.get(ICAP_PIXELTYPE);
    ASSERT_TRUE(types);
    std::vector<double> offered;
    for (const auto& item : types->items)
        offered.push_back(twain::item_number(TWTY_UINT16, item));
    EXPECT_THAT(offered, ::testing::ElementsAre(TWPT_BW, TWPT_GRAY, TWPT_RGB));
    EXPECT_EQ(current(ICAP_PIXELTYPE), TWPT_GRAY);
    ASSERT_EQ(session.set_one_value(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
    EXPECT_EQ(current(ICAP_PIXELTYPE), TWPT_BW);

    EXPECT_EQ(current(CAP_FEEDERENABLED), 0);
    EXPECT_EQ(current(CAP_FEEDERLOADED), 1);
    EXPECT_EQ(session.set_one_value(ICAP_BRIGHTNESS, TWTY_FIX32, 100), TWRC_FAILURE)
        << "the test device has no brightness option";
    EXPECT_EQ(session.source_condition(), TWCC_CAPUNSUPPORTED);
}

TEST_F(SaneSource, FeederRunDeliversBilevelPagesUntilTheFeederIsEmpty)
{
    ASSERT_EQ(session.set_one_value(ICAP_XRESOLUTION, TWTY_FIX32, 100), TWRC_SUCCESS);
    ASSERT_EQ(session.set_one_value(ICAP_PIXELTYPE, TWTY_UINT16, TWPT_BW), TWRC_SUCCESS);
    ASSERT_EQ(session.set_one_value(CAP_FEEDERENABLED, TWTY_BOOL, 1), TWRC_SUCCESS);
    ASSERT_EQ(session.enable(), TWRC_SUCCESS);
    ASSERT_EQ(session.next_event(), MSG_XFERREADY);
    int pages = 0;
    // The -1 only gets the loop started; end_transfer() then supplies the count, and the limit of
    // 20 stops a feeder that never reports 0.
    for (int pending = -1; pending != 0 && pages < 20;) {
        auto dib = session.transfer();
        ASSERT_TRUE(dib);
        ++pages;
        const DibFacts facts = facts_of(*dib);
        EXPECT_EQ(facts.bit_count, 1);
        EXPECT_EQ(facts.width, 314u);
        EXPECT_EQ(facts.height, 393u);
        // 100 dpi divided by 0.0254 m per inch is 3937 pixels per metre.
        EXPECT_EQ(facts.x_ppm, 3937u);
        // The solid black test picture: every pixel bit 0, the table's black.
        const std::size_t rows_at = twain::dib_header_size + 2 * 4;
        // Padding is compared too: 314 one-bit pixels take 39.25 bytes, and rows are filled up to
        // a multiple of four, here 40 bytes.
        EXPECT_THAT(std::vector<std::byte>(dib->begin() + static_cast<std::ptrdiff_t>(rows_at), dib->end()),
            Each(std::byte {0}));
        EXPECT_EQ((*dib)[twain::dib_header_size + 4], std::byte {255}) << "entry 1 is white";
        pending = session.end_transfer();
    }
    EXPECT_EQ(pages, 10) << "the test device's feeder holds ten pages";
    EXPECT_EQ(current(CAP_FEEDERLOADED), 0);
}

TEST_F(SaneSource, GreyAndColourPagesFromTheFlatbed)
{
    ASSERT_EQ(session.set_one_value(ICAP_XRESOLUTION, TWTY_FIX32, 75), TWRC_SUCCESS);
    ASSERT_EQ(session.set_one_value(CAP_FEEDERENABLED, TWTY_BOOL, 0), TWRC_SUCCESS);
    struct Case {
        TW_UINT16 pixel_type;
        std::uint16_t bit_count;
    };
    for (const Case& c : {Case {TWPT_GRAY, 8}, Case {TWPT_RGB, 24}}) {
        SCOPED_TRACE(c.bit_count);
        TW_USERINTERFACE ui {0, 0, session.parent()};
        // In the first round the source is not enabled yet and this call is refused, so its result
        // is not checked. In the second it takes the source back to state 4, where the pixel type
        // can be set.
        session.to_source(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
        ASSERT_EQ(session.set_one_value(ICAP_PIXELTYPE, TWTY_UINT16, c.pixel_type), TWRC_SUCCESS);
        ASSERT_EQ(session.enable(), TWRC_SUCCESS);
        ASSERT_EQ(session.next_event(), MSG_XFERREADY);
        auto dib = session.transfer();
        ASSERT_TRUE(dib);
        const DibFacts facts = facts_of(*dib);
        EXPECT_EQ(facts.bit_count, c.bit_count);
        // Header, colour table of four bytes an entry, then padded rows; at 8 bits the table alone
        // is 256 * 4 = 1024 bytes.
        EXPECT_EQ(dib->size(), twain::dib_header_size + facts.colours * 4
                + twain::dib_row_bytes(static_cast<int>(facts.width), c.bit_count) * facts.height);
        if (c.bit_count == 8) {
            // Entry 200 starts 800 bytes into the table; its first byte, blue, equals the index.
            EXPECT_EQ((*dib)[twain::dib_header_size + 4 * 200], std::byte {200}) << "a grey table";
        }
        EXPECT_EQ(session.end_transfer(), 0) << "one flatbed page";
    }
}

} // namespace
