/*
 * Checks the date and time functions against tables of input and expected result. A date is one
 * number, year * 1000 + day of the year, so 2001005 is 5 January 2001, and a time counts seconds
 * from midnight; failures give 0 for a date and -1 for a time. The functions share a clock and a
 * remembered setting for two-digit years. The fixture resets both around a test and fixes the
 * clock, because text without a year is read against today.
 */
#include "api/core/services/dates.h"

#include "base/env_overlay.h"
#include "testing/temp_dir.h"

#include <climits>
#include <gtest/gtest.h>
#include <string>

namespace {

// 20 January 2026, noon: the "today" every test below reads.
constexpr KelDate today = 2026020;

class Dates : public ::testing::Test {
protected:
    void SetUp() override
    {
        env_overlay_reset();
        dates_reset();
        // Must follow the reset, which releases a fixed clock.
        dates_fix_clock(today, 12 * 3600);
    }
    void TearDown() override
    {
        env_overlay_reset();
        dates_reset();
    }
    // Hides a setting of the surrounding process while the test object lives, so the default
    // window applies until a test sets its own.
    ScopedProcessEnv no_window_ {"Y2K_YEARS_AHEAD", nullptr};
};

TEST_F(Dates, CalendarFactsFollowTheGregorianRule)
{
    EXPECT_EQ(KelDaysInMonth(2, 1900), 28);
    EXPECT_EQ(KelDaysInMonth(2, 2000), 29);
    EXPECT_EQ(KelDaysInMonth(2, 2024), 29);
    EXPECT_EQ(KelDaysInMonth(2, 2001), 28);
    const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int month = 1; month <= 12; ++month)
        EXPECT_EQ(KelDaysInMonth(month, 2001), days[month - 1]) << month;
    // Outside 1-12 the alternation goes on: even below 8 and odd above 7 have 30 days.
    EXPECT_EQ(KelDaysInMonth(0, 2001), 30);
    EXPECT_EQ(KelDaysInMonth(-1, 2001), 31);
    EXPECT_EQ(KelDaysInMonth(13, 2001), 30);
    EXPECT_EQ(KelDaysInMonth(14, 2001), 31);
    for (auto [year, leap] : {std::pair {1900, 0}, {2000, 1}, {2001, 0}, {2024, 1}, {2100, 0}}) {
        EXPECT_EQ(KelIsLeapYear(year), leap) << year;
        EXPECT_EQ(KelDaysInYear(year), 365 + leap) << year;
    }
}

TEST_F(Dates, PartsOfADate)
{
    struct Case {
        KelDate date;
        int year, day_of_year, month, day, weekday;
    };
    // Weekdays run from 1 for Sunday to 7 for Saturday. Day 60 shows the leap shift: 31 + 29 = 60
    // is still 29 February, while in a common year February ends at 31 + 28 = 59 and day 60 is 1
    // March.
    const Case cases[] = {
        {2000001, 2000, 1, 1, 1, 7},     // Saturday
        {2000002, 2000, 2, 1, 2, 1},     // Sunday
        {2001005, 2001, 5, 1, 5, 6},     // Friday
        {2000060, 2000, 60, 2, 29, 3},   // leap day, Tuesday
        {2001060, 2001, 60, 3, 1, 5},    // Thursday
        {2000366, 2000, 366, 12, 31, 1}, // Sunday
        {today, 2026, 20, 1, 20, 3},     // Tuesday
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.date);
        EXPECT_EQ(KelYear(c.date), c.year);
        EXPECT_EQ(KelDayOfYear(c.date), c.day_of_year);
        EXPECT_EQ(KelMonthOfYear(c.date), c.month);
        EXPECT_EQ(KelDayOfMonth(c.date), c.day);
        EXPECT_EQ(KelDayOfWeek(c.date), c.weekday);
    }
    // A day count below zero (year 0) still gives a weekday.
    EXPECT_GE(KelDayOfWeek(1), 1);
    EXPECT_LE(KelDayOfWeek(1), 7);
}

TEST_F(Dates, DayCountsAndMonthEnds)
{
    EXPECT_EQ(KelJulianDate(2000001), 730484);
    // The difference has no sign, so both orders give 366, the length of 2000. Below, 400 years
    // make 400 * 365 + 97 = 146097 days.
    EXPECT_EQ(KelDateDiff(2001001, 2000001), 366);
    EXPECT_EQ(KelDateDiff(2000001, 2001001), 366);
    EXPECT_EQ(KelDateDiff(2000001, 1999001), 365);
    EXPECT_EQ(KelDateDiff(2400001, 2000001), 146097);
    EXPECT_EQ(KelLastDateOfMonth(2, 2000), 2000060);
    EXPECT_EQ(KelLastDateOfMonth(2, 2001), 2001059);
    EXPECT_EQ(KelLastDateOfMonth(12, 2001), 2001365);
    EXPECT_EQ(KelLastDateOfMonth(0, 2001), 2001000);
}

TEST_F(Dates, AddingAndSubtractingDaysCrossesYearBoundaries)
{
    EXPECT_EQ(KelAddToDate(2000366, 1), 2001001);
    EXPECT_EQ(KelSubtractFromDate(2001001, 1), 2000366);
    // 2001 has no day 366, so the input is refused with 0 instead of being carried into 2002.
    EXPECT_EQ(KelAddToDate(2001366, 1), 0); // day beyond the year
    EXPECT_EQ(KelSubtractFromDate(2001366, 1), 0);
    EXPECT_EQ(KelAddToDate(2001001, 365), 2002001);
    // A negative count turns the direction round: 5 days back from day 5 would be day 0, which is
    // day 366 of 2000.
    EXPECT_EQ(KelAddToDate(2001005, -5), 2000366);
    EXPECT_EQ(KelSubtractFromDate(2000366, -1), 2001001);
    EXPECT_EQ(KelAddToDate(2001005, 0), 2001005);
    EXPECT_EQ(KelSubtractFromDate(1, 1), 0); // before year 0
    EXPECT_EQ(KelSubtractFromDate(2000001, INT_MAX), 0);
    // INT_MIN has no positive counterpart in an int, so changing its sign to subtract instead
    // would overflow.
    EXPECT_EQ(KelAddToDate(2000001, INT_MIN), 0);
    EXPECT_EQ(KelAddToDate(2000001, INT_MAX), 0); // past the largest storable year

    // Long moves agree with the day count and undo each other.
    for (KelDate start : {2000001, 2000366, 1999365, 2001059, 1600060}) {
        // Several steps lie around a year, four years (1461) and 400 years (146097), where
        // counting by whole periods could be off by one. The starts include the first and last day
        // of a year and a 29 February.
        for (int days : {1, 59, 365, 366, 1461, 146096, 146097, 146098, 500000, 2000000}) {
            SCOPED_TRACE(testing::Message() << start << " + " << days);
            const KelDate later = KelAddToDate(start, days);
            ASSERT_NE(later, 0);
            EXPECT_EQ(KelDateDiff(later, start), days);
            EXPECT_EQ(KelSubtractFromDate(later, days), start);
        }
    }
}

TEST_F(Dates, AddingMonthsCutsTheDayOrTakesTheModesDay)
{
    struct Case {
        KelDate date;
        int months;
        const char* mode;
        KelDate expected;
    };
    // The day is cut to the end of a shorter target month, so 31 January plus 1 gives day 31 + 28
    // = 59. The mode's first letter decides, so Last works as L. 13 months back from January 2001
    // is December 1999, whose 31 days need no cut.
    const Case cases[] = {
        {2001031, 1, "", 2001059},    // 31 January + 1 = 28 February
        {2001031, 1, "F", 2001032},   // 1 February
        {2001031, 1, "L", 2001059},   // 28 February
        {2001031, 1, "Last", 2001059},
        {2001031, 1, "f", 2001059},   // only 'F' and 'L' are modes
        {2001031, -2, "", 2000335},   // 30 November 2000
        {2000060, 12, "", 2001059},   // 29 February to 28 February
        {2001031, 13, "", 2002059},
        {2001031, -13, "", 1999365},
        {0, 5, "L", 0},
        {2001031, INT_MAX, "", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KelAddMonthsToDate(c.date, c.months, c.mode), c.expected)
            << c.date << " " << c.months << " " << c.mode;
    }
}

TEST_F(Dates, FormattingByPattern)
{
    struct Case {
        KelDate date;
        std::string pattern;
        std::string expected;
    };
    // DDDD is the day with its ending, padded to four characters, hence the two blanks before 5th.
    // The byte 0xAD without its eighth bit is 0x2D, a hyphen. An invalid date blanks its tokens
    // but keeps the separators, while JJJ stays as letters.
    const Case cases[] = {
        {2001005, "DDD DDDD MMMM YYYY", "Fri  5th January 2001"},
        {2001005, "", "01/05/2001"},
        {2001005, "YYYYJJJ", "2001005"},
        {2001005, "MMMYY", "Jan01"},
        {2001365, "DD-MMM-YY", "31-Dec-01"},
        {2001258, "MMMM DD, YYYY", "September 15, 2001"},
        {2001021, "DDDD", "21st"},
        {2001022, "DDDD", "22nd"},
        {2001023, "DDDD", "23rd"},
        {2001011, "DDDD", "11th"},
        {2000366, "", "12/31/2000"},
        {2001005, "D.M.Y", "D.M.Y"},                      // single letters are no tokens
        {2001005, "YYYY\xADMM", "2001-01"},               // eighth bit cleared
        {0, "", "  /  /    "},
        {0, "DDD JJJ MMMM", "    JJJ     "},
        {2001366, "", "  /  /    "},                      // day 366 of a common year
        {2001000, "MM/DD", "  /  "},
        {-5, "YYYY", "    "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KelDateToStr(c.date, c.pattern), c.expected) << c.date << " " << c.pattern;
}

TEST_F(Dates, ParsingChoosesTheFormByLength)
{
    struct Case {
        std::string text;
        KelDate expected;
    };
    // Length and separators pick the reading once trailing blanks are gone. 0105 is month and day
    // in the current year; 01005 is a two-digit year and a day of the year, so day 5 of 2001.
    // 01/05 also has five characters, but its slash makes it 5 January 2026.
    const Case cases[] = {
        {"01/05/01", 2001005},
        {"01-05-01", 2001005},
        {"010501", 2001005},
        {"010501   ", 2001005}, // trailing blanks do not count
        {"January 5, 2001", 2001005},
        {"3 March 2001", 2001062},
        {"02/30/2001", 0},
        {"0105", 2026005},
        {"01/05", 2026005},
        {"01005", 2001005},
        {"2001005", 2001005},
        {"01/0501", 2001005},
        {"0105/01", 2001005},
        {"05JAN01", 2001005},
        {"01052001", 2001005},
        {"Jan 05,01", 2001005},
        {"01/052001", 2001005},
        {"0105/2001", 2001005},
        {"05 Jan 01", 2001005},
        {"Jan 05, 01", 2001005},
        {"01/05/2001", 2001005},
        {"Foo 05, 01", 0},
        {"02/29/2000", 2000060},
        {"02/29/2001", 0},
        {"12/31/2000", 2000366},
        {"13/01/2001", 0},
        {"00/10/2001", 0},
        {"5", 2026005},
        {"", 0},
        {"    ", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KelStrToDate(c.text), c.expected) << '"' << c.text << '"';
}

TEST_F(Dates, ParsingByPattern)
{
    struct Case {
        std::string text;
        std::string pattern;
        KelDate expected;
    };
    // The pattern - picks the latest such day not after today, + the earliest not before it, so
    // 0121 with - falls in 2025. _PickDate_ counts days from 31 December 1967 as 0: 11689 is 32 *
    // 365 + 8 leap days + 1, which is 1 January 2000. The neighbours -140695 and -140696 are 15
    // and 4 October 1582, as the calendar skips the days between.
    const Case cases[] = {
        {"September 15, 2001", "MMMM DD, YYYY", 2001258},
        {"sePtember 15, 2001", "MMMM DD, YYYY", 2001258},
        {"Septem 15, 2001", "MMMM DD, YYYY", 0},
        {"Fri 01/05/2001", "DDD MM/DD/YYYY", 2001005},
        {"2001-01-05", "YYYY-MM-DD", 2001005},
        {"01/05/    ", "MM/DD/YYYY", 2026005}, // a blank year is no year
        {"2001400", "YYYYJJJ", 2001400},       // a day of the year is taken as it is
        {"1", "MM/DD/YYYY", 2026001},          // shorter than its pattern
        {"1231", "-", 2025365},
        {"1231", "+", 2026365},
        {"0120", "-", 2026020},
        {"0121", "-", 2025021},
        {"0120", "+", 2026020},
        {"0119", "+", 2027019},
        {"01/05/2001", "+MM/DD/YYYY", 2001005}, // a year in the text wins
        {"1", "_PickDate_", 1968001},
        {"0", "_PickDate_", 1967365},
        {"-1", "_PickDate_", 1967364},
        {"11689", "_PickDate_", 2000001},
        {"-140695", "_PickDate_", 1582288}, // 15 October 1582, the first Gregorian day
        {"-140696", "_PickDate_", 1582277}, // 4 October 1582, Julian calendar
        {"-2147483648", "_PickDate_", 0},
        {"2147483647", "_PickDate_", 0}, // beyond the largest storable year
    };
    for (const auto& c : cases)
        EXPECT_EQ(KelStrToDate(c.text, c.pattern), c.expected) << c.text << " by " << c.pattern;
}

TEST_F(Dates, ReadsOnlyTheTextItIsGiven)
{
    // Each text is the front of a longer one; what follows it must not be read.
    const std::string_view date = std::string_view("01/05/2001").substr(0, 4);
    EXPECT_EQ(KelStrToDate(date, "MM/DD/YYYY"), 0); // day "0"
    const std::string_view month = std::string_view("January").substr(0, 5);
    EXPECT_EQ(KelStrToDate(month, "MMMM"), 0);
    EXPECT_EQ(KelStrToDate(std::string_view("Jan").substr(0, 2), "MMM"), 0);
    const std::string_view year = std::string_view("01/05/2001").substr(0, 8);
    EXPECT_EQ(KelStrToDate(year, "MM/DD/YYYY"), 2020005); // "20" read as a four-digit year
    EXPECT_EQ(KelStrToTime(std::string_view("12:30").substr(0, 4), "HH:MM"), 12 * 3600 + 3 * 60);
    EXPECT_EQ(KelStrToTime(std::string_view("01:00 pm").substr(0, 6), "HH:MM am"), 3600);
}

TEST_F(Dates, TwoDigitYearsFallInTheWindow)
{
    // Without a setting the window ends five years after today's year: 31 is 2031, but 32 would
    // lie beyond it and becomes 1932.
    EXPECT_EQ(KelStrToDate("01/05/31"), 2031005);
    EXPECT_EQ(KelStrToDate("01/05/32"), 1932005);
    EXPECT_EQ(KelStrToDate("01/05/00"), 2000005);
    EXPECT_EQ(KelStrToDate("01/05/99"), 1999005);
    EXPECT_EQ(KelStrToDate("01/05/0031", "MM/DD/YYYY"), 2031005); // below 100 in four digits too

    // The setting is read at the first two-digit year and kept.
    dates_reset();
    // The reset released the clock as well, so today must be fixed again before the window is
    // worked out from it.
    dates_fix_clock(today, 0);
    zun_putenv("Y2K_YEARS_AHEAD=10");
    EXPECT_EQ(KelStrToDate("01/05/36"), 2036005);
    EXPECT_EQ(KelStrToDate("01/05/37"), 1937005);
    // This has no effect yet, as 36 still falls under the 10 read before. After the next reset the
    // 0 counts, and 27 is already beyond the window.
    zun_putenv("Y2K_YEARS_AHEAD=0");
    EXPECT_EQ(KelStrToDate("01/05/36"), 2036005);

    dates_reset();
    dates_fix_clock(today, 0);
    EXPECT_EQ(KelStrToDate("01/05/26"), 2026005);
    EXPECT_EQ(KelStrToDate("01/05/27"), 1927005);
}

TEST_F(Dates, FormattedDatesReadBack)
{
    for (KelDate date : {2000001, 2000060, 2000366, 2001365, 1900059, 2400060}) {
        for (const char* pattern : {"MM/DD/YYYY", "YYYYJJJ", "DD MMM YYYY", "MMMM DD YYYY"})
            EXPECT_EQ(KelStrToDate(KelDateToStr(date, pattern), pattern), date)
                << date << " " << pattern;
    }
}

TEST_F(Dates, TimesByPattern)
{
    struct Case {
        KelTime time;
        std::string pattern;
        std::string expected;
    };
    // With am in the pattern, hours 0 and 12 both print as 12. 3725 is 1 * 3600 + 2 * 60 + 5. The
    // byte 0xBA without its eighth bit is 0x3A, a colon.
    const Case cases[] = {
        {13 * 3600, "HH:MM am", "01:00 pm"},
        {0, "HH:MM am", "12:00 am"},
        {12 * 3600 + 30 * 60, "HH:MM am", "12:30 pm"},
        {11 * 3600 + 59 * 60, "HH:MM am", "11:59 am"},
        {3725, "HH:MM:SS", "01:02:05"},
        {3725, "HHMMSS", "010205"},
        {45000, "", "12:30"},
        {3725, "HH HH", "01 HH"},      // only the first of each
        {0, "HH\xBAMM", "00:00"},      // eighth bit cleared
        {-1, "MM:SS", "00:-01"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KelTimeToStr(c.time, c.pattern), c.expected) << c.time << " " << c.pattern;

    struct Parse {
        std::string text;
        std::string pattern;
        KelTime expected;
    };
    // Failure is -1 because 0 is midnight, which is also what an empty text gives. 12:30 am is
    // half past midnight, 1800 seconds, and hour 13 does not go with a marker. AM in capitals is
    // not recognized, so that text stays noon.
    const Parse parses[] = {
        {"12:30 am", "", 1800},
        {"1230", "", 45000},
        {"12:30", "", 45000},
        {"12:30   ", "", 45000},
        {"2460", "", -1},
        {"01:00 pm", "", 13 * 3600},
        {"12:00 pm", "", 12 * 3600},
        {"13:00 pm", "", -1},
        {"12:00 AM", "", 12 * 3600}, // the marker is lower case
        {"9", "", 9 * 3600},
        {"-1:00", "", -1},
        {"", "", 0},
        {"01:02:05", "HH:MM:SS", 3725},
        {"01:02:60", "HH:MM:SS", -1},
        {"12", "HH:MM:SS", 12 * 3600}, // shorter than its pattern
    };
    for (const auto& p : parses)
        EXPECT_EQ(KelStrToTime(p.text, p.pattern), p.expected) << p.text << " by " << p.pattern;
}

TEST_F(Dates, TodayAndNowComeFromTheClockUnlessFixed)
{
    EXPECT_EQ(KelSysDate(), today);
    EXPECT_EQ(KelSysTime(), 12 * 3600);
    dates_reset();
    // From here the real clock answers, so bounds are all that can be checked. The date is read
    // once, because two readings around New Year could pair a day of one year with the length of
    // another.
    const KelDate date = KelSysDate();
    EXPECT_GE(KelYear(date), 2024);
    EXPECT_GE(KelDayOfYear(date), 1);
    EXPECT_LE(KelDayOfYear(date), KelDaysInYear(KelYear(date)));
    EXPECT_GE(KelSysTime(), 0);
    EXPECT_LT(KelSysTime(), 86400);
}

} // namespace
