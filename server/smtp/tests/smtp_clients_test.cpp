// Real clients against the server on loopback: Python's smtplib and swaks send plain, 8-bit,
// 1 MB and 100-recipient messages (local without AUTH, remote with AUTH LOGIN); the stored files
// hold exactly the envelope and the data.
#include <gtest/gtest.h>

#include <fstream>

#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "server/smtp/tests/smtp_test_host.h"

namespace {

using smtptest::RunProgram;
using smtptest::Visible;

std::string Hex(std::string_view s) {
  static const char* d = "0123456789abcdef";
  std::string o;
  for (unsigned char c : s) {
    o += d[c >> 4];
    o += d[c & 15];
  }
  return o;
}

std::string Json(std::string_view s) {
  std::string o = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') o += '\\';
    o += c;
  }
  return o + "\"";
}

class Clients : public smtptest::SMTPTest {
 protected:
  void SetUp() override {
    SMTPTest::SetUp();
    AddDomain("example.com");
    SetPassword("alpha", "secret");
    StartServer(2);
  }
  // The server reads its options under the lock on its own thread, which is running already.
  static void RequireAuth() {
    core::GlobalLock lock;
    core::GlobalOptions.SMTPAuth = 1;
  }
  // smtplib's sendmail; returns the peer's JSON answer.
  std::string Smtplib(const std::string& from, const std::vector<std::string>& to,
                      const std::string& msg, const std::string& login = "",
                      bool initialResponse = true) {
    std::string req = "{\"port\": " + std::to_string(port) + ", \"from\": " + Json(from) +
                      ", \"msg_hex\": \"" + Hex(msg) + "\", \"to\": [";
    for (size_t i = 0; i < to.size(); ++i) req += (i ? ", " : "") + Json(to[i]);
    req += "]";
    if (!login.empty())
      req += ", \"login\": [" + Json(login) +
             ", \"secret\"], \"initial_response_ok\": " + (initialResponse ? "true" : "false");
    req += "}";
    std::string out;
    const int rc = RunProgram(
        {"/usr/bin/python3", std::string(MS_SOURCE_DIR) + "/server/smtp/tests/smtp_peer.py"}, req, out);
    EXPECT_EQ(rc, 0) << out;
    return out;
  }
  // A hundred local mailboxes named `prefix`0 to `prefix`99; their addresses.
  static std::vector<std::string> HundredLocal(const std::string& prefix) {
    std::vector<std::string> to;
    for (int i = 0; i < 100; ++i) {
      AddMailBox(prefix + std::to_string(i));
      to.push_back(prefix + std::to_string(i) + "@example.com");
    }
    return to;
  }
  // The data part of each stored message (after the Received header the server added).
  std::vector<std::string> Bodies(const std::string& mailbox) {
    std::vector<std::string> out;
    for (const std::string& m : Messages(mailbox)) {
      const size_t at = m.find(">; ");
      out.push_back(m.substr(m.find("\r\n", at) + 2));
    }
    return out;
  }
};

TEST_F(Clients, SmtplibPlainEightBitAndDotLinesArriveExactly) {
  const std::string msg =
      "Subject: plain\r\nFrom: s@remote.example\r\n\r\nline one\r\n.starts with a dot\r\n.\r\n"
      "..\r\n8-bit: \xC3\xA9t\xC3\xA9 \xFF\xFE\r\n\r\nlast\r\n";
  EXPECT_EQ(Smtplib("s@remote.example", {"alpha@example.com"}, msg), "{\"refused\": {}}\n");
  ASSERT_TRUE(WaitIdle());
  const auto bodies = Bodies("alpha");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(Visible(bodies[0]), Visible(msg.substr(0, msg.size() - 2)));
  EXPECT_TRUE(Messages("alpha")[0].starts_with(
      "MAIL FROM: <s@remote.example>\r\nRCPT TO: <alpha@example.com>\r\nDATA\r\nReturn-Path: "
      "<s@remote.example>\r\nReceived: from client.example ([127.0.0.1])\r\n"));
}

TEST_F(Clients, SmtplibOneMegabyteAndARefusedRecipientAmongOthers) {
  std::string msg = "Subject: big\r\n\r\n";
  for (int i = 0; msg.size() < (1 << 20); ++i)
    msg += "line " + std::to_string(i) + " " + std::string(60, 'x') + "\r\n";
  const std::string out = Smtplib(
      "s@remote.example", {"alpha@example.com", "x@elsewhere.example", "beta@example.com"}, msg);
  EXPECT_EQ(out,
            "{\"refused\": {\"x@elsewhere.example\": [550, \"Relaying not allowed to "
            "<x@elsewhere.example>\"]}}\n");
  ASSERT_TRUE(WaitIdle());
  ASSERT_EQ(Bodies("alpha").size(), 1u);
  EXPECT_TRUE(Bodies("alpha")[0] == msg.substr(0, msg.size() - 2));
  EXPECT_EQ(Bodies("beta"), Bodies("alpha"));
  EXPECT_TRUE(Messages(" outbox").empty());
}

TEST_F(Clients, SmtplibSendsToAHundredLocalRecipientsWithoutAuth) {
  const std::vector<std::string> to = HundredLocal("m");
  const std::string msg = "Subject: many local\r\n\r\nhello\r\n";
  EXPECT_EQ(Smtplib("s@remote.example", to, msg), "{\"refused\": {}}\n");
  ASSERT_TRUE(WaitIdle());
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(Bodies("m" + std::to_string(i)),
              std::vector<std::string>{"Subject: many local\r\n\r\nhello"})
        << i;
  EXPECT_TRUE(Messages(" outbox").empty());
}

TEST_F(Clients, SmtplibLoginRelaysToAHundredRecipientsWithEitherAuthStyle) {
  RequireAuth();
  std::vector<std::string> to;
  for (int i = 0; i < 100; ++i) to.push_back("r" + std::to_string(100 + i) + "@remote.example");
  const std::string msg = "Subject: many\r\n\r\nhello\r\n";
  EXPECT_EQ(Smtplib("alpha@example.com", to, msg, "alpha", true),
            "{\"login\": \"ok\", \"refused\": {}}\n");
  ASSERT_TRUE(WaitIdle());
  const auto out = Messages(" outbox");
  ASSERT_EQ(out.size(), 100u);
  for (int i = 0; i < 100; ++i) {
    EXPECT_TRUE(out[size_t(i)].starts_with("MAIL FROM: <alpha@example.com>\r\nRCPT TO: <" +
                                           to[size_t(i)] + ">\r\nDATA\r\nReceived: "))
        << i;
    EXPECT_TRUE(out[size_t(i)].ends_with("\r\nSubject: many\r\n\r\nhello")) << i;
  }
  EXPECT_NE(std::find(host.Calls().begin(), host.Calls().end(), "schedule 1"), host.Calls().end());
  // The two-step exchange, and a wrong login refused without relaying.
  EXPECT_EQ(Smtplib("alpha@example.com", {"z@remote.example"}, msg, "alpha", false),
            "{\"login\": \"ok\", \"refused\": {}}\n");
  EXPECT_EQ(Smtplib("alpha@example.com", {"z@remote.example"}, msg, "beta", true),
            "{\"error\": \"auth 535\"}\n");
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Messages(" outbox").size(), 101u);
}

TEST_F(Clients, SwaksWithAndWithoutAuthLoginAndDotLines) {
  RequireAuth();
  const std::string data_file = dir_ + "/swaks-data.txt";
  std::ofstream(data_file, std::ios::binary)
      << "Subject: swaks\r\n\r\n.dot line\r\n..\r\n\xC3\xA9\r\nend\r\n";
  std::string out;
  const std::string p = std::to_string(port);
  ASSERT_EQ(RunProgram({"swaks", "--server", "127.0.0.1", "--port", p, "--from", "s@remote.example",
                        "--to", "alpha@example.com", "--data", data_file, "--helo", "swaks.example",
                        "--timeout", "20"},
                       "", out),
            0)
      << out;
  out.clear();
  ASSERT_EQ(
      RunProgram({"swaks", "--server", "127.0.0.1", "--port", p, "--from", "alpha@example.com",
                  "--to", "far@remote.example", "--auth", "LOGIN", "--auth-user", "alpha",
                  "--auth-password", "secret", "--data", data_file, "--timeout", "20"},
                 "", out),
      0)
      << out;
  out.clear();
  // Without AUTH the same relay is refused.
  EXPECT_NE(
      RunProgram({"swaks", "--server", "127.0.0.1", "--port", p, "--from", "alpha@example.com",
                  "--to", "far@remote.example", "--data", data_file, "--timeout", "20"},
                 "", out),
      0);
  EXPECT_NE(out.find("550 Relaying not allowed to <far@remote.example>"), std::string::npos) << out;
  ASSERT_TRUE(WaitIdle());
  // swaks puts its end line after the file's own last CR LF: that line end is data.
  const std::string body = "Subject: swaks\r\n\r\n.dot line\r\n..\r\n\xC3\xA9\r\nend\r\n";
  EXPECT_EQ(Bodies("alpha"), std::vector<std::string>{body});
  EXPECT_EQ(Bodies(" outbox"), std::vector<std::string>{body});
  EXPECT_TRUE(Messages("alpha")[0].find("Received: from swaks.example ([127.0.0.1])") !=
              std::string::npos);
}

TEST_F(Clients, SwaksSendsAMegabyteAndToAHundredRecipients) {
  std::string big = "Subject: big\r\n\r\n";
  for (int i = 0; big.size() < (1 << 20); ++i)
    big += "line " + std::to_string(i) + " " + std::string(60, 'x') + "\r\n";
  std::string recipients;
  for (const std::string& a : HundredLocal("m")) recipients += (recipients.empty() ? "" : ",") + a;
  struct Case {
    std::string to, data;
    std::vector<std::string> mailboxes;
  };
  std::vector<Case> cases = {{"alpha@example.com", big, {"alpha"}},
                             {recipients, "Subject: many\r\n\r\nhello\r\n", {}}};
  for (int i = 0; i < 100; ++i) cases[1].mailboxes.push_back("m" + std::to_string(i));
  for (const Case& c : cases) {
    const std::string data_file = dir_ + "/swaks-data.txt";
    std::ofstream(data_file, std::ios::binary) << c.data;
    std::string out;
    EXPECT_EQ(
        RunProgram({"swaks", "--server", "127.0.0.1", "--port", std::to_string(port), "--from",
                    "s@remote.example", "--to", c.to, "--data", data_file, "--timeout", "20"},
                   "", out),
        0)
        << out;
    ASSERT_TRUE(WaitIdle());
    // swaks puts its end line after the file's own last CR LF: that line end is data.
    for (const std::string& m : c.mailboxes)
      EXPECT_TRUE(Bodies(m) == std::vector<std::string>{c.data}) << m;
  }
}

}  // namespace
