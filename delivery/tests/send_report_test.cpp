// The delay warnings and final reports as composed and stored, read back with Python's email
// package: their shape, texts and delivery-status fields.
#include "delivery/send_report.h"

#include <string>
#include <vector>

#include "core/generated_mail.h"
#include "core/tests/mail_store_fixture.h"
#include "core/tests/parsed_mail.h"

namespace {

using core_test::ParseMail;

class SendReport : public core_test::MailStoreTest {
 protected:
  void SetUp() override {
    MailStoreTest::SetUp();
    core::SetGeneratedMailSource({[] { return std::string("mx.local.test"); },
                                  [] { return std::string("127.0.0.1"); },
                                  [](int32_t, int32_t) { return 77; }});
    core::GlobalLock g;
    core::qDomains.rec.DOMAIN = "local.test";
    core::qDomains.Add();
  }
  void TearDown() override {
    core::SetGeneratedMailSource({});
    MailStoreTest::TearDown();
  }
  static delivery::ReportFacts Facts(delivery::ReportKind kind) {
    delivery::ReportFacts f;
    f.kind = kind;
    f.email_id = 17;
    f.sender = "alpha@local.test";
    f.recipients = "<x@remote.test>,<y@remote.test>";
    f.subject = "Plans <b>& \"more\"";
    f.size_kb = 3;
    f.date = rt::DateFromYmd(2026, 1, 1);
    f.time = rt::TimeFromHms(9, 30, 0);
    f.loaded = true;
    f.hours = 13;
    f.error = 451;
    f.error_text = "451 4.7.1 try again <later>";
    f.error_server = "mx1.remote.test";
    f.pm_name = "Post Master";
    f.pm_email = "pm@local.test";
    f.host = "mx.local.test";
    f.ips = "127.0.0.1";
    f.copy = "From: alpha@local.test\r\nSubject: Plans\r\n\r\nHello.\r\n";
    return f;
  }
  // Stores the report for alpha and returns Python's reading of it.
  nlohmann::json StoreAndParse(const delivery::ReportFacts& f, const std::string& to = "alpha") {
    const size_t before = core_test::FolderNames(Folder("alpha")).size();
    delivery::StoreReport(f, to, false);
    const std::vector<std::string> names = core_test::FolderNames(Folder("alpha"));
    EXPECT_EQ(names.size(), before + 1);
    if (names.empty()) return nullptr;
    last_file = Folder("alpha") + "/" + names.back();
    return ParseMail(last_file);
  }
  static std::vector<std::string> Types(const nlohmann::json& m) {
    std::vector<std::string> out;
    for (const auto& p : m["parts"]) out.push_back(p["type"]);
    return out;
  }
  std::string last_file;
};

// Each kind in its MIME form: subject, part tree, texts, the escaped HTML, the DSN fields.
TEST_F(SendReport, EveryKindParses) {
  using K = delivery::ReportKind;
  const struct {
    K kind;
    const char* subject;
    std::vector<std::string> types;
    const char* says;  // in the text (warnings) or the HTML (final reports)
  } cases[] = {
      {K::Warning1,
       "Email Sending Notice: Email still waiting to be sent",
       {"multipart/alternative", "text/plain", "text/html"},
       "The original email was received 13 hours ago and is still waiting to be sent."},
      {K::Warning2,
       "Email Sending Notice: Email still waiting to be sent",
       {"multipart/alternative", "text/plain", "text/html"},
       "keep trying to send the email until 48 hours have passed."},
      {K::FinalAfterTime,
       "Email Sending Error: An email could not be sent",
       {"multipart/report", "text/html", "message/delivery-status", "message/rfc822"},
       "The original email was received 13 hours ago and could not be sent.<br>"},
      {K::FinalError,
       "Email Sending Error: An Email could not be sent",
       {"multipart/report", "text/html", "message/delivery-status", "message/rfc822"},
       "<b>Your original email could not be delivered.</b><br>"},
  };
  for (const auto& c : cases) {
    const nlohmann::json m = StoreAndParse(Facts(c.kind));
    ASSERT_TRUE(m.is_object());
    EXPECT_TRUE(m["defects"].empty()) << m["defects"].dump();
    EXPECT_TRUE(m["envelope"].empty());                    // a local copy has no envelope
    EXPECT_EQ(core_test::Header(m, "Return-Path"), "<>");  // but it names the null sender
    EXPECT_EQ(core_test::Header(m, "Subject"), c.subject);
    EXPECT_EQ(core_test::Header(m, "From"), "Post Master <pm@local.test>");
    EXPECT_EQ(core_test::Header(m, "To"), "alpha");
    EXPECT_EQ(core_test::Header(m, "Auto-Submitted"), "auto-replied");
    EXPECT_TRUE(core_test::Header(m, "Message-ID").starts_with("<hed"));
    EXPECT_EQ(Types(m), c.types);
    const std::string all = m.dump();
    EXPECT_NE(all.find(c.says), std::string::npos) << c.says;
    // HTML gets the subject and error escaped; never the raw markup.
    EXPECT_NE(all.find("Plans &lt;b&gt;&amp; &quot;more&quot;"), std::string::npos);
    for (const auto& p : m["parts"]) {
      if (p["type"] == "text/html") {
        EXPECT_EQ(p["text"].dump().find("Plans <b>"), std::string::npos);
        // Addresses keep their brackets as parentheses.
        EXPECT_NE(p["text"].dump().find("<b>To</b>: (x@remote.test),(y@remote.test)<br>"),
                  std::string::npos);
      }
    }
    if (c.kind == K::FinalAfterTime || c.kind == K::FinalError) {
      const auto& fields = m["parts"][2]["fields"];
      ASSERT_EQ(fields.size(), 3u) << fields.dump();
      EXPECT_EQ(fields[0]["Reporting-MTA"], "dns; mx.local.test");
      EXPECT_EQ(fields[1]["Final-Recipient"], "rfc822; x@remote.test");
      EXPECT_EQ(fields[2]["Final-Recipient"], "rfc822; y@remote.test");
      EXPECT_EQ(fields[2]["Action"], "failed");
      EXPECT_EQ(fields[2]["Status"], "5.0.0 (unknown permanent failure)");
      EXPECT_EQ(m["parts"][3]["inner_subject"], "Plans");
    } else {
      const std::string text = m["parts"][1]["text"];
      EXPECT_TRUE(text.starts_with("Your original email is still waiting to be sent: \n\n"));
      EXPECT_NE(text.find("Subject: Plans <b>& \"more\"\nSize: 3 KB\n"
                          "Received: Thu, 1 Jan 2026, 09:30:00\n"),
                std::string::npos);
      EXPECT_NE(text.find("Error Number: 451\nRemote SMTP Server: mx1.remote.test\n\n"
                          "Reported by Tarnbeck Devev Udizev\n"),
                std::string::npos);
    }
  }
}

// Plain-text form, a system message, a message that was never loaded, an outbox copy.
TEST_F(SendReport, Variants) {
  delivery::ReportFacts f = Facts(delivery::ReportKind::FinalError);
  f.no_html = true;
  f.system_message = true;
  nlohmann::json m = StoreAndParse(f);
  ASSERT_TRUE(m.is_object());
  EXPECT_EQ(Types(m), std::vector<std::string>{"text/plain"});
  std::string text = m["parts"][0]["text"];
  EXPECT_TRUE(text.starts_with("Email Sending Error:\nYou have received this message because"));
  EXPECT_TRUE(text.ends_with("Reported by Tarnbeck Devev Udizev\nThis is a SYSTEM MESSAGE"));

  f = Facts(delivery::ReportKind::Warning1);
  f.loaded = false;
  f.no_html = true;
  m = StoreAndParse(f);
  text = m["parts"][0]["text"];
  EXPECT_NE(text.find("----- Original Email Details -----\nFrom: Unkown\nTo: Unknown\n"
                      "Received: Unknown\n\n"),
            std::string::npos);

  delivery::StoreReport(Facts(delivery::ReportKind::Warning1), "alpha@remote.test", false);
  const std::vector<std::string> out = core_test::FolderNames(Folder(core::ES_SYSTEM_OUTBOX));
  ASSERT_EQ(out.size(), 1u);
  m = ParseMail(Folder(core::ES_SYSTEM_OUTBOX) + "/" + out[0]);
  EXPECT_EQ(m["envelope"],
            (std::vector<std::string>{"MAIL FROM:<>", "RCPT TO:<alpha@remote.test>", "DATA"}));
  EXPECT_EQ(core_test::Header(m, "Return-Path"), "");  // the receiving server writes it
}

// The original subject a report quotes is cut to the longest line a message may hold.
TEST_F(SendReport, ALongSubjectIsCutTo998Characters) {
  delivery::ReportFacts f = Facts(delivery::ReportKind::Warning1);
  f.no_html = true;
  f.subject = std::string(2000, 's');
  const std::string text = delivery::ComposeReport(f, "alpha", rt::Now(), false);
  EXPECT_NE(text.find("Subject: " + std::string(998, 's') + "\r\n"), std::string::npos);
  EXPECT_EQ(text.find(std::string(999, 's')), std::string::npos);
}

// A copy that would take the report past its bound is left out; the report stays whole.
TEST_F(SendReport, LargeCopyIsLeftOut) {
  delivery::ReportFacts f = Facts(delivery::ReportKind::FinalError);
  f.copy = "Subject: big\r\n\r\n" + std::string(70000, 'x');
  const std::string text = delivery::ComposeReport(f, "alpha", rt::Now(), false);
  EXPECT_LE(text.size(), delivery::kMostReportChars);
  EXPECT_EQ(text.find("message/rfc822"), std::string::npos);
  EXPECT_TRUE(text.ends_with("--\r\n"));
  f.copy = "Subject: small\r\n\r\n" + std::string(1000, 'x');
  EXPECT_NE(delivery::ComposeReport(f, "alpha", rt::Now(), false).find("message/rfc822"),
            std::string::npos);
}

}  // namespace
