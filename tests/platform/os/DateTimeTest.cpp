/*
 * Tests dates stored as a double: the whole part counts days from 1899-12-30 (day 0) in the
 * proleptic Gregorian calendar, and the fraction is the time of day. EncodeDate and EncodeTime
 * throw invalid_argument for values that do not exist. DecodeDate and DecodeTime split a value
 * back into parts. Unix seconds convert through local time, and Now reads an installable source
 * that falls back to the real clock when reset with nullptr.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <stdexcept>

#include "platform/os/DateTime.h"

namespace {

struct DateCase {
    int year, month, day;
    double serial;
};

// 1900-01-01 is day 2, and 1900-03-01 is day 61 because 1900 has no 29 February. The table reaches
// back to 1-1-1 as day -693593.
const DateCase KnownDates[] = {
    {1899, 12, 30, 0},    {1900, 1, 1, 2},       {1900, 3, 1, 61},      {1970, 1, 1, 25569},     {2000, 1, 1, 36526},
    {2000, 2, 29, 36585}, {2024, 12, 31, 45657}, {1600, 1, 1, -109571}, {9999, 12, 31, 2958465}, {1, 1, 1, -693593},
};

TEST(DateTime, EncodesAndDecodesKnownDates) {
    for (const DateCase& c : KnownDates) {
        SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << "-" << c.day);
        EXPECT_EQ(os::EncodeDate(c.year, c.month, c.day), c.serial);
        int y = 0, m = 0, d = 0;
        // The fraction is the time of day on either side of day 0: -1.75 is 18:00 of day -1.
        os::DecodeDate(c.serial + (c.serial < 0 ? -0.75 : 0.75), y, m, d);
        EXPECT_EQ(y, c.year);
        EXPECT_EQ(m, c.month);
        EXPECT_EQ(d, c.day);
    }
}

// Each month is tried with 31 days and the throwing dates are skipped. Because expected grows by
// one per real date, the serials have no gaps or repeats across the 146097 days.
TEST(DateTime, EveryDayOfFourCenturiesRoundTrips) {
    double expected = os::EncodeDate(1800, 1, 1);
    for (int year = 1800; year < 2200; ++year) {
        for (int month = 1; month <= 12; ++month) {
            for (int day = 1; day <= 31; ++day) {
                double serial = 0;
                try {
                    serial = os::EncodeDate(year, month, day);
                } catch (const std::invalid_argument&) {
                    continue;
                }
                ASSERT_EQ(serial, expected) << year << "-" << month << "-" << day;
                int y = 0, m = 0, d = 0;
                os::DecodeDate(serial, y, m, d);
                ASSERT_TRUE(y == year && m == month && d == day) << year << "-" << month << "-" << day;
                expected += 1;
            }
        }
    }
}

TEST(DateTime, RefusesDatesAndTimesThatDoNotExist) {
    // 1900 is not a leap year (divisible by 100 but not 400), 2024 is, and year 0 is refused.
    const int badDates[][3] = {{1900, 2, 29}, {2023, 2, 29}, {2024, 13, 1}, {2024, 0, 1}, {2024, 4, 31}, {0, 1, 1}};
    for (const auto& d : badDates) {
        SCOPED_TRACE(::testing::Message() << d[0] << "-" << d[1] << "-" << d[2]);
        EXPECT_THROW(os::EncodeDate(d[0], d[1], d[2]), std::invalid_argument);
    }
    const int badTimes[][4] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000}, {-1, 0, 0, 0}};
    for (const auto& t : badTimes) {
        SCOPED_TRACE(::testing::Message() << t[0] << ":" << t[1] << ":" << t[2] << "." << t[3]);
        EXPECT_THROW(os::EncodeTime(t[0], t[1], t[2], t[3]), std::invalid_argument);
    }
}

TEST(DateTime, TimeOfDayIsTheFraction) {
    struct Case {
        double value;
        int hour, minute, second, ms;
        int year, month, day;
    };
    const Case cases[] = {
        {0.5, 12, 0, 0, 0, 1899, 12, 30},
        {36526.75, 18, 0, 0, 0, 2000, 1, 1},
        {os::EncodeTime(23, 59, 59, 999), 23, 59, 59, 999, 1899, 12, 30},
        // Before day 0 the fraction still counts forward from midnight.
        {-1.25, 6, 0, 0, 0, 1899, 12, 29},
        // A fraction that rounds to a whole day is midnight of the next day, never 24:00.
        {36526.9999999999, 0, 0, 0, 0, 2000, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "value " << c.value);
        int h = -1, mi = -1, s = -1, ms = -1, y = 0, mo = 0, d = 0;
        os::DecodeTime(c.value, h, mi, s, ms);
        os::DecodeDate(c.value, y, mo, d);
        EXPECT_EQ((std::vector<int>{h, mi, s, ms, y, mo, d}),
                  (std::vector<int>{c.hour, c.minute, c.second, c.ms, c.year, c.month, c.day}));
    }
    // Six hours is a quarter of a day.
    EXPECT_DOUBLE_EQ(os::EncodeTime(6, 0, 0, 0), 0.25);
}

TEST(DateTime, UnixSecondsConvertThroughLocalTime) {
    for (const int64_t unixSeconds : {int64_t{0}, int64_t{951782400}, int64_t{1700000000}, int64_t{1719835199}}) {
        SCOPED_TRACE(unixSeconds);
        const time_t t = static_cast<time_t>(unixSeconds);
        tm local{};
        // The expected parts come from the C library's local time, so the conversion must follow
        // the machine's time zone, including daylight saving.
        ASSERT_NE(::localtime_r(&t, &local), nullptr);
        const os::TDateTime value = os::UnixToDateTime(unixSeconds);
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        os::DecodeDate(value, y, mo, d);
        os::DecodeTime(value, h, mi, s, ms);
        EXPECT_EQ((std::vector<int>{y, mo, d, h, mi, s}),
                  (std::vector<int>{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                                    local.tm_sec}));
        // Converting back must give the same second, so no precision is lost either way.
        EXPECT_EQ(os::DateTimeToUnix(value), unixSeconds);
    }
}

TEST(DateTime, NowComesFromTheInstalledSource) {
    os::SetNowSource([] { return 45000.5; });
    EXPECT_EQ(os::Now(), 45000.5);
    // Resetting the source to nullptr restores the real clock.
    os::SetNowSource(nullptr);
    const os::TDateTime real = os::Now();
    const os::TDateTime fromUnix = os::UnixToDateTime(static_cast<int64_t>(::time(nullptr)));
    // The tolerance is five seconds, written in days.
    EXPECT_NEAR(real, fromUnix, 5.0 / 86400);
}

} // namespace
