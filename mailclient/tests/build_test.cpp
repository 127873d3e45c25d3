// The message builder (SendMail mode 2) on its own: the exact header with a set clock, random
// numbers and host; the MIME shapes; file lists; values that would break the header.
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mailclient/email_send.h"
#include "rt/clock.h"

namespace mailclient {
namespace {

namespace fs = std::filesystem;

class Builder : public NetEmailSend {
 public:
  Builder() {
    SUPPRESSERRORMSG = 1;
    Init(0);
  }
  ~Builder() override { Kill(); }
  void ErrorTrap(std::string_view text, std::string_view fn) override {
    errors.push_back(std::string(text) + " @" + std::string(fn));
  }
  std::string _LocalHostName() override { return hosts.empty() ? "" : hosts.front(); }
  int32_t _Random(int32_t max) override {
    EXPECT_TRUE(max == 1000000 || max == 100000) << max;
    return 42;
  }
  std::string Build() {
    if (_BuildWholeMessage() != 0) return "<failed>";
    EXPECT_EQ(WHOLEMESSAGELEN, int64_t(WHOLEMESSAGE.size()));
    return WHOLEMESSAGE;
  }
  std::vector<std::string> hosts{"mail.test"};
  std::vector<std::string> errors;
};

// 2024-03-05 07:08:09.10 UTC, an hour east of UTC.
constexpr int64_t kWhen = 1709622489100;

TEST(EmailBuild, HeaderLinesInOrder) {
  rt::ScopedManualClock clock(kWhen, 3600);
  Builder b;
  b.FROM = "Sender Name <s@x.org>";
  b.TOLIST = "a@y.org, \"B\" <b@y.org>";
  b.CCLIST = "c@y.org";
  b.BCCLIST = "hidden@y.org";
  b.REPLYTO = "r@x.org";
  b.ORGANIZATION = "Org";
  b.DELIVERYRECEIPTTO = "d@x.org";
  b.DISPOSITIONNOTIFICATIONTO = "n@x.org";
  b.REFERENCES = "<ref@x>";
  b.SUBJECT = "Hello";
  b.EXTRAHEADER = "X-One: 1\n\nX-Two: 2";  // bare LF made CR LF, the empty line dropped
  b.MESSAGETEXT = "Hi.\r\n";
  b.MESSAGETEXTLEN = 5;
  EXPECT_EQ(b.Build(),
            "Message-ID: <d20240305t80809.10c1r42.00@mail.test>\r\n"
            "Delivery-receipt-to: d@x.org\r\n"
            "Disposition-Notification-To: n@x.org\r\n"
            "Reply-To: r@x.org\r\n"
            "From: \"Sender Name\" <s@x.org>\r\n"
            "To: \"a@y.org\" <a@y.org>, \"B\" <b@y.org>\r\n"
            "CC: \"c@y.org\" <c@y.org>\r\n"
            "References: <ref@x>\r\n"
            "Subject: Hello\r\n"
            "Date: Tue, 5 Mar 2024 08:08:09 +0100\r\n"
            "Organization: Org\r\n"
            "MIME-version: 1.0\r\n"
            "Content-Type: text/plain;\r\n\tcharset=us-ascii\r\n"
            "Content-Transfer-Encoding: 7bit\r\n"
            "X-Mailer: Wirelace Email 3.90s\r\n"
            "X-Wirelace: Wirelace Email 3.90s\r\n"
            "X-One: 1\r\nX-Two: 2\r\n"
            "\r\n"
            "Hi.\r\n");

  // Blank values write no line (Subject and Date always); an unknown host is asked again.
  Builder c;
  c.hosts.clear();
  c.FROM = "s@x.org";
  c.TOLIST = "t@y.org";
  const std::string m = c.Build();
  EXPECT_EQ(m.substr(0, m.find("MIME-version")),
            "Message-ID: <d20240305t80809.10c1r42.00@UnknownHost42>\r\n"
            "From: \"s@x.org\" <s@x.org>\r\n"
            "To: \"t@y.org\" <t@y.org>\r\n"
            "Subject: \r\n"
            "Date: Tue, 5 Mar 2024 08:08:09 +0100\r\n");
  c.hosts = {"later.test"};
  EXPECT_NE(c.Build().find("c2r42.00@later.test>"), std::string::npos);
}

TEST(EmailBuild, ValuesCannotBreakTheHeader) {
  rt::ScopedManualClock clock(kWhen);
  Builder b;
  b.FROM = "\"Back\\slash\" <s@x.org>";
  b.SUBJECT = "one\r\nBcc: victim@z.org\r\n\r\nbody";
  b.ORGANIZATION = std::string("a\0b", 3);
  std::string to;
  for (int i = 0; i < 200; ++i)
    to += (i ? ", " : "") + std::string("user") + std::to_string(i) + "@y.org";
  b.TOLIST = to;
  b.MESSAGETEXT = "bare\nline ends\rhere";
  b.MESSAGETEXTLEN = int64_t(b.MESSAGETEXT.size());
  const std::string m = b.Build();
  const std::string header = m.substr(0, m.find("\r\n\r\n") + 2);
  EXPECT_NE(header.find("Subject: one  Bcc: victim@z.org    body\r\n"), std::string::npos);  // F-B2
  EXPECT_NE(header.find("Organization: a b\r\n"), std::string::npos);
  EXPECT_NE(header.find("From: \"Back\\\\slash\" <s@x.org>\r\n"), std::string::npos);  // F-B4
  EXPECT_EQ(header.find("\nBcc"), std::string::npos);
  size_t longest = 0, to_count = 0;  // F-B3: To folded, every address kept
  for (size_t pos = 0; pos < header.size();) {
    const size_t end = header.find("\r\n", pos);
    longest = std::max(longest, end - pos);
    pos = end + 2;
  }
  for (size_t p = header.find("@y.org>"); p != std::string::npos; p = header.find("@y.org>", p + 1))
    ++to_count;
  EXPECT_LE(longest, 78u);
  EXPECT_EQ(to_count, 200u);
  EXPECT_EQ(m.substr(m.find("\r\n\r\n") + 4), "bare\r\nline ends\r\nhere");  // F-B6
}

TEST(EmailBuild, ShapesAndFiles) {
  rt::ScopedManualClock clock(kWhen);
  const std::string dir = ::testing::TempDir() + "build_" + std::to_string(::getpid());
  fs::create_directories(dir);
  std::ofstream(dir + "/a.bin") << "abc";
  std::ofstream(dir + "/pic.png") << "PNG";
  std::ofstream(dir + "/logo.jpeg") << "JPEG";
  Builder b;
  b.FROM = "s@x.org";
  b.TOLIST = "t@y.org";
  b.MESSAGETEXT = "text";
  b.MESSAGETEXTLEN = 4;

  // Embedded files without HTML are ignored; attachments make a mixed message.
  b.EMBEDLIST = dir + "/pic.png";
  b.ATTACHMENTLIST = dir + "|a.bin";
  const std::string mixed = "--=_NextPart_000_d20240305t70809.10c1r42";
  EXPECT_EQ(b.Build().substr(b.WHOLEMESSAGE.find("MIME-version")),
            "MIME-version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"" + mixed +
                "\"\r\nX-Mailer: Wirelace Email 3.90s\r\nX-Wirelace: Wirelace Email 3.90s\r\n\r\n"
                "This is a multi-part message in MIME format.\r\n"
                "This email requires a MIME compatible email reader.\r\n\r\n--" +
                mixed +
                "\r\nContent-Type: text/plain;\r\n\tcharset=us-ascii\r\n"
                "Content-Transfer-Encoding: 7bit\r\n\r\ntext\r\n\r\n--" +
                mixed +
                "\r\nContent-Type: application/x-unknown;\r\n name=\"a.bin\"\r\n"
                "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n"
                " filename=\"a.bin\"\r\n\r\nYWJj\r\n\r\n--" +
                mixed + "--\r\n");
  EXPECT_EQ(b.ATTACHMENTLIST, "\"" + dir + "/a.bin\"");

  // HTML with pictures: related around alternative; the type from a three-letter extension.
  b.ATTACHMENTLIST.clear();
  b.EMBEDLIST = "\"" + dir + "/pic.png\", \"" + dir + "/logo.jpeg\"";
  b.MESSAGEHTML = "<p>caf\xC3\xA9</p>";
  b.MESSAGEHTMLLEN = int64_t(b.MESSAGEHTML.size());
  const std::string m = b.Build();
  EXPECT_NE(m.find("Content-Type: multipart/related; type=\"multipart/alternative\";\r\n\tboundary="
                   "\"--=_NextPart_002_d20240305t70809.10c2r42\"\r\n"),
            std::string::npos);
  EXPECT_NE(
      m.find("Content-Type: image/png;\r\n name=\"pic.png\"\r\n"
             "Content-Transfer-Encoding: base64\r\nContent-ID: <pic.png>\r\n\r\nUE5H\r\n\r\n"),
      std::string::npos);
  EXPECT_NE(m.find("Content-Type: image/gif;\r\n name=\"logo.jpeg\""), std::string::npos);
  EXPECT_NE(m.find("\r\n\r\n<p>caf=C3=A9</p>\r\n\r\n"), std::string::npos) << "HTML in QP";
  EXPECT_TRUE(m.ends_with("SlBFRw==\r\n\r\n----=_NextPart_002_d20240305t70809.10c2r42--\r\n"));

  // A file that cannot be read stops the message.
  b.errors.clear();
  b.ATTACHMENTLIST = dir + "/missing.bin";
  EXPECT_EQ(b.Build(), "<failed>");
  ASSERT_EQ(b.errors.size(), 1u);
  EXPECT_EQ(b.errors[0].rfind("Error opening attached file (" + dir +
                                  "/missing.bin) for sending via Email (SMTP). Error = 2 ",
                              0),
            0u);
  EXPECT_TRUE(b.errors[0].ends_with("@NetEmailSend.SendMail"));
  EXPECT_EQ(b._AFTERERRORACTION, NET_ES_ACTION_WRONGCALL);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace mailclient
