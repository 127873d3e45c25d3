#include "core/feedback.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <unistd.h>

#include <climits>

#include "core/brand.h"
#include "core/date_text.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/outbox.h"
#include "core/stores.h"
#include "core/table_files.h"
#include "net/startup.h"
#include "net/text.h"
#include "rt/date.h"

namespace core {

void ReadHostIdentity(std::string& host_name, std::string& ip_list) {
  char host[HOST_NAME_MAX + 1] = {};
  host_name = ::gethostname(host, sizeof host - 1) == 0 ? host : "";
  ip_list.clear();
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN] = {};
    if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
    if (!ip_list.empty()) ip_list += ' ';
    ip_list += text;
  }
  ::freeifaddrs(list);
  ip_list = net::CutAddressList(ip_list);
}

FeedbackSources LocalFeedbackSources() {
  FeedbackSources src;
  ReadHostIdentity(src.host_name, src.ip_list);
  const net::NetIdentity& id = net::NetMachineIdentity();
  src.guid1 = id.GUID1;
  src.guid2 = id.GUID2;
  src.runid = id.RUNID;
  return src;
}

namespace {

int64_t OutboxCount(const FeedbackSources& src) {
  return src.outbox_count ? src.outbox_count() : xmlOutboxEmails.E_CountRecords();
}

// The Emails records: from the given source, else from this thread's table (0 without one).
int64_t TotalEmails(const FeedbackSources& src) {
  if (src.total_emails) return src.total_emails();
  EmailsTable* t = ThreadEmails();
  const int64_t n = t ? t->Records() : 0;
  return n > 0 ? n : 0;
}

}  // namespace

std::string BuildFeedbackReport(size_t subject_size, std::string& subject, int32_t form,
                                const FeedbackSources& src) {
  const Brand& brand = GlobalBrand();
  const bool smtp = form == kFeedbackSMTPForm;
  const std::string prefix = smtp ? "214-" : "";
  const std::string_view end = smtp ? "214 END\r\n" : "";
  std::string out;
  // Whole lines only, and room kept for the closing line: a client reading the SMTP form waits
  // for "214 END".
  bool full = false;
  auto line = [&](const std::string& content) {
    full = full || out.size() + prefix.size() + content.size() + 2 + end.size() > kFeedbackMax;
    if (!full) out += prefix + content + "\r\n";
  };
  auto element = [&](const char* tag, const std::string& value) {
    line(std::string("<") + tag + ">" + value + "</" + tag + ">");
  };
  auto number = [&](const char* tag, int64_t value) { element(tag, std::to_string(value)); };

  {
    GlobalLock g;
    if (smtp) out += "214-HELP Admin:\r\n";
    line("<?xml version=\"1.0\"?>");
    line("<info>");
    line("<type>Feedback Report</type>");
    line("<description>" + brand.INFO.FULLNAME.Str() + " </description>");
    element("lf", DayMonthYearText(GlobalInfo.LAST));
    number("popemails", GlobalStats.POPEMAILS);
    number("smtpemails", GlobalStats.SMTPEMAILS);
    number("mpcw", GlobalStats.MAXPOPCONSWEEK);
    number("mscw", GlobalStats.MAXSMTPCONSWEEK);
    element("t", DayMonthYearText(rt::Today()));
    element("hostname", src.host_name);
    element("ip", net::CutAddressList(src.ip_list));
    number("d", int64_t(qDomains.Records()));
    number("m", int64_t(qMailBoxes.Records()));
    number("a", int64_t(qAliases.Records()));
    number("outboxsize", OutboxCount(src));
    number("totalemails", TotalEmails(src));
    number("contype", GlobalOptions.ConnectionType);
    number("sendtype", GlobalOptions.SendType);
    number("collecttype", GlobalOptions.CollectType);
    number("dialupcount", GlobalStats.DIALUPS);
    number("totsmtpcons", GlobalStats.SMTPSERVERCONS);
    number("maxsmtpcons", GlobalStats.MAXSMTPCONS);
    number("totpopcons", GlobalStats.POPSERVERCONS);
    number("maxpopcons", GlobalStats.MAXPOPCONS);
    number("runs", GlobalStats.RUNS);
    element("product", brand.INFO.APPNAME.Str());
    element("version", brand.INFO.VERSION.Str());
    element("codeversion", "3.00");
    number("build", brand.INFO.BUILDNUMBER);
    number("guid1", src.guid1);
    number("guid2", src.guid2);
    number("runid", src.runid);
    line("</info>");
    out += end;
    subject = brand.SECURITY.ESREPORTSUBJECT.Str().substr(0, subject_size);
  }
  return out;
}

}  // namespace core
