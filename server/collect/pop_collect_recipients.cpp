#include "server/collect/pop_collect_recipients.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "core/email_common.h"
#include "core/recipients.h"
#include "mailclient/address_list.h"
#include "mailclient/header_field.h"
#include "rt/fixed.h"

namespace server {
namespace {

// Addresses taken from one header value: a header is written by strangers.
constexpr int32_t kMaxAddressesPerValue = 500;
// Received headers looked at, newest first past this many are not read.
constexpr size_t kMaxReceived = 200;

bool WordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

bool In(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}

std::atomic<uint64_t> g_received_looked{0};

}  // namespace

std::string HeaderBlock(std::string_view message) {
  const size_t end = message.find("\r\n\r\n");
  if (end != std::string_view::npos) return std::string(message.substr(0, end + 4));
  std::string block(message);
  if (block.size() >= 2 && block.compare(block.size() - 2, 2, "\r\n") == 0)
    block += "\r\n";
  else
    block += "\r\n\r\n";
  return block;
}

std::string ReceivedForAddress(std::string_view v) {
  // "for" as a word of its own ("from mail.forum.example" is no "for"), followed by a blank or
  // "<"; a "for" whose address has no "@" gives way to a later one. A candidate begins at the
  // first byte past its "for" that is none of kLead and ends at the next of kStop; from one "for"
  // to the next its begin, its end and the next "@" only move forward, so each is a cursor that
  // looks at every byte once, however many candidates overlap ("for<for<for<...").
  constexpr std::string_view kLead = " <\t\r\n;\"";
  constexpr std::string_view kStop = " >\t\r\n;\"";
  size_t p = 0, e = 0, at = 0;
  uint64_t looked = 0;
  std::string found;
  for (size_t i = 0; i + 4 <= v.size(); ++i) {
    ++looked;
    if (!rt::EqualNoCase(v.substr(i, 3), "for")) continue;
    if (i > 0 && WordChar(v[i - 1])) continue;
    if (!In(v[i + 3], " \t\r\n<")) continue;
    for (p = std::max(p, i + 3); p < v.size() && In(v[p], kLead); ++p) ++looked;
    for (e = std::max(e, p); e < v.size() && !In(v[e], kStop); ++e) ++looked;
    for (at = std::max(at, p); at < v.size() && v[at] != '@'; ++at) ++looked;
    if (at < e) {
      found = std::string(v.substr(p, e - p));
      break;
    }
  }
  g_received_looked.fetch_add(looked, std::memory_order_relaxed);
  return found;
}

uint64_t ReceivedForBytesLooked() {
  return g_received_looked.load(std::memory_order_relaxed);
}

std::string FindRecipientsInHeaders(std::string_view message, std::string_view toList,
                                    std::string_view ccList, const CollectRules& rules,
                                    int32_t& reject, int32_t& type, int32_t& done,
                                    rt::Queue<core::FindQueueType>& result,
                                    rt::Queue<core::AutoResponseQueueType>& responses, bool* cut) {
  reject = done = 0;
  type = core::TRQ_TypeRemote;
  result.Free();
  responses.Free();
  if (cut) *cut = false;
  core::EmailCommon& common = core::GlobalEmailCommon();
  // The header up to its end, or to the last whole line within the bound.
  std::string_view head = message.substr(0, std::min(message.size(), kMaxHeaderRead + 4));
  if (const size_t end = head.find("\r\n\r\n"); end != std::string_view::npos) {
    head = head.substr(0, end + 4);
  } else if (message.size() > kMaxHeaderRead) {
    const size_t last = head.substr(0, kMaxHeaderRead).rfind("\r\n");
    head = head.substr(0, last == std::string_view::npos ? 0 : last + 2);
    if (cut) *cut = true;
  }
  const std::string block = HeaderBlock(head);
  std::string tried;
  auto open = [&] { return result.Records() == 0 && reject == 0 && done == 0; };
  auto resolve = [&](std::string_view address, int32_t onlyLocal) {
    tried = std::string(address);
    common.FindMailBoxesQueue(address, core::TRQ_DontUsePostMaster, onlyLocal, result, reject, type,
                              done, responses);
  };
  // Every address of the lists, each list up to its first missing or blank entry; of a list
  // past the bound, the whole entries within it. One resolution for them all, whose cost is
  // linear in the addresses.
  auto each = [&](std::initializer_list<std::string_view> lists) {
    std::vector<std::string> addresses;
    for (std::string_view list : lists) {
      const bool over = list.size() > kMaxHeaderRead;
      if (over) {
        list = list.substr(0, kMaxHeaderRead);
        if (cut) *cut = true;
      }
      std::vector<mailclient::AddressParts> entries =
          mailclient::SplitAddressEntries(list, size_t(kMaxAddressesPerValue) + (over ? 1 : 0));
      if (over && !entries.empty()) entries.pop_back();  // it may have been cut
      for (mailclient::AddressParts& e : entries) {
        if (e.kind != mailclient::AddressEntry::Found || e.address.empty()) break;
        addresses.push_back(std::move(e.address));
      }
    }
    if (addresses.empty()) return;
    tried = addresses.back();
    core::FindMailBoxesForList(addresses, core::TRQ_DontUsePostMaster,
                               core::TRQ_LocalOrSpecificRemote, result, reject, type, done,
                               responses);
  };
  auto delivered_to = [&] {
    if (rules.ignoreDeliveredTo) return;
    std::string value = mailclient::GetHeaderField(block, "Delivered-To:", 1);
    if (rules.tryUseSecondDeliveredTo) {
      std::string second = mailclient::GetHeaderField(block, "Delivered-To:", 2);
      if (!rt::Trim(second).empty()) value = std::move(second);
    }
    each({value});
  };

  if (rules.noRules && !rt::Trim(rules.noRulesSendTo).empty())
    resolve(rt::Trim(rules.noRulesSendTo), core::TRQ_LocalOrRemote);
  if (open() && rules.firstUseDeliveredTo) delivered_to();
  if (open()) {
    // The oldest hop (the last header) names the envelope recipient most reliably.
    const std::vector<std::string> received = mailclient::GetHeaderFields(block, "Received:");
    const size_t count = received.size();
    for (size_t n = count; n >= 1 && n + kMaxReceived > count && open(); --n) {
      const std::string address = ReceivedForAddress(received[n - 1]);
      if (!address.empty()) resolve(address, core::TRQ_LocalOrSpecificRemote);
    }
  }
  for (std::string_view name : {"X-Recipient:", "X-Rcpt-To:", "X-Original-To:"})
    if (open()) each({mailclient::GetHeaderField(block, name, 1)});
  if (open()) delivered_to();
  if (open()) each({toList, ccList});
  if (open()) {
    resolve("postmaster", core::TRQ_LocalOrSpecificRemote);
    tried.clear();
  }
  if (open()) tried.clear();
  return tried;
}

}  // namespace server
