// Pieces shared by the messages the server writes itself (auto-responses, postmaster notices,
// delivery reports): the HTML head, the identifier and Received line, the host facts and the
// random numbers they carry.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/disk_reserve.h"
#include "core/find_types.h"

#include "rt/date.h"

namespace core {

// The local host's name, its address list ("a.b.c.d e.f.g.h") and a random number from lo to hi;
// the network and the process's generator unless a test installs its own. Empty members keep the
// real source.
struct GeneratedMailSource {
  std::function<std::string()> host_name;
  std::function<std::string()> ip_list;
  std::function<int32_t(int32_t lo, int32_t hi)> random;
};
void SetGeneratedMailSource(GeneratedMailSource source);
std::string GeneratedHostName();
std::string GeneratedIPList();
int32_t GeneratedRandom(int32_t lo, int32_t hi);

// TRQ:HTMLHead: "<head>" to "</HEAD>", each line ended by CR LF.
const std::string& TRQ_HTMLHead();

// yyyymmdd "t" hhmmss (hour without leading zero) "." hundredths "c" thread "." number "r"
// random(1..1000000): what makes a generated identifier unique.
std::string GeneratedIdStamp(const rt::Stamp& at, int32_t number);
// "<" prefix + GeneratedIdStamp + "@" host ">".
std::string GeneratedMessageId(std::string_view prefix, const rt::Stamp& at, int32_t number,
                               std::string_view host);

// "Received: from <origin> ([ips]) by <host> ([ips] running <full name>) with SMTP id
// <sender:<id>> for <<rcpt>>; <date>" (no CR LF).
std::string GeneratedReceived(std::string_view origin, std::string_view ips, std::string_view host,
                              std::string_view id_sender, std::string_view rcpt,
                              std::string_view date);

// The places a generated message for `address` goes to: recipient resolution without the
// postmaster fallback, local or remote.
std::vector<FindQueueType> GeneratedPlaces(std::string_view address);
// Whether `copies` generated copies of up to `bytes` each fit above the data folder's reserve
// (core/disk_reserve.h), claiming their room in `room` while they are written; when not, `what`
// is logged as not written (MailStoreLog of `action`).
bool GeneratedRoom(size_t copies, size_t bytes, std::string_view what, uint8_t action,
                   RoomClaim& room);
// The address a copy for one place is written to: the external address of an outbox place,
// else the mailbox name.
std::string GeneratedRecipient(const FindQueueType& place);

// True when the text holds a CR, LF or NUL: such a value would add lines to an envelope or
// header it is written into.
bool HasLineBreak(std::string_view text);

// The text with "&", "<", ">" and '"' written as entities, for putting into an HTML body.
std::string HtmlEscape(std::string_view text);

}  // namespace core
