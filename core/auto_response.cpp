#include "core/auto_response.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/email_common.h"
#include "core/generated_mail.h"
#include "rt/clock.h"
#include "rt/fixed.h"
#include "rt/mutex.h"

namespace core {
namespace {

constexpr int64_t kDayMs = 24 * 3600 * 1000;
// Answers remembered at most; past it, old ones are forgotten first and, when all are younger
// than a day, no one new is answered (refusing is the safe side of a loop).
constexpr size_t kMostRemembered = 100000;
// A Reply-To that reaches nobody, for a mailbox whose answer names no sender.
constexpr std::string_view kDummyReplyTo = "no-reply@autoresponse.invalid";

rt::Mutex g_mutex{rt::LockRank::kLeaf, "the auto-responses sent"};
std::map<std::string, int64_t> g_answered;  // mailbox + "\n" + sender -> when (Unix ms)
std::atomic<int32_t> g_counter{0};

std::string Lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The address without blanks and angle brackets.
std::string_view BareAddress(std::string_view to) {
  to = Trim(to);
  if (to.size() >= 2 && to.front() == '<' && to.back() == '>')
    to = Trim(to.substr(1, to.size() - 2));
  return to;
}

// Addresses that stand for a service, not a person: they never get an answer.
bool IsServiceAddress(std::string_view address) {
  const std::string local = Lower(address.substr(0, address.rfind('@')));
  return local == "mailer-daemon" || local == "postmaster";
}

std::string AnsweredKey(std::string_view mailbox, std::string_view sender) {
  return Lower(rt::Clip(mailbox)) + "\n" + Lower(sender);
}

// A mark this far after `now` was made by a thread that read the clock a moment later than
// the caller (each reads it before the lock, whose order is not the clock's); one further
// ahead is left from before the wall clock was set back, and answers again.
constexpr int64_t kMarkAheadMs = 60 * 1000;

// Under g_mutex: an answer of `it` given within the day before `now`.
bool GivenToday(std::map<std::string, int64_t>::const_iterator it, int64_t now) {
  return it != g_answered.end() && now - it->second < kDayMs && it->second - now <= kMarkAheadMs;
}

// Records an answer from `mailbox` to `sender` now, unless one was given within a day. The
// look and the mark are one hold of the lock: two threads answering one sender give one answer.
bool TakeDailyTurn(std::string_view mailbox, std::string_view sender) {
  const int64_t now = rt::GetClock().UnixMs();
  const std::string key = AnsweredKey(mailbox, sender);
  rt::MutexGuard l(g_mutex);
  auto it = g_answered.find(key);
  if (GivenToday(it, now)) return false;
  if (it == g_answered.end() && g_answered.size() >= kMostRemembered) {
    std::erase_if(g_answered, [now](const auto& e) { return now - e.second >= kDayMs; });
    if (g_answered.size() >= kMostRemembered) return false;
  }
  g_answered[key] = now;
  return true;
}

}  // namespace

bool IsAutomaticOrListMessage(std::string_view header) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find('\n', pos);
    if (end == std::string_view::npos) end = header.size();
    std::string_view line = header.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) break;  // the end of the header
    if (line.front() == ' ' || line.front() == '\t') continue;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = Lower(Trim(line.substr(0, colon)));
    const std::string value = Lower(Trim(line.substr(colon + 1)));
    if (name == "auto-submitted" && value.substr(0, value.find_first_of(" ;(")) != "no")
      return true;
    if (name == "precedence" && (value == "bulk" || value == "list" || value == "junk"))
      return true;
    if (name.starts_with("list-")) return true;
  }
  return false;
}

bool AnsweredToday(std::string_view mailbox, std::string_view to) {
  const int64_t now = rt::GetClock().UnixMs();
  const std::string key = AnsweredKey(mailbox, BareAddress(to));
  rt::MutexGuard l(g_mutex);
  return GivenToday(g_answered.find(key), now);
}

void ResetAutoResponseMemory() {
  rt::MutexGuard l(g_mutex);
  g_answered.clear();
}

void SendAutoResponse(std::string_view to, std::string_view from_text,
                      std::string_view /*envelope_sender*/, std::string_view subject,
                      std::string_view text, uint8_t action, std::string_view mailbox,
                      std::string_view header) {
  const std::string_view address = BareAddress(to);
  // A null or blank sender gets nothing; nor does an address that would add envelope lines.
  if (address.empty() || HasLineBreak(to)) return;
  if (IsServiceAddress(address) || IsAutomaticOrListMessage(header)) return;
  const std::string me = Lower(rt::Clip(mailbox));

  std::vector<FindQueueType> rows;
  for (const FindQueueType& row : GeneratedPlaces(address))
    if (Lower(row.MailBox.View()) != me) rows.push_back(row);  // never answer itself
  if (rows.empty() || !TakeDailyTurn(mailbox, address)) return;

  std::string from(rt::Clip(from_text));
  if (from.empty()) from = "AutoResponse\r\nReply-To: <" + std::string(kDummyReplyTo) + ">";
  RoomClaim room;  // held while the copies are written
  if (!GeneratedRoom(rows.size(), 2048 + to.size() + from.size() + subject.size() + text.size(),
                     "An auto-response", action, room))
    return;
  const std::string host = GeneratedHostName();
  const std::string ips = GeneratedIPList();
  for (const FindQueueType& row : rows) {
    const int32_t number = ++g_counter;
    const std::string rcpt = GeneratedRecipient(row);
    const rt::Stamp now = rt::Now();
    const std::string date = rt::MailDate(now.date, now.time, rt::ZoneText());
    std::string t;
    t.reserve(1024 + text.size());
    t += "MAIL FROM: <>\r\n";
    t += "RCPT TO: <" + rcpt + ">\r\n";
    t += "DATA\r\n";
    t += GeneratedReceived("AutoResponse", ips, host, "AutoResponse", rcpt, date) + "\r\n";
    t += "Message-ID: " + GeneratedMessageId("auto", now, number, host) + "\r\n";
    t += "Date: " + date + "\r\n";
    t += "To: " + rcpt + "<" + rcpt + ">\r\n";
    t += "From: " + from + "\r\n";
    t += "Subject: " + std::string(rt::Clip(subject)) + "\r\n";
    t += "Auto-Submitted: auto-replied\r\n";
    t += "MIME-Version: 1.0\r\n";
    t += "Content-Type: text/plain; format=flowed\r\n";
    t += "\r\n";
    t += std::string(rt::Clip(text)) + "\r\n";
    GlobalEmailCommon().SaveMessage(row.MailBox.View(), t, 1, 0, "", action);
  }
}

}  // namespace core
