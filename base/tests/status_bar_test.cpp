/*
 * Draws a text progress bar into a temporary file and compares the exact characters written. Time
 * comes from a fake clock that the tests advance by hand, which makes both the redraw interval and
 * the estimate of time left predictable. StatusBarInit sets the stream, label, width, total and
 * interval, StatusBarUpdate reports the amount done, and StatusBarDone finishes the line. The
 * tests read the output after each step, so only newly drawn text is compared.
 */
#include "base/status_bar.h"

#include <gtest/gtest.h>
#include <string>

namespace {

std::time_t fake_now = 0;

std::time_t fake_clock()
{
    return fake_now;
}

class StatusBar : public ::testing::Test {
protected:
    void SetUp() override
    {
        status_bar_reset(fake_clock);
        fake_now = 1000;
        stream = std::tmpfile();
    }
    void TearDown() override
    {
        status_bar_reset();
        std::fclose(stream);
    }
    // What the bar wrote since the last call.
    std::string drawn()
    {
        std::fflush(stream);
        const long end = std::ftell(stream);
        std::string text(static_cast<std::size_t>(end - read_so_far), '\0');
        std::fseek(stream, read_so_far, SEEK_SET);
        const std::size_t got = std::fread(text.data(), 1, text.size(), stream);
        text.resize(got);
        read_so_far = end;
        // A stream opened for update needs a seek between a read and the next write, and this one
        // also puts the following output at the end.
        std::fseek(stream, 0, SEEK_END);
        return text;
    }

    std::FILE* stream = nullptr;
    long read_so_far = 0;
};

TEST_F(StatusBar, DrawsTheBarPercentageAndTimeLeft)
{
    EXPECT_EQ(StatusBarInit(stream, "Load ", 20, 200, 1), 0);
    StatusBarUpdate(0);
    EXPECT_EQ(drawn(), "\rLoad [        0.0%        ]");
    fake_now += 10;
    // 50 of 200 is 25%, which fills 5 of the 20 places. Ten seconds for 50 suggest 40 for 200, so
    // 30 remain.
    StatusBarUpdate(50);
    EXPECT_EQ(drawn(), "\rLoad [*****  25.0%        ] 30 seconds left  ");
    // No time has passed since the last drawing and the interval is 1 second, so this update
    // writes nothing.
    StatusBarUpdate(60);
    EXPECT_EQ(drawn(), "");
    fake_now += 1;
    StatusBarUpdate(200);
    EXPECT_EQ(drawn(), "\rLoad [*******100.0%*******] 0 seconds left  ");
}

TEST_F(StatusBar, TimeLeftTexts)
{
    // Ten seconds after the first drawing with 10 of remaining + 10 done, the estimate is
    // 10 * (remaining + 10) / 10 - 10 = remaining seconds.
    struct Case {
        unsigned remaining;
        const char* text;
    };
    // From 60 seconds on the text is in minutes, rounded up: 61 seconds read as 2 minutes.
    const Case cases[] = {
        {0, " 0 seconds left  "},
        {1, " 1 second left   "},
        {59, " 59 seconds left  "},
        {60, " 1 minute left   "},
        {61, " 2 minutes left  "},
        {120, " 2 minutes left  "},
        {121, " 3 minutes left  "},
    };
    for (const auto& c : cases) {
        StatusBarInit(stream, nullptr, 5, c.remaining + 10, 1);
        StatusBarUpdate(1);
        fake_now += 10;
        // This throws away the first drawing, so that the text checked below holds only the
        // second.
        drawn();
        StatusBarUpdate(10);
        const std::string text = drawn();
        EXPECT_EQ(text.substr(text.find(']') + 1), c.text) << c.remaining;
    }
}

TEST_F(StatusBar, NarrowBarsHaveNoPercentageAndWideOnesAreCut)
{
    StatusBarInit(stream, "x", 10, 10, 0);
    StatusBarUpdate(5);
    EXPECT_EQ(drawn(), "\rx[*****     ]");

    StatusBarInit(stream, "", 300, 2, 0);
    StatusBarUpdate(2);
    const std::string text = drawn();
    // The sum is the carriage return, the opening bracket, 255 places left of the 300 asked for,
    // and the closing bracket.
    EXPECT_EQ(text.size(), 1 + 1 + 255 + 1u);
}

TEST_F(StatusBar, EmptyOrExceededTotalShowsAFullBar)
{
    // A total of 0 counts as complete. When the total is exceeded, the percentage goes on to 200
    // but the stars stay within the 12 places.
    StatusBarInit(stream, "", 12, 0, 0);
    StatusBarUpdate(3);
    EXPECT_EQ(drawn(), "\r[***100.0%***]");

    StatusBarInit(stream, "", 12, 4, 0);
    StatusBarUpdate(8);
    EXPECT_EQ(drawn(), "\r[***200.0%***]");
}

TEST_F(StatusBar, DoneAlwaysShowsTheFullBarAndEndsTheLine)
{
    StatusBarInit(stream, "Load ", 20, 200, 60);
    StatusBarUpdate(10);
    drawn();
    // The clock has not moved and the interval is 60 seconds, yet the final drawing must appear.
    StatusBarDone();
    EXPECT_EQ(drawn(), "\rLoad [********100%********] Done            \n");
    // The label is gone with the finished bar.
    StatusBarDone();
    EXPECT_EQ(drawn(), "\r[********100%********] Done            \n");
}

} // namespace
