// Whether a caller may use the POP3 server, by its IPv4 address.
#pragma once

#include <cstdint>
#include <string_view>

namespace server {

// POP3 rule kinds.
enum : int32_t { kPOPAllowed = 0, kPOPBlocked = 1 };

// 0 when the dotted address may connect, otherwise its kind. The last row of qIpRulesPOP whose
// range holds the address decides; no row gives the option IPRulesPOPDefault. A refusal is
// written to the POP3 server log ("Warning: Address [a.b.c.d] (n) disallowed."). Takes the
// global lock.
int32_t CheckPOPAddress(std::string_view address);

}  // namespace server
