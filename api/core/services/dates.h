// Dates and times as the whole system stores them: a KelDate is year * 1000 + day of the year
// (0 = no date), a KelTime is seconds since midnight. Arithmetic on them, today and now, and
// their text forms through two small pattern languages.
//
//   KelDateToStr(KelStrToDate("January 5, 2001"), "DDD DDDD MMMM YYYY"); // "Fri  5th January 2001"
//   KelTimeToStr(13 * 3600, "HH:MM am");                                 // "01:00 pm"
//
// Date patterns: JJJ day of year, DDDD ordinal day (" 5th"), DDD weekday ("Fri"), DD day,
// MMMM month name, MMM its abbreviation, MM month, YYYY year, YY year in the century. Time
// patterns: HH, MM, SS, and "am" for a twelve-hour clock. Two-digit years fall in a 100-year
// window that ends Y2K_YEARS_AHEAD (default 5) years after the current one.
#pragma once

#include <string>
#include <string_view>

using KelDate = int;
using KelTime = int;

// Today and now in local time.
KelDate KelSysDate();
KelTime KelSysTime();

int KelYear(KelDate date);
int KelDayOfYear(KelDate date);
// Month 1-12 and day 1-31 of the date (what "MM" and "DD" show).
int KelMonthOfYear(KelDate date);
int KelDayOfMonth(KelDate date);
// 1 = Sunday ... 7 = Saturday.
int KelDayOfWeek(KelDate date);

int KelIsLeapYear(int year);
int KelDaysInYear(int year);
// Months outside 1-12 continue the pattern of the calendar: even numbers below 8 and odd
// numbers above 7 have 30 days, the others 31.
int KelDaysInMonth(int month, int year);

// A running day count: only differences between two counts and the weekday mean anything.
int KelJulianDate(KelDate date);
// Days between the two dates, never negative.
int KelDateDiff(KelDate first, KelDate second);
// The date of the last day of the month.
KelDate KelLastDateOfMonth(int month, int year);

// The date moved by whole days; 0 for a date whose day is beyond its year's length, for a
// result before year 0 and for one too large to store.
KelDate KelAddToDate(KelDate date, int days);
KelDate KelSubtractFromDate(KelDate date, int days);
// The date moved by whole months, the day cut to the new month's length. A mode beginning
// with 'F' gives the first day of that month, 'L' its last day. Date 0 stays 0.
KelDate KelAddMonthsToDate(KelDate date, int months, std::string_view mode = {});

// The date by the pattern (empty: "MM/DD/YYYY"). A date that is 0 or whose day lies outside
// its year gives the pattern with its D, M and Y letters blanked.
std::string KelDateToStr(KelDate date, std::string_view pattern = {});
// The date the text names, 0 when it names none. Without a pattern the form is chosen from
// the text; a pattern beginning with '+' or '-' takes the nearest such date not before, or not
// after, today when the text has no year. The pattern "_PickDate_" reads a day number that
// counts 31 December 1967 as day 0.
KelDate KelStrToDate(std::string_view text, std::string_view pattern = {});

// The time by the pattern (empty: "HH:MM").
std::string KelTimeToStr(KelTime time, std::string_view pattern = {});
// The time the text names: 0 for an empty text, -1 when hour, minute or second is out of range.
KelTime KelStrToTime(std::string_view text, std::string_view pattern = {});

// Makes today and now fixed values instead of the clock's (for tests).
void dates_fix_clock(KelDate today, KelTime now);
// Back to the clock, and Y2K_YEARS_AHEAD is read again at the next two-digit year.
void dates_reset();
