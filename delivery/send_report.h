// The messages the delivery engine writes about a message it cannot deliver: the first and
// second delay warning and the final report (after the give-up time, or after a final error).
// Composition is kept apart from the worker's decisions so that each can be tested alone.
//
// Every report goes out with the null sender and "Auto-Submitted: auto-replied"; the final
// report is a multipart/report whose delivery-status part names this host and holds one block
// per recipient. Texts put into the HTML are escaped.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rt/date.h"

namespace delivery {

enum class ReportKind : int32_t { Warning1 = 1, Warning2 = 2, FinalAfterTime = 3, FinalError = 4 };

// Largest report stored; the copy of the undelivered message is left out when it would pass it.
constexpr size_t kMostReportChars = 65000;

// What a report says about the undelivered message, and the options it depends on.
struct ReportFacts {
  ReportKind kind = ReportKind::Warning1;
  int32_t email_id = 0;
  std::string recipients;  // of the undelivered message, comma-separated as its envelope gave them
  std::string sender;      // of the undelivered message, without angle brackets
  std::string subject;
  int64_t size_kb = 0;
  int32_t date = 0, time = 0;  // when it entered the outbox
  bool loaded = false;         // false: its details are unknown
  int64_t hours = 0;           // its age
  int32_t error = 0;
  std::string error_text, error_server;
  bool system_message = false;
  std::string copy;  // the message without its envelope, attached to the report; "" for none
  std::string pm_name, pm_email;
  bool no_html = false;
  int64_t give_up_hours = 48;
  std::string host, ips;
};

// The whole stored text of one report for `recipient` (an address or a mailbox name): the
// envelope when `outbox`, then header and body. `now` stamps it; the copy is dropped when the
// report would pass kMostReportChars.
std::string ComposeReport(const ReportFacts& f, std::string_view recipient, const rt::Stamp& now,
                          bool outbox);

// Stores a report for `recipient` in every place it resolves to; `send_now` flags the outbox
// copies for the next run.
void StoreReport(const ReportFacts& f, std::string_view recipient, bool send_now);

}  // namespace delivery
