// Dates and times as the runtime counts them.
//
// A date is a day number, days elapsed since 28 December 1800: 1 January 1900 is 36163; the weekday is
// the day number modulo 7, 0 = Sunday. A time is hundredths of a second since midnight plus
// one: 1 is 00:00:00.00 and 8640000 is 23:59:59.99. 0 means "no time".
#pragma once

#include <cstdint>
#include <string>

namespace rt {

constexpr int32_t kDay1900 = 36163;  // 1 January 1900
constexpr int32_t kHundredthsPerDay = 8640000;

int32_t DateFromYmd(int year, int month, int day);
void YmdFromDate(int32_t date, int& year, int& month, int& day);
inline int Weekday(int32_t date) { return ((date % 7) + 7) % 7; }
// Hundredths-plus-one from hours, minutes, seconds and hundredths.
int32_t TimeFromHms(int h, int m, int s, int hs = 0);
void HmsFromTime(int32_t time, int& h, int& m, int& s, int& hs);

struct Stamp {
  int32_t date = 0;
  int32_t time = 0;
};

// Local date and time of a wall-clock instant (ms since the Unix epoch), with the clock's
// offset from UTC.
Stamp LocalStamp(int64_t unix_ms);
// The instant of a local date and time (the clock's offset at that moment).
int64_t UnixMsFromLocal(int32_t date, int32_t time);
// Today and now in local time, from the process clock.
int32_t Today();
int32_t ClockTime();
Stamp Now();

// Local offset from UTC as "+hhmm" or "-hhmm" (the sign is "+" for 0).
std::string ZoneText(int32_t offset_seconds);
std::string ZoneText();  // now, from the process clock
// "Sat, 12 Dec 2026 11:17:02 +0000": the date line of mail headers.
std::string MailDate(int32_t date, int32_t time, const std::string& zone);
std::string MailDateNow();
// "hh:mm:ss" of a time.
std::string TimeText(int32_t time);
// "yyyy-mm-dd", for file names and reports.
std::string IsoDateText(int32_t date);
// Seconds since 1 January 2000 00:00, 0 for earlier dates.
int64_t SecondsSince2000(int32_t date, int32_t time);

}  // namespace rt
