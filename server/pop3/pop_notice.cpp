#include "server/pop3/pop_notice.h"

#include <atomic>
#include <cstdio>
#include <random>

#include "core/brand.h"
#include "core/lock.h"
#include "core/options.h"
#include "rt/date.h"
#include "rt/fixed.h"

namespace server {
namespace {

std::atomic<int64_t> g_notices{0};  // notices made by this process

int32_t RandomUpTo(int32_t most) {
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<int32_t>(1, most)(gen);
}

}  // namespace

std::string UnreadableNotice(std::string_view user, std::string_view file, std::string_view host,
                             std::string_view addresses, int32_t thread) {
  const rt::Stamp now = rt::Now();
  const int64_t counter = ++g_notices;
  int y, mo, d, h, mi, s, hs;
  rt::YmdFromDate(now.date, y, mo, d);
  rt::HmsFromTime(now.time, h, mi, s, hs);
  char id[128];
  std::snprintf(id, sizeof id, "<v%04d%02d%02dt%02d%02d%02d.%dc%d.%lldr%d@", y, mo, d, h, mi, s, hs,
                thread, static_cast<long long>(counter), RandomUpTo(1000000));
  const std::string date = rt::MailDate(now.date, now.time, rt::ZoneText());
  const std::string host_s(rt::Clip(host));
  const std::string addrs(rt::Clip(addresses));
  std::string pm_email, pm_name;
  {
    core::GlobalLock lock;
    pm_email = rt::Clip(core::GlobalOptions.PostMasterEmail.View());
    pm_name = rt::Clip(core::GlobalOptions.PostMasterName.View());
  }
  const std::string full(rt::Clip(core::GlobalBrand().INFO.FULLNAME.View()));
  std::string t;
  t += "Received: from Postmaster ([" + addrs + "])\r\n";
  t += "\tby " + host_s + " [" + addrs + "]\r\n";
  t += "\t(running " + full + ")\r\n";
  t += "\twith SMTP id <sender:" + pm_email + ">\r\n";
  t += "\tfor <unknown>; " + date + "\r\n";
  t += "Message-ID: " + std::string(id) + host_s + ">\r\n";
  t += "Date: " + date + "\r\n";
  t += "To: unknown\r\n";
  t += "From: " + pm_name + "<" + pm_email + ">\r\n";
  t += "Subject: Email Reading Error (Email may have contained a virus): Cannot open file.\r\n";
  t += "Warning: File could not be opened. Possible contains virus\r\n";
  t += "\r\n";
  t += "Could not open this file. Either the email has been deleted or it contained a virus.\r\n";
  t += "MailBox: " + std::string(user) + "\r\n";
  t += "FileName: " + std::string(file) + "\r\n";
  t += "\r\n";
  return t;
}

}  // namespace server
