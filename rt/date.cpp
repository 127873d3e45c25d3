#include "rt/date.h"

#include <cstdio>

#include "rt/clock.h"

namespace rt {
namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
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
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp + (mp < 10 ? 3 : -9);
  year = static_cast<int>(y + (m <= 2));
  month = static_cast<int>(m);
  day = static_cast<int>(d);
}

const int64_t kUnixEpochDate = kDay1900 + (DaysFromCivil(1970, 1, 1) - DaysFromCivil(1900, 1, 1));

}  // namespace

int32_t DateFromYmd(int year, int month, int day) {
  // Months out of range roll into the next or previous years, as the runtime allows.
  int64_t y = year, m = month;
  if (m < 1 || m > 12) {
    y += (m - 1) >= 0 ? (m - 1) / 12 : -((12 - m) / 12);
    m = ((m - 1) % 12 + 12) % 12 + 1;
  }
  const int64_t days = DaysFromCivil(y, unsigned(m), 1) + (day - 1);
  return static_cast<int32_t>(days - DaysFromCivil(1900, 1, 1) + kDay1900);
}

void YmdFromDate(int32_t date, int& year, int& month, int& day) {
  CivilFromDays(int64_t(date) - kUnixEpochDate, year, month, day);
}

int32_t TimeFromHms(int h, int m, int s, int hs) {
  return ((h * 60 + m) * 60 + s) * 100 + hs + 1;
}

void HmsFromTime(int32_t time, int& h, int& m, int& s, int& hs) {
  int32_t t = time > 0 ? time - 1 : 0;
  hs = t % 100;
  t /= 100;
  s = t % 60;
  t /= 60;
  m = t % 60;
  h = t / 60;
}

Stamp LocalStamp(int64_t unix_ms) {
  const int64_t local_ms = unix_ms + int64_t(GetClock().UtcOffsetSeconds(unix_ms / 1000)) * 1000;
  int64_t days = local_ms / 86400000;
  int64_t ms = local_ms % 86400000;
  if (ms < 0) {
    ms += 86400000;
    --days;
  }
  return Stamp{static_cast<int32_t>(days + kUnixEpochDate), static_cast<int32_t>(ms / 10 + 1)};
}

int64_t UnixMsFromLocal(int32_t date, int32_t time) {
  const int64_t local_ms = (int64_t(date) - kUnixEpochDate) * 86400000 +
                           int64_t(time > 0 ? time - 1 : 0) * 10;
  // The offset is that of the instant; one correction step is exact outside DST changes.
  const int64_t guess = local_ms - int64_t(GetClock().UtcOffsetSeconds(local_ms / 1000)) * 1000;
  return local_ms - int64_t(GetClock().UtcOffsetSeconds(guess / 1000)) * 1000;
}

Stamp Now() { return LocalStamp(GetClock().UnixMs()); }
int32_t Today() { return Now().date; }
int32_t ClockTime() { return Now().time; }

std::string ZoneText(int32_t offset_seconds) {
  const char sign = offset_seconds >= 0 ? '+' : '-';
  int32_t mins = (offset_seconds >= 0 ? offset_seconds : -offset_seconds) / 60;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d%02d", sign, int(mins / 60 % 100), int(mins % 60));
  return buf;
}

std::string ZoneText() {
  return ZoneText(GetClock().UtcOffsetSeconds(GetClock().UnixMs() / 1000));
}

std::string MailDate(int32_t date, int32_t time, const std::string& zone) {
  static const char* kDays = "SunMonTueWedThuFriSat";
  static const char* kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int y, mo, d, h, mi, s, hs;
  YmdFromDate(date, y, mo, d);
  HmsFromTime(time, h, mi, s, hs);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3s, %d %.3s %04d %02d:%02d:%02d %s", kDays + 3 * Weekday(date),
                d, kMonths + 3 * (mo - 1), y, h, mi, s, zone.c_str());
  return buf;
}

std::string MailDateNow() {
  const Stamp n = Now();
  return MailDate(n.date, n.time, ZoneText());
}

std::string TimeText(int32_t time) {
  int h, m, s, hs;
  HmsFromTime(time, h, m, s, hs);
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h % 100, m, s);
  return buf;
}

std::string IsoDateText(int32_t date) {
  int y, m, d;
  YmdFromDate(date, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
  return buf;
}

int64_t SecondsSince2000(int32_t date, int32_t time) {
  const int32_t d2000 = DateFromYmd(2000, 1, 1);
  if (date < d2000) return 0;
  return int64_t(date - d2000) * 86400 + time / 100;
}

}  // namespace rt
