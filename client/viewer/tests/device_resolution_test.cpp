/*
 * Checks the resolution and scaling functions against fixed numbers. The functions keep device
 * dpi, draw scale, screen measure and screen readings between calls, so the fixture resets that
 * state around every test. Screen tests install a fake measure that returns a preset extent and
 * counts its calls. Fit-scale tests set the device dpi first, because the target's size in inches
 * depends on it.
 */
#include "client/viewer/raster/device_resolution.h"

#include <gtest/gtest.h>

namespace {

class DeviceResolution : public ::testing::Test {
protected:
    void SetUp() override { device_resolution_reset(); }
    void TearDown() override { device_resolution_reset(); }
};

// The fixture does not reset these two, so a test that relies on either must assign it first.
ScreenExtent measured {};
int measure_calls = 0;

ScreenExtent fake_measure(ScreenAxis)
{
    ++measure_calls;
    return measured;
}

TEST_F(DeviceResolution, BeforeAnythingIsSetDevicesAre96AndTheScaleIs0)
{
    EXPECT_EQ(device_xdpi(), 96.0);
    EXPECT_EQ(device_ydpi(), 96.0);
    EXPECT_EQ(get_draw_scale(), 0.0);
    set_draw_scale(0.3333);
    EXPECT_EQ(get_draw_scale(), 0.3333);
}

TEST_F(DeviceResolution, AValueBelowTenFallsBackPerAxisUntilReplaced)
{
    // The limit applies per axis: 5 becomes 96 while 300 is kept.
    set_device_dpi(5, 300);
    EXPECT_EQ(device_xdpi(), 96.0);
    EXPECT_EQ(device_ydpi(), 300.0);
    set_device_dpi(600, 150);
    EXPECT_EQ(device_xdpi(), 600.0);
    EXPECT_EQ(device_ydpi(), 150.0);
}

TEST_F(DeviceResolution, ScreenResolutionFromPixelsAndMillimetres)
{
    struct Case {
        int pixels;
        int millimetres;
        double dpi;
    };
    const Case cases[] = {
        {1024, 270, 1024 * 25.4 / 270}, {0, 0, 64}, {0, 270, 96},
        {1024, 0, 96}, // no physical size: nothing to divide by
        {100, 1000, 96}, // 2.54 dpi is no screen
    };
    set_screen_measure(fake_measure);
    for (const Case& c : cases) {
        // Readings are cached per axis, so without this reset every later case would see the first
        // case's dpi.
        device_resolution_reset();
        set_screen_measure(fake_measure);
        measured = {c.pixels, c.millimetres};
        EXPECT_DOUBLE_EQ(screen_xdpi(), c.dpi) << c.pixels << " over " << c.millimetres;
        EXPECT_DOUBLE_EQ(screen_ydpi(), c.dpi) << c.pixels << " over " << c.millimetres;
    }
}

TEST_F(DeviceResolution, WithoutAMeasureTheScreenCountsAsUnmeasured)
{
    EXPECT_EQ(screen_xdpi(), 64.0);
    EXPECT_EQ(screen_ydpi(), 64.0);
}

TEST_F(DeviceResolution, TheScreenIsMeasuredOncePerAxis)
{
    set_screen_measure(fake_measure);
    measured = {1920, 508};
    measure_calls = 0;
    EXPECT_DOUBLE_EQ(screen_xdpi(), 96.0);
    // The x axis must keep its cached 96 (1920 * 25.4 / 508), while y, not yet read, picks up the
    // zeros and gives 64.
    measured = {0, 0};
    EXPECT_DOUBLE_EQ(screen_xdpi(), 96.0);
    EXPECT_EQ(measure_calls, 1);
    EXPECT_EQ(screen_ydpi(), 64.0);
    EXPECT_EQ(measure_calls, 2);
}

TEST_F(DeviceResolution, FitScaleForEveryMode)
{
    struct Case {
        int tw;
        int th;
        double sw;
        double sh;
        ScaleMode mode;
        double scale;
    };
    // At 96 dpi, 960 pixels are 10 inches. For a 5 x 4 source the ratios are 2.0 and 2.5: mode -1
    // takes the smaller, -2 the larger, and -4 the smaller but at most 1. Positive modes are
    // percentages, and a zero source side gives 1.0 whatever the mode.
    const Case cases[] = {
        {960, 960, 8.5, 11, 150, 1.5},
        {960, 960, 8.5, 11, 0, 0.0},
        {960, 960, 8.5, 11, 100, 1.0},
        {960, 960, 8.5, 11, -3, 1.0},
        {960, 960, 8.5, 11, -7, 0.0},
        {960, 960, 8.5, 11, -1.5, 0.0},
        {960, 960, 0, 11, -1, 1.0},
        {960, 960, 8.5, 0, 150, 1.0},
        {960, 960, 0, 0, -7, 1.0},
        {960, 960, 8.5, 11, -1, 10.0 / 11},
        {960, 960, 8.5, 11, -2, 10.0 / 8.5},
        {960, 960, 8.5, 11, -4, 10.0 / 11},
        {960, 960, 5, 4, -1, 2.0},
        {960, 960, 5, 4, -2, 2.5},
        {960, 960, 5, 4, -4, 1.0},
        {0, 960, 5, 4, -1, 0.0},
        {-960, 960, 5, 4, -2, 2.5},
    };
    set_device_dpi(96, 96);
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(fit_scale(c.tw, c.th, c.sw, c.sh, c.mode), c.scale)
            << c.tw << "x" << c.th << " " << c.sw << "x" << c.sh << " mode " << c.mode;
    }
}

TEST_F(DeviceResolution, FitScaleMeasuresTheTargetAtTheDeviceResolution)
{
    set_device_dpi(300, 150);
    // 3000 x 1500 pixels are 10 x 10 inches at this device.
    EXPECT_DOUBLE_EQ(fit_scale(3000, 1500, 8.5, 11, -1), 10.0 / 11);
    // Zero falls back to 96 on both axes, so 960 pixels are 10 inches again.
    set_device_dpi(0, 0);
    EXPECT_DOUBLE_EQ(fit_scale(960, 960, 8.5, 11, -2), 10.0 / 8.5);
}

TEST_F(DeviceResolution, BitReversal)
{
    EXPECT_EQ(reverse_bits(0x01), 0x80);
    EXPECT_EQ(reverse_bits(0xB4), 0x2D);
    EXPECT_EQ(reverse_bits(0xFF), 0xFF);
    EXPECT_EQ(reverse_bits(0x00), 0x00);
    const auto table = init_bit_reverse();
    // The counter is an int because a uint8_t would wrap at 255 and never end the loop.
    for (int i = 0; i < 256; ++i) {
        const auto byte = static_cast<std::uint8_t>(i);
        EXPECT_EQ(table[table[byte]], byte);
        EXPECT_EQ(reverse_bits(byte), table[byte]);
    }
    EXPECT_EQ(table[0x0F], 0xF0);
}

} // namespace
