// Text in PCL5 output read back by the emulator: a page of left and baseline text in printer
// fonts and a soft font with white fills, written as PCL5 by the back end and fed through the
// emulator's byte stream, leaves the raster that the same page drawn straight into a raster
// format leaves, dot for dot. (HP-GL/2 is skipped by the emulator, so the page has none.)
#include "spi/output/destination/output_mode.h"
#include "spi/output/fonts/font_list.h"
#include "spi/output/fonts/raster_fonts.h"
#include "spi/output/pcl/tests/pcl_job_fixture.h"
#include "spi/output/raster/page_raster.h"
#include "spi/output/raster/pcl_stream.h"

#include "platform/fonts/glyphs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class PclTextRoundTrip : public PclJob {
protected:
    PclTextRoundTrip()
    {
        raster_fonts_reset();
        micr_ = world_.dir().str("GnuMICR.ttf");
        std::filesystem::copy_file(fonts::micr_font_file(), micr_);
    }
    ~PclTextRoundTrip() override
    {
        close_font_list();
        raster_fonts_reset();
        output_mode_reset();
    }
    // The page: text on positions of whole dots, white fills across some of it.
    void draw_page() const
    {
        set_color(0, 0, 0, false);
        form_move("1", "1");
        set_typeface("courier", "", "");
        set_pitch(10);
        draw_text("Courier 10 pitch: 0123456789", "");
        form_move("1.5", "1");
        set_typeface("helvetica", "", "");
        set_point_size(14);
        draw_text("Helvetica at 14 points, kerned?", "");
        form_move("2", "1");
        set_typeface("times", "", "");
        set_weight("bold");
        set_point_size(9);
        draw_text("Times bold at 9 points", "");
        set_weight("medium");
        form_move("3", "1.5");
        set_typeface("GnuMICR", "fixed", micr_);
        set_pitch(8);
        draw_text("A123456789A 0012C", "");
        form_move("3.5", "1");
        set_typeface("courier", "", "");
        set_point_size(24);
        draw_text("Big", "");
        // White fills across printer-font text (black fills would be HP-GL/2).
        fill_rect(6840, 8640, 360, 3600, "white");
        fill_rect(3 * 7200 + 1200, 7200, 480, 720, "white");
    }
    std::string micr_;
};

std::vector<std::uint8_t> raster_now()
{
    const PageRaster* raster = current_raster_page();
    return raster ? raster->pixels : std::vector<std::uint8_t> {};
}

TEST_F(PclTextRoundTrip, PclFedToTheEmulatorDrawsTheDirectRaster)
{
    // PCL5 output of the page, without its form feed.
    start();
    std::string pcl = bytes_of([&] {
        draw_page();
        pcl_page_end();
    });
    ASSERT_FALSE(pcl.empty());
    ASSERT_EQ(pcl.back(), '\f');
    pcl.pop_back();
    EXPECT_NE(pcl.find("\033*b"), std::string::npos) << "the soft font's dots go out as raster graphics";
    EXPECT_EQ(pcl.find("\033%1B"), std::string::npos) << "no HP-GL/2";
    close_font_list();

    // Straight into the raster.
    output_mode().pcl5_output = false;
    start();
    pcl_page_prologue();
    draw_page();
    flush_raster_page();
    const std::vector<std::uint8_t> direct = raster_now();
    close_font_list();

    // The PCL5 bytes through the emulator.
    start();
    for (const char c : pcl)
        pcl_print_char(static_cast<unsigned char>(c));
    flush_raster_page();
    const std::vector<std::uint8_t> emulated = raster_now();

    ASSERT_EQ(direct.size(), emulated.size());
    std::size_t black = 0;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < direct.size(); ++i) {
        black += direct[i] == 0;
        differ += direct[i] != emulated[i];
    }
    EXPECT_GT(black, 5000u);
    EXPECT_EQ(differ, 0u);
}

} // namespace
