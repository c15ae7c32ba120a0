#pragma once

#include <cstdint>

namespace os {

// Days since 1899-12-30 with the time of day as the fraction, in local time.
using TDateTime = double;

TDateTime Now();
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);
// Seconds since 1970-01-01 UTC to local date-time and back.
TDateTime UnixToDateTime(int64_t unixSeconds);
int64_t DateTimeToUnix(TDateTime value);

// Replaces Now() for tests (nullptr restores the real clock).
using NowSource = TDateTime (*)();
void SetNowSource(NowSource source);

} // namespace os
