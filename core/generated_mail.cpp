#include "core/generated_mail.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <random>

#include "core/brand.h"
#include "core/disk_reserve.h"
#include "core/email_common.h"
#include "core/lock.h"
#include "core/mail_store_log.h"
#include "net/options.h"
#include "rt/fixed.h"
#include "rt/mutex.h"
#include "rt/thread.h"

namespace core {
namespace {

rt::Mutex g_source_mutex{rt::LockRank::kLeaf, "the generated mail's source"};
GeneratedMailSource g_source;

GeneratedMailSource Source() {
  rt::MutexGuard l(g_source_mutex);
  return g_source;
}

std::string BuildHTMLHead() {
  const std::string body =
      "color: #000000; background: #FAFBFC; font-family: Arial, Helvetica, sans-serif; "
      "font-size: 9pt; font-style: normal; font-weight: normal";
  const auto original = [](const char* color, const char* weight) {
    return std::string("color: ") + color +
           "; background: #FAFBFC; font-family: Verdana, Tahoma, Arial, Helvetica, sans-serif; "
           "font-size: 8pt; font-style: normal; font-weight: " +
           weight;
  };
  const std::pair<std::string, std::string> rules[] = {
      {"a:link",
       "color: #003399; font-family: Arial, Helvetica, sans-serif; text-decoration: none "},
      {"a:visited", "color: #003399; text-decoration: none "},
      {"a:hover", "color: #538bed; text-decoration: underline "},
      {"a:active", "color: #7fa3ff; text-decoration: underline "},
      {"body", body},
      {"td", body},
      {"h1",
       "color: #B6B6B6; background: #FAFBFC; font-family: Tahoma, Arial, Helvetica, sans-serif; "
       "font-size: 15pt; font-style: normal; font-weight: bold"},
      {"h2",
       "color: #8A98A8; background: #FAFBFC; font-family: Tahoma, Arial, Helvetica, sans-serif; "
       "font-size: 13pt; font-style: oblique; font-weight: bold"},
      {"hr", "color: #CB7A01; width: 200; text-align: left; height=1"},
      {".MainStyle", body},
      {".OriginalStyle", original("#000000", "normal")},
      {".OriginalHeadingStyle", original("#CB7A01", "bold")},
      {".ErrorStyle", original("#DD0000", "normal")},
      {".ErrorHeadingStyle", original("#DD0000", "bold")},
      {".FooterStyle", original("#808080", "normal")},
  };
  std::string h;
  h += "<head>\r\n";
  h += std::string("<title>") + kProductName + " (SMTP and POP3 Mail Server)</title>\r\n";
  h += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\r\n";
  h += "<style type=\"text/css\">\r\n";
  for (const auto& [selector, declarations] : rules) {
    std::string s = selector;
    s.resize(std::max<size_t>(s.size(), selector[0] == '.' ? 23 : 11), ' ');
    h += s + "{" + declarations + "}\r\n";
  }
  h += "</style>\r\n";
  h += "</HEAD>\r\n";
  return h;
}

}  // namespace

void SetGeneratedMailSource(GeneratedMailSource source) {
  rt::MutexGuard l(g_source_mutex);
  g_source = std::move(source);
}

std::string GeneratedHostName() {
  const GeneratedMailSource s = Source();
  const std::string name = s.host_name ? s.host_name() : net::NetGetHostName();
  return std::string(rt::Clip(name));
}

std::string GeneratedIPList() {
  const GeneratedMailSource s = Source();
  const std::string list = s.ip_list ? s.ip_list() : net::NetGetHostIPList();
  return std::string(rt::Clip(list));
}

int32_t GeneratedRandom(int32_t lo, int32_t hi) {
  const GeneratedMailSource s = Source();
  if (s.random) return s.random(lo, hi);
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(lo, hi)(gen);
}

const std::string& TRQ_HTMLHead() {
  static const std::string head = BuildHTMLHead();
  return head;
}

std::string GeneratedIdStamp(const rt::Stamp& at, int32_t number) {
  int y, mo, d, h, mi, s, hs;
  rt::YmdFromDate(at.date, y, mo, d);
  rt::HmsFromTime(at.time, h, mi, s, hs);
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04d%02d%02dt%d%02d%02d.%dc%d.%dr%d", y, mo, d, h, mi, s, hs,
                int(rt::Current()), int(number), int(GeneratedRandom(1, 1000000)));
  return buf;
}

std::string GeneratedMessageId(std::string_view prefix, const rt::Stamp& at, int32_t number,
                               std::string_view host) {
  return "<" + std::string(prefix) + GeneratedIdStamp(at, number) + "@" + std::string(host) + ">";
}

std::string GeneratedReceived(std::string_view origin, std::string_view ips, std::string_view host,
                              std::string_view id_sender, std::string_view rcpt,
                              std::string_view date) {
  std::string full;
  {
    GlobalLock lock;
    full = std::string(rt::Clip(GlobalBrand().INFO.FULLNAME.View()));
  }
  std::string t = "Received: from ";
  t.append(origin).append(" ([").append(ips).append("])");
  t.append(" by ").append(host).append(" ([").append(ips).append("] running ");
  t.append(full).append(") with SMTP");
  t.append(" id <sender:").append(id_sender).append(">");
  t.append(" for <").append(rcpt).append(">; ").append(date);
  return t;
}

std::vector<FindQueueType> GeneratedPlaces(std::string_view address) {
  rt::Queue<FindQueueType> result;
  rt::Queue<AutoResponseQueueType> responses;
  int32_t reject = 0, type = 0, done = 0;
  GlobalEmailCommon().FindMailBoxesQueue(address, 1, 0, result, reject, type, done, responses);
  return {result.Rows().begin(), result.Rows().end()};
}

std::string GeneratedRecipient(const FindQueueType& place) {
  return std::string(place.ExternalAddress.View().empty() ? place.MailBox.View()
                                                          : place.ExternalAddress.View());
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool GeneratedRoom(size_t copies, size_t bytes, std::string_view what, uint8_t action,
                   RoomClaim& room) {
  if (RoomForCopies(int64_t(copies), int64_t(bytes), ProgramDiskReserve(), &room)) return true;
  MailStoreLog(action, "Warning. " + std::string(what) + " not written: its " +
                           std::to_string(copies) + " copies would take " + kBelowReserveText);
  return false;
}

}  // namespace core
