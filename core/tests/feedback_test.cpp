#include "core/feedback.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "core/brand.h"
#include "core/config_records.h"
#include "core/date_text.h"
#include "core/globals.h"
#include "core/outbox.h"
#include "rt/clock.h"
#include "rt/date.h"

namespace {

std::string Fixture(const std::string& name) {
  std::ifstream f(std::string(MS_SOURCE_DIR) + "/core/tests/data/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

class Feedback : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_->SetUnixMs(rt::UnixMsFromLocal(rt::DateFromYmd(2026, 1, 4), rt::TimeFromHms(12, 0, 0)));
    core::GlobalInfo = {};
    core::GlobalStats = {};
    core::GlobalOptions = {};
    core::qDomains.Free();
    core::qAliases.Free();
    core::qMailBoxes.Free();
    core::qMailBoxes.rec = {};
    core::qMailBoxes.rec.MAILBOXNAME = core::ES_SYSTEM_OUTBOX;
    core::qMailBoxes.Add();
    core::xmlOutboxEmails.Reset();
  }
  rt::ScopedManualClock clock_;
};

// A server that has never stored anything: only the system outbox, the record defaults.
TEST_F(Feedback, EmptyServerPlainForm) {
  std::string subject = "unchanged";
  const std::string report = core::BuildFeedbackReport(80, subject, 0, {});
  EXPECT_EQ(report, Fixture("feedback_empty_plain.txt"));
  EXPECT_EQ(subject, "Tarnbeck Devev Udizev v3.00 System Feedback");
}

// Every counter distinct, so that a source read into the wrong element shows; texts with "&"
// and "<" stay unescaped; the SMTP form frames every line.
TEST_F(Feedback, BusyServerSMTPForm) {
  core::GlobalStats = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  core::GlobalInfo.LAST = rt::DateFromYmd(2025, 2, 9);
  core::GlobalOptions.ConnectionType = 1;
  core::GlobalOptions.SendType = 2;
  core::GlobalOptions.CollectType = 1;
  for (const char* d : {"a.example", "b.example"}) {
    core::qDomains.rec.DOMAIN = d;
    core::qDomains.Add();
  }
  core::qAliases.Add();
  core::qMailBoxes.Add();
  core::qMailBoxes.Add();
  core::FeedbackSources src;
  src.host_name = "mail&<host";
  src.ip_list = "10.0.0.1 192.168.1.2";
  src.guid1 = 11;
  src.guid2 = -22;
  src.runid = 3;
  src.outbox_count = [] { return int64_t(17); };
  src.total_emails = [] { return int64_t(4000000000); };
  std::string subject;
  const std::string report = core::BuildFeedbackReport(4, subject, core::kFeedbackSMTPForm, src);
  EXPECT_EQ(report, Fixture("feedback_busy_smtp.txt"));
  EXPECT_EQ(subject, "Tarn");
}

// Oversized sources: the address list is cut to whole addresses within 255 characters, and a
// report over the limit loses whole lines before its frame's end, never "214 END".
TEST_F(Feedback, BoundsKeepTheFrame) {
  core::FeedbackSources src;
  for (int i = 0; i < 40; ++i)
    src.ip_list += (i ? " 10.0.0." : "10.0.0.") + std::to_string(100 + i);
  for (const int32_t form : {core::kFeedbackSMTPForm, 0}) {
    SCOPED_TRACE(form);
    std::string subject;
    const std::string report = core::BuildFeedbackReport(4, subject, form, src);
    const size_t ip = report.find("<ip>"), ip_end = report.find("</ip>");
    ASSERT_NE(ip_end, std::string::npos);
    const std::string list = report.substr(ip + 4, ip_end - ip - 4);
    EXPECT_TRUE(list.ends_with(" 10.0.0.122")) << list;  // 23 whole addresses: 252 characters
    EXPECT_TRUE(report.ends_with(form ? "214-</info>\r\n214 END\r\n" : "</info>\r\n"));
  }
  src.host_name = std::string(9500, 'h');  // fits alone, but not with the lines after it
  std::string subject;
  const std::string report = core::BuildFeedbackReport(4, subject, core::kFeedbackSMTPForm, src);
  EXPECT_LE(report.size(), core::kFeedbackMax);
  EXPECT_NE(report.find("<hostname>hhh"), std::string::npos);
  EXPECT_EQ(report.find("</info>"), std::string::npos);  // cut
  EXPECT_TRUE(report.ends_with("\r\n214 END\r\n"));
  for (size_t at = 0; at < report.size();) {
    const size_t eol = report.find("\r\n", at);
    ASSERT_NE(eol, std::string::npos);
    const std::string l = report.substr(at, eol - at);
    EXPECT_TRUE(l.starts_with("214-") || l == "214 END") << l.substr(0, 40);
    at = eol + 2;
  }
}

TEST(DateText, Forms) {
  EXPECT_EQ(core::DayMonthYearText(rt::kDay1900), "1 Jan 1900");
  EXPECT_EQ(core::DayMonthYearText(rt::DateFromYmd(2026, 12, 31)), "31 Dec 2026");
  EXPECT_EQ(core::DayNameText(rt::kDay1900), "Mon");
}

// Without a given count the outbox size is the number of rows of the outbox list (not the
// counter of the " outbox" mailbox row).
TEST_F(Feedback, OutboxCountFromTheOutboxList) {
  core::qMailBoxes.At(1).MESSAGECOUNT = 5;
  for (int i = 1; i <= 2; ++i) {
    core::qOutboxEmails.rec = {};
    core::qOutboxEmails.rec.EMAILID = i;
    core::qOutboxEmails.Add();
  }
  std::string subject;
  const std::string report = core::BuildFeedbackReport(80, subject, 0, {});
  EXPECT_NE(report.find("\r\n<outboxsize>2</outboxsize>\r\n"), std::string::npos);
}

TEST(FeedbackHost, IdentityWithoutLookups) {
  std::string host, ips;
  core::ReadHostIdentity(host, ips);
  EXPECT_FALSE(host.empty());
  EXPECT_EQ(ips.find("127."), std::string::npos);
  EXPECT_EQ(ips.find("  "), std::string::npos);
  const core::FeedbackSources src = core::LocalFeedbackSources();
  EXPECT_EQ(src.host_name, host);
  EXPECT_EQ(src.ip_list, ips);
}

}  // namespace
