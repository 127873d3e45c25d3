// The administrative lines of the SMTP port: "ADMIN <password> <WORD>" from an allowed address
// restarts, stops, hides or wakes the server; the usage-report line returns the feedback
// report. Both are answered only to callers whose address PORTADMINALLOW lists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace server {

enum class AdminWord {
  GracefulRestart,
  ForceRestart,
  GracefulExit,
  ForceExit,
  ReReadXML,
  ReReadEML,
  BringToFront,
  Hide,
  Go,
  SendNow,
  CollectNow,
};

// What an administrative line came to.
struct AdminOutcome {
  std::string reply;              // without the final CR LF; may hold several lines
  std::optional<AdminWord> word;  // the accepted command
  bool wrongPassword = false;     // an "ADMIN " line from an allowed caller that matched nothing
};

// Whether `ip` is one of PORTADMINALLOW's entries: dotted addresses or "a.b.c.d-e.f.g.h"
// ranges, separated by blanks, commas or semicolons. A blank list or one without any address
// allows nobody.
bool AdminAddressAllowed(std::string_view allow, std::string_view ip);

// True when `line` (CR LF included) is the usage-report request line.
bool IsUsageRequest(std::string_view line);

// Handles one line whose first four characters are "ADMI", or the usage-report line (CR LF
// included), from caller `ip` with `badCount` counted commands. Takes the global lock while it
// reads the options; the REREADXML and REREADEML flags are set here, every other word is the
// host's to carry out.
AdminOutcome SMTPAdminLine(std::string_view line, std::string_view ip, int32_t badCount);

// The reply of an accepted word.
std::string_view AdminReply(AdminWord word);

}  // namespace server
