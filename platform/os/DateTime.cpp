/*
 * Converts between local calendar dates and times and a count of days with the time of day as the
 * fraction. Encoding checks its fields and builds the number directly. Decoding goes through
 * SplitDateTime, then turns the day count into a civil date and the milliseconds into clock
 * fields. Now, UnixToDateTime and DateTimeToUnix go through the C library's local time, so the
 * machine's time zone applies to all three.
 */
#include "platform/os/DateTime.h"

#include <time.h>

#include <atomic>
#include <cmath>
#include <stdexcept>

namespace os {

namespace {

constexpr int64_t MsPerDay = 86400000;
constexpr int64_t SecondsPerDay = 86400;
// Days from 1899-12-30 (day 0 of the date-time) to 1970-01-01.
constexpr int64_t UnixEpochDays = 25569;

// Read on every Now() and replaceable at any moment by SetNowSource, hence atomic.
std::atomic<NowSource> g_nowSource{nullptr};

// Days since 1970-01-01 of a proleptic Gregorian date (valid for every year the date-time can hold).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts years from March, so that February and its leap day end the year; January and
    // February belong to the previous year.
    y -= m <= 2;
    // Floor division for negative years, so that each era of 400 years (146097 days) starts on a
    // multiple of 400.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

bool IsLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr int Days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return (month == 2 && IsLeapYear(year)) ? 29 : Days[month - 1];
}

// Splits a date-time into whole days and milliseconds of the day. The fraction is the time of day even for
// days before day 0 (-1.25 is 1899-12-29 06:00), and a fraction that rounds up to a full day moves to the
// next day instead of giving 24:00.
void SplitDateTime(TDateTime value, int64_t& days, int64_t& msOfDay) {
    // NaN, infinities and magnitudes past 3.0e6 days decode as day 0 at midnight instead of
    // overflowing the integer casts.
    if (!std::isfinite(value) || std::fabs(value) > 3.0e6) {
        days = 0;
        msOfDay = 0;
        return;
    }
    days = static_cast<int64_t>(std::trunc(value));
    // Example: -1.25 truncates to day -1, and 0.25 × 86400000 gives 21600000 ms, which is 06:00.
    msOfDay = static_cast<int64_t>(std::nearbyint(std::fabs(value - static_cast<double>(days)) * MsPerDay));
    // Example: 0.99999999999 rounds to 86400000 ms, so it becomes day 1 at 00:00; a negative value
    // moves one day further down.
    if (msOfDay >= MsPerDay) {
        msOfDay -= MsPerDay;
        days += value < 0 ? -1 : 1;
    }
}

TDateTime FromLocalTm(const tm& local, int millisecond) {
    const int64_t days = DaysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                       static_cast<unsigned>(local.tm_mday)) +
                         UnixEpochDays;
    const double time =
        static_cast<double>((local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 + millisecond) / MsPerDay;
    return static_cast<double>(days) + time;
}

} // namespace

TDateTime Now() {
    // An installed test source replaces the clock entirely.
    if (NowSource source = g_nowSource.load())
        return source();
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    const time_t seconds = ts.tv_sec;
    ::localtime_r(&seconds, &local);
    // Nanoseconds are truncated to whole milliseconds.
    return FromLocalTm(local, static_cast<int>(ts.tv_nsec / 1000000));
}

TDateTime EncodeDate(int year, int month, int day) {
    // The day limit follows the month and the leap year: 2024-02-29 encodes, while 2023-02-29
    // throws.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        throw std::invalid_argument("Invalid argument to date encode");
    return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                               UnixEpochDays);
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || millisecond < 0 ||
        millisecond > 999)
        throw std::invalid_argument("Invalid argument to time encode");
    // Example: 12:00:00.000 gives 43200000 / 86400000 = 0.5; the largest value, 23:59:59.999,
    // stays below 1.
    return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + millisecond) / MsPerDay;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
    int64_t days = 0, msOfDay = 0;
    SplitDateTime(value, days, msOfDay);
    CivilFromDays(days - UnixEpochDays, year, month, day);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
    int64_t days = 0, msOfDay = 0;
    SplitDateTime(value, days, msOfDay);
    millisecond = static_cast<int>(msOfDay % 1000);
    second = static_cast<int>(msOfDay / 1000 % 60);
    minute = static_cast<int>(msOfDay / 60000 % 60);
    // Hours stay in 0 to 23 because SplitDateTime keeps msOfDay below a full day.
    hour = static_cast<int>(msOfDay / 3600000);
}

TDateTime UnixToDateTime(int64_t unixSeconds) {
    const time_t seconds = static_cast<time_t>(unixSeconds);
    tm local{};
    if (!::localtime_r(&seconds, &local))
        return static_cast<double>(UnixEpochDays) + static_cast<double>(unixSeconds) / SecondsPerDay;
    return FromLocalTm(local, 0);
}

int64_t DateTimeToUnix(TDateTime value) {
    int64_t days = 0, msOfDay = 0;
    SplitDateTime(value, days, msOfDay);
    int year = 0, month = 0, day = 0;
    CivilFromDays(days - UnixEpochDays, year, month, day);
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = static_cast<int>(msOfDay / 3600000);
    local.tm_min = static_cast<int>(msOfDay / 60000 % 60);
    local.tm_sec = static_cast<int>(msOfDay / 1000 % 60);
    // -1 leaves daylight saving to mktime, which decides it for the local date; the value's
    // milliseconds are dropped.
    local.tm_isdst = -1;
    return static_cast<int64_t>(::mktime(&local));
}

void SetNowSource(NowSource source) {
    g_nowSource.store(source);
}

} // namespace os
