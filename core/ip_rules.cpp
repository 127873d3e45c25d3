#include "core/ip_rules.h"

#include <arpa/inet.h>

#include "rt/fixed.h"
#include "sysevent/sysevent.h"

namespace core {

uint32_t SwapIPByteOrder(uint32_t a) {
  return (a >> 24) | ((a >> 8) & 0x0000FF00u) | ((a << 8) & 0x00FF0000u) | (a << 24);
}

int32_t IPRuleKindFromText(std::string_view text, int32_t list) {
  const std::string t = rt::Lower(rt::Trim(text));
  if (list == kRulesSMTP) {
    if (t == "auto blocked" || t == "auto block" || t == "auto") return 3;
    if (t == "blocked") return 2;
    if (t == "yes" || t == "allow relaying") return 0;
    return 1;  // "incoming only", "incoming", "no" and anything else
  }
  if (list == kRulesPOP) {
    if (t == "yes" || t == "allowed") return 0;
    return 1;  // "no", "blocked" and anything else
  }
  return 0;
}

std::string IPRuleKindText(int32_t kind, int32_t list) {
  if (list == kRulesSMTP) {
    switch (kind) {
      case 3:
        return "Auto Blocked";
      case 2:
        return "Blocked";
      case 1:
        return "Incoming Only";
      case 0:
        return "Allow Relaying";
      default:
        break;
    }
  } else if (list == kRulesPOP) {
    if (kind == 0) return "Allowed";
    if (kind == 1) return "Blocked";
  }
  return "Unknown";
}

std::optional<uint32_t> ParseRuleAddress(std::string_view text) {
  const std::string t(rt::Trim(text));
  // inet_pton takes exactly four decimal octets (no octal, hex or short forms).
  in_addr a{};
  if (t.empty() || t.size() > 15 || ::inet_pton(AF_INET, t.c_str(), &a) != 1) return std::nullopt;
  return ntohl(a.s_addr);
}

void PlayErrorSound() {
  sysevent::Sound("Error.wav", "", 0);
}

}  // namespace core
