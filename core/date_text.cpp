#include "core/date_text.h"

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

}  // namespace core
