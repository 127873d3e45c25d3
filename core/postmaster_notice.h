// Postmaster notices: the server's report of a problem to its postmaster, a multipart message
// (plain text and HTML) stored in every place "postmaster" resolves to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// The fixed boundary of the notices' two parts.
inline constexpr std::string_view kPostmasterBoundary = "----=_NextPart_000_0012_01C3A6FD.47F856A0";

// Stores one notice per place "postmaster" resolves to, with the null sender and
// "Auto-Submitted: auto-generated". Without a postmaster alias or mailbox the first mailbox is
// made the postmaster (and told so), as for mail to an unknown local name; without any mailbox
// the notice goes to the options' postmaster address when that has a domain. `html_head` goes
// before "<body>" (usually TRQ_HTMLHead()); neither body is encoded. `action` goes to
// SaveMessage. Any thread; takes the global lock briefly to read the options.
// Returns where the notice was stored ("mailbox alice", "<pm@example.org> through the outbox",
// joined by ", "); "" when nowhere.
std::string SendPostmasterMessage(std::string_view subject, std::string_view plain,
                                  std::string_view html_body, std::string_view html_head,
                                  uint8_t action);

}  // namespace core
