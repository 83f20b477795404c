// The page rasteriser's rows and page end in PCL5 output.
#include "spi/output/pcl/tests/pcl_job_fixture.h"
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/raster_graphics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::literals;
using Bytes = std::vector<std::uint8_t>;

// Each test starts a raw job in a temporary folder, feeds rows or pixels to the rasteriser and
// compares the exact bytes that reach the job file. bytes_of sends the page prologue before it
// measures, so the expected strings hold only the step's own output.
class PclEmulator : public PclJob { };

TEST_F(PclEmulator, BlankRowsBecomeOneSkipAndRowsArePackBits)
{
    start();
    const std::string bytes = bytes_of([] {
        send_pcl_raster_row(0, {});
        send_pcl_raster_row(0, Bytes(100, 0));
        EXPECT_EQ(pcl_raster_blank_rows(), 1);
        send_pcl_raster_row(1, Bytes {0x5a, 0, 0});
        send_pcl_raster_row(2, Bytes(300, 0x77));
        send_pcl_raster_row(3, Bytes(4, 0));
        send_pcl_raster_row(4, Bytes(4, 0));
        send_pcl_raster_row(0, {}); // a new graphic: the count starts again
        send_pcl_raster_row(5, Bytes {1});
    });
    // Trailing zeros are dropped, so 5a 00 00 goes out as one literal. The 300 equal bytes split
    // into runs of 128, 128 and 44 (0x81, 0x81, 0xd5). Rows 3 and 4 leave no skip, because row 0
    // discards their count.
    EXPECT_BYTES(bytes, "\033*b1Y\033*b2W\x00\x5a"
                        "\033*b6W\x81\x77\x81\x77\xd5\x77"
                        "\033*b2W\x00\x01"s);
    EXPECT_FALSE(pcl_page_blank());
}

TEST_F(PclEmulator, GreyRowsAreDitheredBeforeTheyAreSent)
{
    start();
    const Bytes grey(16, 128);
    // Sixteen grey pixels pack into two bytes, sent as a literal pair (count byte 1).
    EXPECT_BYTES(bytes_of([&] { send_raster_row(1, grey); }), "\033*b3W\x01\x55\x55"s);
}

TEST_F(PclEmulator, PageEndSendsTheDrawnDotsAsOneRasterGraphic)
{
    start();
    pcl_page_prologue();
    pcl_set_pixel(100, 200, 0);
    pcl_set_pixel(102, 201, 0);
    pcl_set_pixel(100, 202, 0);
    const std::string bytes = bytes_of([] { pcl_page_end(); });
    // Bits count from the leftmost drawn column: 100 gives 0x80, 102 gives 0x20.
    EXPECT_BYTES(bytes, "\033&l0E\033*p200Y\033*p25X\033*r1U\033*v1S\033*v0N\033*l204O\033*r0F\033*t300R"
                        "\033*r3T\033*r3S\033*r1A\033*b2M"
                        "\033*b2W\x00\x80"
                        "\033*b2W\x00\x20"
                        "\033*b2W\x00\x80"
                        "\033*rB\033*v0N\033*l252O\f"s);
    EXPECT_EQ(pcl_state().top_margin, 0) << "ESC&l0E also applies here";
    EXPECT_EQ(pcl_state().rop, 252);
    EXPECT_TRUE(pcl_raster_empty());
    // A first row beyond the last marks an empty box.
    EXPECT_GT(pcl_drawn_box().first_row, pcl_drawn_box().last_row);
    // The next page starts cleared.
    pcl_set_pixel(5, 5, 0);
    EXPECT_EQ(current_raster_page()->row(200)[100], 255);
}

} // namespace
