// Date texts of the application's reports and status lines.
#pragma once

#include <cstdint>
#include <string>

namespace core {

// "d Mmm yyyy" of a day number: no leading zero, three-letter month ("1 Jan 1900" for 36163).
std::string DayMonthYearText(int32_t date);
// "Ddd" of a day number ("Sun" .. "Sat").
std::string DayNameText(int32_t date);
// "Ddd, d Mmm yyyy, hh:mm:ss" (the hour blank-padded): the stamp of the last-run status lines.
std::string StampText(int32_t date, int32_t time);
// "Dddddd, d Mmmmmm yyyy" ("Monday, 5 January 2026"): the long date of the reports.
std::string LongDateText(int32_t date);

}  // namespace core
