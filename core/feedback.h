// The feedback report: a short XML text about the running server, sent to an SMTP client that
// asks with the administrative request line, or stored as the body of a feedback message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace core {

// The report's sources outside the global lists and records.
struct FeedbackSources {
  std::string host_name;
  std::string ip_list;  // IPv4 addresses, dotted, separated by one blank
  int32_t guid1 = 0;    // the machine identity's two numbers and the run number of the
  int32_t guid2 = 0;    // networking core
  int32_t runid = 0;
  // Counts read under the lock with the rest.
  std::function<int64_t()> outbox_count;  // messages in the outbox list (default: its
                                          // E_CountRecords)
  std::function<int64_t()> total_emails;  // records of the Emails table (default: of this
                                          // thread's table)
};

// This machine's host name and its IPv4 addresses (without loopback), read without any name
// look-up. Call it before taking the lock.
void ReadHostIdentity(std::string& host_name, std::string& ip_list);

// The sources of this machine: host name and addresses (ReadHostIdentity) and the networking
// core's machine identity and run number. Call it before taking the lock.
FeedbackSources LocalFeedbackSources();

// The SMTP form of the report, framed by "214-HELP Admin:" and "214 END".
constexpr int32_t kFeedbackSMTPForm = 214;
constexpr size_t kFeedbackMax = 10000;  // characters of the report, framing included

// Builds the report (at most kFeedbackMax characters, cut at whole lines before the closing
// "214 END") under the lock; `subject` gets the report
// subject cut to `subject_size` characters. `form` kFeedbackSMTPForm gives the SMTP form, any
// other value the plain one.
std::string BuildFeedbackReport(size_t subject_size, std::string& subject, int32_t form,
                                const FeedbackSources& sources);

}  // namespace core
