#include "core/date_text.h"

#include <cstdio>

#include "rt/date.h"

namespace core {

std::string DayMonthYearText(int32_t date) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int y = 0, m = 1, d = 1;
  rt::YmdFromDate(date, y, m, d);
  return std::to_string(d) + " " + kMonths[(m + 11) % 12] + " " + std::to_string(y);
}

std::string DayNameText(int32_t date) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  return kDays[rt::Weekday(date)];
}

std::string StampText(int32_t date, int32_t time) {
  int h = 0, mi = 0, s = 0, hs = 0;
  rt::HmsFromTime(time, h, mi, s, hs);
  char clock[16];
  std::snprintf(clock, sizeof clock, "%2d:%02d:%02d", h, mi, s);
  return DayNameText(date) + ", " + DayMonthYearText(date) + ", " + clock;
}

std::string LongDateText(int32_t date) {
  static const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                      "Thursday", "Friday", "Saturday"};
  static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                        "May",       "June",     "July",     "August",
                                        "September", "October",  "November", "December"};
  int y = 0, m = 1, d = 1;
  rt::YmdFromDate(date, y, m, d);
  return std::string(kDays[rt::Weekday(date)]) + ", " + std::to_string(d) + " " +
         kMonths[(m + 11) % 12] + " " + std::to_string(y);
}

}  // namespace core
