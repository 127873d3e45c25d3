// The send summary written when a sending run has finished.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// "N email(s) sent[, M unsent][, K skipped]"; empty when sent or unsent is below 0.
std::string SendCountText(int32_t sent, int32_t unsent, int32_t skipped);

// "Last  send  - Ddd, d Mmm yyyy, hh:mm:ss  (counts)" with the hour blank-padded, cut to 80.
std::string SendSummaryLine(int32_t date, int32_t time, std::string_view counts);

// Nothing when sent or unsent is -1. Otherwise, under the lock: GlobalInfo.LASTSEND := the
// summary line of now, the line prepended to GlobalLogData, the send status set to it; then,
// after the lock, Info.xml saved.
void AddSendSummary(int32_t sent, int32_t unsent, int32_t skipped);

}  // namespace core
