// IP-rule helpers shared by the servers, the settings loader and the configuration windows:
// address byte order, rule kinds and their texts, and strict parsing of rule addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// Lists of IP rules.
enum : int32_t { kRulesSMTP = 0, kRulesPOP = 1 };

// Orders of the SMTP rules (field numbers, negative descending): as the file stores them (kind,
// start, end), and as the server evaluates them (start, wider ranges first, kind).
inline const std::vector<int> kSMTPRulesStoredOrder{3, 1, 2};
inline const std::vector<int> kSMTPRulesEvaluationOrder{1, -2, 3};

// The four bytes of an address in reverse order (applied twice gives the input back).
uint32_t SwapIPByteOrder(uint32_t address);

// The rule kind a text names (blanks around it and case ignored). An unknown text gives the
// restrictive kind 1 (incoming only, or blocked for POP3); a list other than 0 or 1 gives 0.
int32_t IPRuleKindFromText(std::string_view text, int32_t list);
// The text of a kind; "Unknown" for a kind the list does not have.
std::string IPRuleKindText(int32_t kind, int32_t list);

// A dotted address as a number in dotted order (a.b.c.d is a*2^24 + b*2^16 + c*2^8 + d).
// Only four decimal octets are accepted: "10.0.0.2x", "1.2.3", "010.1" and "" give nothing, so
// a typo can never widen a rule to 255.255.255.255.
std::optional<uint32_t> ParseRuleAddress(std::string_view text);

// The exclamation beep and "Error.wav", started without waiting; nothing is reported.
void PlayErrorSound();

}  // namespace core
