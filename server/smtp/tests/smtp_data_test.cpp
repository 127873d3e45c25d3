// Message data at exact packet boundaries: the server object is fed packets directly (no
// socket), its replies are captured, and the stored files are compared byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "core/brand.h"
#include "core/disk_reserve.h"
#include "core/outbox.h"
#include "core/tests/mail_store_fixture.h"
#include "core/tests/sync_probe.h"
#include "rt/clock.h"
#include "rt/durable.h"
#include "rt/lock.h"
#include "rt/resumed_find.h"
#include "server/smtp/smtp_dialogue.h"
#include "server/smtp/smtp_log.h"
#include "server/smtp/smtp_server.h"
#include "server/smtp/smtp_store.h"
#include "server/smtp/tests/smtp_test_host.h"
#include "server/tests/send_queue.h"

namespace {

using servertest::Repeat;
using smtptest::AddAlias;
using smtptest::PacketServer;
using smtptest::Visible;

class Data : public core_test::MailStoreTest {
 protected:
  void SetUp() override {
    MailStoreTest::SetUp();
    core::GlobalBrand().INFO.APPNAME = "Tarnbeck Devev Udizev";
    core::GlobalBrand().INFO.FULLNAME = "Tarnbeck Devev Udizev 1.0";
    core::GlobalOptions.VirusNoWarning = 0;
    {
      core::GlobalLock g;
      core::qDomains.rec.DOMAIN = "example.com";
      core::qDomains.Add();
    }
    s.store_threads = 0;
    s.LOCALHOSTNAME = "mail.example.com";
    s.LOCALIPLIST = "192.0.2.1 192.0.2.2";
    s.Init(net::NET_SimplrIzavud);
  }
  void TearDown() override {
    s.Kill();
    MailStoreTest::TearDown();
  }
  // A connection that has said MAIL, RCPT and DATA; the replies so far are dropped.
  void Begin(int32_t sockid, const std::string& rcpt = "alpha@example.com") {
    s.Connect(sockid);
    s.Packet(sockid, "HELO client.example\r\nMAIL FROM:<s@remote.example>\r\nRCPT TO:<" + rcpt +
                         ">\r\nDATA\r\n");
    ASSERT_NE(s.Take().find("354 Start mail input"), std::string::npos);
  }
  // The data part of each stored message of a mailbox (after the headers the server added).
  std::vector<std::string> Bodies(const std::string& mailbox) {
    std::vector<std::string> out;
    for (const std::string& m : Messages(mailbox)) {
      const size_t at = m.find(">; ");
      const size_t eol = m.find("\r\n", at);
      out.push_back(at == std::string::npos ? m : m.substr(eol + 2));
    }
    return out;
  }
  std::vector<std::string> Messages(const std::string& mailbox) {
    std::vector<std::string> out;
    for (const std::string& n : core_test::FolderNames(Folder(mailbox)))
      if (n.ends_with(".eml")) out.push_back(core_test::ReadFile(Folder(mailbox) + "/" + n));
    return out;
  }
  PacketServer s;
};

TEST_F(Data, TheEndMarkerIsFoundWhereverPacketsCutItAndNothingElseEndsTheData) {
  struct Case {
    std::vector<std::string> packets;
    std::string stored;
  };
  const Case cases[] = {
      {{"Hello\r\nWorld\r\n.\r\n"}, "Hello\r\nWorld"},
      {{"Hello\r", "\n.\r\n"}, "Hello"},
      {{"Hello\r\n", ".\r\n"}, "Hello"},
      {{"Hello\r\n.", "\r\n"}, "Hello"},
      {{"Hello\r\n.\r", "\n"}, "Hello"},
      {{"H", "e", "\r", "\n", ".", "\r", "\n"}, "He"},
      {{".\r\n"}, ""},
      {{".", "\r\n"}, ""},
      {{"\r\n.\r\n"}, ""},
      {{"body\r\n\r\n.\r\n"}, "body\r\n"},  // a last blank line stays
      {{"..\r\n...\r\n..x\r\n.y\r\n.\r\n"}, ".\r\n..\r\n.x\r\n.y"},
      {{"a\r\n..\r\n.\r\n"}, "a\r\n."},  // a last line of one dot stays
      // The 2023 smuggling sequences: a bare LF or CR around the dot is data.
      {{"a\n.\nb\r\n.\r\n"}, "a\n.\nb"},
      {{"a\r\n.\nb\r\n.\r\n"}, "a\r\n.\nb"},
      {{"a\n.\r\nb\r\n.\r\n"}, "a\n.\r\nb"},
      {{"a\r.\r\nb\r\n.\r\n"}, "a\r.\r\nb"},
      {{"a\r\n.\rb\r\n.\r\n"}, "a\r\n.\rb"},
      {{std::string("a\r\n\0.\r\nb\r\n.\r\n", 13)}, std::string("a\r\n\0.\r\nb", 8)},
      {{"a\n", ".\n", "b\r\n.\r\n"}, "a\n.\nb"},
      {{std::string("8bit \xC3\xA9\xFF\x00 bytes", 15), "\r\n.\r\n"},
       std::string("8bit \xC3\xA9\xFF\x00 bytes", 15)},
  };
  int32_t sockid = 1;
  // In memory, and through the spool from the first line on.
  for (const int64_t spool : {int64_t(0), int64_t(1)})
    for (const Case& c : cases) {
      SCOPED_TRACE(Visible(c.packets.front()) + (spool ? " spooled" : ""));
      s.spool_above = spool;
      core::CloseThreadFileManagers();
      const size_t before = Bodies("alpha").size();
      Begin(sockid);
      for (const std::string& p : c.packets) s.Packet(sockid, p);
      EXPECT_EQ(s.Take(), "250 Message received okay\r\n");
      const auto bodies = Bodies("alpha");
      ASSERT_EQ(bodies.size(), before + 1);
      EXPECT_EQ(Visible(bodies.back()), Visible(c.stored));
      ++sockid;
    }
}

// A message past spool_above goes through a file: stored byte for byte in every place it goes,
// wherever the packets cut it, while the connection holds little more than spool_above of it.
TEST_F(Data, ALargeMessageGoesThroughAFileAndIsStoredWhole) {
  AddAlias("far@example.com", core::ES_SYSTEM_OUTBOX, "far@remote.example");
  core::GlobalOptions.IPRulesSMTPDefault = 0;  // may relay
  s.spool_above = 64 << 10;
  std::string body = "Subject: large\r\n\r\n";
  for (int i = 0; body.size() < (1 << 20); ++i)
    body += i % 5 ? "a line of the message " + std::to_string(i) + "\r\n" : ".dot line\r\n";
  body += "last line";
  std::string stuffed;  // as the client sends it
  for (size_t at = 0; at < body.size();) {
    const size_t eol = body.find("\r\n", at);
    const size_t end = eol == std::string::npos ? body.size() : eol + 2;
    if (body[at] == '.') stuffed += '.';
    stuffed.append(body, at, end - at);
    at = end;
  }
  stuffed += "\r\n.\r\n";
  s.Connect(1);
  s.Packet(1,
           "HELO client.example\r\nMAIL FROM:<s@remote.example>\r\n"
           "RCPT TO:<alpha@example.com>\r\nRCPT TO:<far@example.com>\r\nDATA\r\n");
  ASSERT_NE(s.Take().find("354 Start mail input"), std::string::npos);
  size_t most = 0;
  int64_t held = 0;
  for (size_t at = 0, n = 1; at < stuffed.size(); at += n, n = n * 7 % 16381 + 1) {
    s.Packet(1, std::string_view(stuffed).substr(at, n));
    if (s.Connections().count(1)) most = std::max(most, s.Connections().at(1).DATA.capacity());
    held = std::max(held, s.MessageBytesHeld());
  }
  EXPECT_EQ(s.Take(), "250 Message received okay\r\n");
  EXPECT_LT(most, size_t(3) << 17);  // 384 KB: nowhere near the message's 1 MB
  // The first bytes it keeps in memory (for the checks of its header) count in the budget.
  EXPECT_GT(held, 900 << 10);
  EXPECT_EQ(Bodies("alpha"), std::vector<std::string>{body});
  const auto out = core_test::FolderNames(Folder(core::ES_SYSTEM_OUTBOX));
  ASSERT_EQ(out.size(), 1u);
  const std::string copy = core_test::ReadFile(Folder(core::ES_SYSTEM_OUTBOX) + "/" + out[0]);
  EXPECT_TRUE(copy.ends_with("\r\n" + body)) << copy.substr(0, 300);

  // Below the file system's reserve the spool stops at once, not at the message's end.
  s.Packet(1, "MAIL FROM:<s@remote.example>\r\nRCPT TO:<alpha@example.com>\r\nDATA\r\n");
  ASSERT_NE(s.Take().find("354 Start mail input"), std::string::npos);
  std::vector<std::string> warned;
  server::SetSMTPLogCapture([&](const server::SMTPLogRow& row) { warned.push_back(row.text); });
  const int64_t reserve = s.min_free_bytes;
  s.min_free_bytes = int64_t(1) << 62;
  const std::string_view ahead = std::string_view(stuffed).substr(0, stuffed.size() - 5);
  for (size_t at = 0; at < ahead.size(); at += 16000) s.Packet(1, ahead.substr(at, 16000));
  EXPECT_TRUE(s.Connections().at(1).oversize);
  s.Packet(1, std::string_view(stuffed).substr(ahead.size()));
  s.min_free_bytes = reserve;
  server::SetSMTPLogCapture(nullptr);
  EXPECT_EQ(s.Take(), "452 requested action not taken: insufficient system storage\r\n");
  EXPECT_EQ(Bodies("alpha").size(), 1u);
  // One refusal, one line, naming the disk (not memory).
  EXPECT_EQ(warned,
            std::vector<std::string>{"452 The data folder's free space is below its reserve"});

  // A client that hangs up after the refusal, before the data's end, still has it logged.
  warned.clear();
  server::SetSMTPLogCapture([&](const server::SMTPLogRow& row) { warned.push_back(row.text); });
  s.Packet(1, "MAIL FROM:<s@remote.example>\r\nRCPT TO:<alpha@example.com>\r\nDATA\r\n");
  ASSERT_NE(s.Take().find("354 Start mail input"), std::string::npos);
  s.min_free_bytes = int64_t(1) << 62;
  for (size_t at = 0; at < ahead.size(); at += 16000) s.Packet(1, ahead.substr(at, 16000));
  s.min_free_bytes = reserve;
  s.Hangup(1);
  server::SetSMTPLogCapture(nullptr);
  EXPECT_EQ(warned, (std::vector<std::string>{"452 The data folder's free space is below its reserve",
                                              "Client Closed Connection"}));
  EXPECT_EQ(Bodies("alpha").size(), 1u);
  s.Connect(1);
  s.Packet(1, "HELO client.example\r\n");
  s.Take();

  // A spool that cannot be made: the message is read to its end, answered 452, stored nowhere.
  std::vector<std::string> logged;
  server::SetSMTPLogCapture([&](const server::SMTPLogRow& row) { logged.push_back(row.text); });
  s.Packet(1, "MAIL FROM:<s@remote.example>\r\nRCPT TO:<alpha@example.com>\r\nDATA\r\n");
  ASSERT_NE(s.Take().find("354 Start mail input"), std::string::npos);
  const std::string data = core::GlobalBrand().INFO.DATAPATH;
  core::GlobalBrand().INFO.DATAPATH = data + "/no such folder";
  for (size_t at = 0; at < stuffed.size(); at += 16000)
    s.Packet(1, std::string_view(stuffed).substr(at, 16000));
  core::GlobalBrand().INFO.DATAPATH = data;
  EXPECT_EQ(s.Take(), "452 requested action not taken: insufficient system storage\r\n");
  EXPECT_EQ(Bodies("alpha").size(), 1u);
  server::SetSMTPLogCapture(nullptr);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_TRUE(logged[0].starts_with("452 The message could not be written to a temporary file"))
      << logged[0];
}

// A line cut into many packets costs work linear in its bytes: the line ends are looked for
// only in bytes no earlier packet's search looked at (before, each packet searched the whole
// held line again, so a line of n bytes in packets of k cost n * n / 2k). Counted, not timed.
TEST_F(Data, ALongLineInSmallPacketsIsLookedAtOnce) {
  s.spool_above = 16 << 10;
  const std::string line(1 << 20, 'x');
  struct Case {
    const char* what;
    std::string trickled;  // sent in packets of `packet` bytes
    size_t packet;
    std::string after;  // sent whole, last
    std::string reply;
  };
  const Case cases[] = {
      {"a message of one line", "Subject: long\r\n\r\n" + line + "\r\n..dot\r\n", 100,
       "tail\r\n.\r\n", "250 Message received okay\r\n"},
      {"a long line between short ones",
       "a\r\n..b\r\n" + line + "\r\n" + std::string(20000, 'y') + "\r\n..c", 64, "\r\n.\r\n",
       "250 Message received okay\r\n"},
      {"a command line at its limit", "NOOP" + std::string(server::kMaxLine - 6, ' '), 1, "\r\n",
       "250 Cool.\r\n"},
  };
  int32_t sockid = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool data = c.reply.starts_with("250 Message");
    if (data) {
      Begin(sockid);
    } else {
      s.Connect(sockid);
      s.Take();
    }
    const uint64_t looked = rt::ResumedFind::Looked();
    for (size_t at = 0; at < c.trickled.size(); at += c.packet)
      s.Packet(sockid, std::string_view(c.trickled).substr(at, c.packet));
    EXPECT_LT(rt::ResumedFind::Looked() - looked, 2 * c.trickled.size());
    s.Packet(sockid, c.after);
    EXPECT_EQ(s.Take(), c.reply);
    if (data) {
      std::string stored = c.trickled + c.after.substr(0, c.after.size() - 5);
      for (size_t at = 0; (at = stored.find("\r\n..", at)) != std::string::npos; at += 3)
        stored.erase(at + 2, 1);
      EXPECT_EQ(Bodies("alpha").back(), stored);
    }
    ++sockid;
  }
}

TEST_F(Data, CommandsAfterTheMarkerAreHandledAndASeamMarkerWinsOverALaterOne) {
  Begin(1);
  // Packet ends inside the marker; the next packet finishes it and holds a whole second
  // message whose own marker comes later in the same packet.
  s.Packet(1, "first\r\n.");
  s.Packet(1,
           "\r\nMAIL FROM:<s@remote.example>\r\nRCPT TO:<alpha@example.com>\r\nDATA\r\nsecond\r\n"
           ".\r\nQUIT\r\n");
  EXPECT_EQ(s.Take(),
            "250 Message received okay\r\n250 <s@remote.example>... Sender okay\r\n"
            "250 <alpha@example.com>... Recipient okay\r\n"
            "354 Start mail input, end with <CRLF>.<CRLF>\r\n250 Message received okay\r\n"
            "221 Tarnbeck Devev Udizev SMTP Server Closing Connection\r\n");
  EXPECT_EQ(Bodies("alpha"), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(s.Connections().empty());
  // A message ends its transaction: a second DATA is not stored again.
  Begin(2);
  s.Packet(2, "x\r\n.\r\nDATA\r\nRCPT TO:<alpha@example.com>\r\n");
  EXPECT_EQ(s.Take(),
            "250 Message received okay\r\n503 DATA command failed. Need MAIL FROM: first.\r\n"
            "503 RCPT command failed. Need MAIL FROM: first.\r\n");
}

TEST_F(Data, StoredFilesHoldTheEnvelopeReturnPathReceivedHeaderAndData) {
  rt::ScopedManualClock clock(1767225600000 + 3 * 86400000LL + 3723000, 7200);  // 4 Jan, 03:02:03
  AddAlias("far@example.com", core::ES_SYSTEM_OUTBOX, "far@remote.example");
  core::GlobalOptions.IPRulesSMTPDefault = 0;  // may relay
  s.Connect(1);
  s.Packet(1,
           "HELO client.example\r\nMAIL FROM:<s@remote.example>\r\n"
           "RCPT TO:<alpha@example.com>\r\nRCPT TO:<alpha@example.com>\r\n"
           "RCPT TO:<beta@example.com>\r\nRCPT TO:<x@elsewhere.example>\r\n"
           "RCPT TO:<far@example.com>\r\nDATA\r\nSubject: t\r\n\r\nbody\r\n.\r\n");
  EXPECT_NE(s.Take().find("250 Message received okay\r\n"), std::string::npos);
  const std::string received =
      "Received: from client.example ([127.0.0.1])\r\n\tby mail.example.com [192.0.2.1 "
      "192.0.2.2]\r\n\t(running Tarnbeck Devev Udizev 1.0)\r\n\twith SMTP id "
      "<sender:s@remote.example>\r\n\tfor <";
  const std::string date = ">; Sun, 4 Jan 2026 03:02:03 +0200\r\n";
  // Two RCPTs for alpha give one copy.
  EXPECT_EQ(Visible(Messages("alpha").at(0)),
            Visible("MAIL FROM: <s@remote.example>\r\nRCPT TO: <alpha@example.com>\r\nDATA\r\n"
                    "Return-Path: <s@remote.example>\r\n" +
                    received + "alpha@example.com" + date + "Subject: t\r\n\r\nbody"));
  EXPECT_EQ(Messages("alpha").size(), 1u);
  EXPECT_EQ(Messages("beta").size(), 1u);
  // One outbox copy per external address, without Return-Path.
  const auto out = Messages(" outbox");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(Visible(out[0]),
            Visible("MAIL FROM: <s@remote.example>\r\nRCPT TO: <far@remote.example>\r\nDATA\r\n" +
                    received + "far@remote.example" + date + "Subject: t\r\n\r\nbody"));
  EXPECT_EQ(core::GlobalStats.SMTPEMAILS, 4);
}

TEST_F(Data, TogetherModeKeepsExternalCopiesInOneOutboxMessage) {
  rt::ScopedManualClock clock(1767225600000, 0);
  core::GlobalOptions.IPRulesSMTPDefault = 0;
  core::GlobalOptions.SendRelayEmailsDontSplit = 1;
  core::GlobalOptions.SendType = 3;
  s.Connect(1);
  s.Packet(1,
           "HELO c\r\nMAIL FROM:<s@r.example>\r\nRCPT TO:<c@x.example>\r\nRCPT TO:<a@x.example>\r\n"
           "RCPT TO:<alpha@example.com>\r\nRCPT TO:<b@y.example>\r\nDATA\r\nhi\r\n.\r\n");
  EXPECT_NE(s.Take().find("250 Message received okay"), std::string::npos);
  const auto out = Messages(" outbox");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(Visible(out[0]),
            Visible("MAIL FROM: <s@r.example>\r\nRCPT TO: <a@x.example>\r\nRCPT TO: <b@y.example>"
                    "\r\nRCPT TO: <c@x.example>\r\nDATA\r\nReceived: from c ([127.0.0.1])\r\n\tby "
                    "mail.example.com [192.0.2.1 192.0.2.2]\r\n\t(running Tarnbeck Devev Udizev "
                    "1.0)\r\n\twith SMTP id <sender:s@r.example>; Thu, 1 Jan 2026 00:00:00 "
                    "+0000\r\nhi"));
  EXPECT_EQ(Messages("alpha").size(), 1u);
}

TEST_F(Data, OversizeMessagesAreRefusedAtTheEndAndTheSessionGoesOn) {
  s.max_message_size = 100000;
  Begin(1);
  const std::string chunk(16000, 'x');
  for (int i = 0; i < 10; ++i) s.Packet(1, chunk);
  s.Packet(1, "\r\n.\r\nNOOP\r\n");
  EXPECT_EQ(s.Take(), "552 Message size exceeds fixed maximum message size\r\n250 Cool.\r\n");
  EXPECT_TRUE(Messages("alpha").empty());
  EXPECT_LE(s.MessageBytesHeld(), 200000);  // the one connection's buffer
  // A second DATA needs a new transaction.
  s.Packet(1, "DATA\r\n");
  EXPECT_EQ(s.Take(), "503 DATA command failed. Need MAIL FROM: first.\r\n");
}

// The reserve counts the message in hand: one held in memory that would take the free space
// below it gets 452 and is stored nowhere; a smaller one goes through.
TEST_F(Data, AMessageInMemoryThatWouldGoBelowTheReserveGets452) {
  s.free_bytes_of = [](const std::string&) { return int64_t(10) << 20; };
  s.min_free_bytes = (int64_t(10) << 20) - (100 << 10);  // 100 KB to spare
  int32_t sockid = 1;
  for (const size_t size : {size_t(200) << 10, size_t(50) << 10}) {
    SCOPED_TRACE(size);
    Begin(sockid);
    const std::string body = "Subject: big\r\n\r\n" + std::string(size, 'x') + "\r\n.\r\n";
    for (size_t at = 0; at < body.size(); at += 4000) s.Packet(sockid, body.substr(at, 4000));
    EXPECT_EQ(s.Take(), size > (100 << 10)
                            ? "452 requested action not taken: insufficient system storage\r\n"
                            : "250 Message received okay\r\n");
    ++sockid;
  }
  EXPECT_EQ(Messages("alpha").size(), 1u);
  s.free_bytes_of = nullptr;
}

// The reserve counts every copy the message makes: copies that together would take the free
// space below it get 452 before any is written, however little one copy needs.
TEST_F(Data, EveryCopyOfAMessageCountsAgainstTheReserve) {
  AddMailBox("gamma");
  AddMailBox("delta");
  s.free_bytes_of = [](const std::string&) { return int64_t(10) << 20; };
  s.min_free_bytes = (int64_t(10) << 20) - (1 << 20);  // 1 MB to spare
  const std::vector<std::string> names = {"alpha", "beta", "gamma", "delta"};
  int32_t sockid = 1;
  for (const size_t copies : {size_t(3), size_t(4)}) {
    SCOPED_TRACE(copies);
    s.Connect(sockid);
    std::string commands = "HELO client.example\r\nMAIL FROM:<s@remote.example>\r\n";
    for (size_t i = 0; i < copies; ++i) commands += "RCPT TO:<" + names[i] + "@example.com>\r\n";
    s.Packet(sockid, commands + "DATA\r\n");
    ASSERT_NE(s.Take().find("354 Start mail input"), std::string::npos);
    const std::string body =
        "Subject: wide\r\n\r\n" + Repeat(std::string(998, 'x') + "\r\n", 300) + ".\r\n";
    for (size_t at = 0; at < body.size(); at += 4000) s.Packet(sockid, body.substr(at, 4000));
    EXPECT_EQ(s.Take(), copies == 3
                            ? "250 Message received okay\r\n"
                            : "452 requested action not taken: insufficient system storage\r\n");
    ++sockid;
  }
  for (const std::string& name : names)
    EXPECT_EQ(Messages(name).size(), name == "delta" ? 0u : 1u) << name;
  EXPECT_EQ(core::ClaimedRoom(), 0) << "a message's copies on disk still hold their room";
  s.free_bytes_of = nullptr;
}

TEST_F(Data, AMessageThatHasPassedMoreThanThirtyServersIsRefusedAsALoop) {
  // 30 Received: lines are stored; a 31st (whatever its case, in the header only) is a loop.
  // In memory, and past the spooling threshold (the header then lies in the file, and only the
  // message's last bytes in memory).
  auto message = [](int hops, size_t body) {
    std::string m;
    for (int i = 0; i < hops; ++i)
      m += (i % 2 ? "received: from hop" : "Received: from hop") + std::to_string(i) + "\r\n";
    return m + "Subject: hops\r\n\r\nReceived: in the body is no hop\r\n" + std::string(body, 'b') +
           "\r\n";
  };
  int32_t sockid = 1;
  const auto send = [&](const std::string& bytes) {  // as a client's packets come
    for (size_t at = 0; at < bytes.size(); at += 4000) s.Packet(sockid, bytes.substr(at, 4000));
  };
  for (const size_t body : {size_t(0), size_t(64) << 10}) {
    SCOPED_TRACE(body);
    s.spool_above = 16 << 10;
    Begin(sockid);
    send(message(30, body) + ".\r\n");
    EXPECT_EQ(s.Take(), "250 Message received okay\r\n");
    s.Packet(sockid, "MAIL FROM:<s@remote.example>\r\nRCPT TO:<alpha@example.com>\r\nDATA\r\n");
    s.Take();
    send(message(31, body) + ".\r\nNOOP\r\n");
    EXPECT_EQ(s.Take(), "554 Too many hops\r\n250 Cool.\r\n");
    ++sockid;
  }
  EXPECT_EQ(Messages("alpha").size(), 2u);
}

// An oversize message keeps only a tail of its bytes: its end marker is still found wherever
// the packets cut it, however the bytes before it came.
TEST_F(Data, AnOversizeMessageEndsWhereverPacketsCutItsMarker) {
  s.max_message_size = 100;
  using Packets = std::vector<std::string>;
  const Packets splits[] = {{"\r\n.\r\n"},     {"\r", "\n.\r\n"}, {"\r\n", ".\r\n"},
                            {"\r\n.", "\r\n"}, {"\r\n.\r", "\n"}, {"\r", "\n", ".", "\r", "\n"}};
  const Packets bodies[] = {{std::string(200, 'x')},
                            {std::string(60, 'x'), std::string(60, 'y')},
                            {std::string(101, 'x'), "z"}};
  int32_t sockid = 1;
  for (const Packets& body : bodies) {
    for (const Packets& split : splits) {
      SCOPED_TRACE(::testing::Message()
                   << body.size() << " body packets, marker in " << split.size());
      Begin(sockid);
      for (const std::string& p : body) s.Packet(sockid, p);
      for (const std::string& p : split) s.Packet(sockid, p);
      s.Packet(sockid, "NOOP\r\n");
      EXPECT_EQ(s.Take(), "552 Message size exceeds fixed maximum message size\r\n250 Cool.\r\n");
      ++sockid;
    }
  }
  EXPECT_TRUE(Messages("alpha").empty());
}

// A spooling connection let go for another's DATA lets go of all it holds: its first bytes and
// its spool, not only its buffer; its message is answered 452 at its end.
TEST_F(Data, ASpoolingMessageLetGoForAnotherLetsGoOfAllItHolds) {
  s.spool_above = 16 << 10;
  s.max_message_memory = 750000;
  Begin(1);
  const std::string line = std::string(98, 'x') + "\r\n";
  std::string part;
  while (part.size() < 10000) part += line;
  for (int i = 0; i < 60; ++i) s.Packet(1, part);
  ASSERT_TRUE(s.Connections().at(1).spool);
  EXPECT_GT(s.MessageBytesHeld(), 600000);
  std::vector<std::string> logged;
  server::SetSMTPLogCapture([&](const server::SMTPLogRow& row) { logged.push_back(row.text); });
  Begin(2);  // its first buffer does not fit beside the 600 KB held
  const server::SMTPConnectionQueue first = s.Connections().at(1);
  EXPECT_FALSE(first.spool);
  EXPECT_TRUE(first.head.empty());
  EXPECT_LT(first.DATA.capacity(), 100u);
  EXPECT_LT(s.MessageBytesHeld(), 200000);
  s.Packet(1, "\r\n.\r\n");
  EXPECT_EQ(s.Take(), "452 requested action not taken: insufficient system storage\r\n");
  server::SetSMTPLogCapture(nullptr);
  // Its one line says why, once (not again as a message that memory could not hold).
  EXPECT_EQ(logged, std::vector<std::string>{
                        "452 Out of memory: the message held the most memory and was let go"});
  s.Packet(2, "Subject: small\r\n\r\nbody\r\n.\r\n");
  EXPECT_EQ(s.Take(), "250 Message received okay\r\n");
}

// The message bytes all connections hold stay within one budget: a DATA that would pass it is
// answered 452 at once, a message that would grow past it gets 452 at its end (its bytes let go
// meanwhile); either session goes on, and once memory is free again messages are taken.
// The budget's refusals go to the connections that hold the most: a newcomer's DATA lets go of
// the largest message held (answered 452 at its end), and a message that would grow past what
// any other holds is the one refused.
TEST_F(Data, MessagesInMemoryStayWithinTheBudgetAndItsRefusalsGoToTheLargest) {
  s.max_message_memory = 2250000;
  const std::string chunk(10000, 'h');
  auto send = [&](int32_t sockid, int chunks) {
    for (int i = 0; i < chunks; ++i) s.Packet(sockid, chunk);
  };
  Begin(1);
  send(1, 50);  // the first buffer grown once, to 1,100,000 bytes
  Begin(2);
  send(2, 50);
  EXPECT_EQ(s.MessageBytesHeld(), 2200000);
  s.Connect(3);
  s.Take();
  s.Packet(3, "MAIL FROM:<s@remote.example>\r\nRCPT TO:<beta@example.com>\r\nDATA\r\n");
  EXPECT_TRUE(s.Take().ends_with("354 Start mail input, end with <CRLF>.<CRLF>\r\n"));
  EXPECT_LT(s.MessageBytesHeld(), 1300000);
  s.Packet(1, "\r\n.\r\nNOOP\r\n");
  EXPECT_EQ(s.Take(),
            "452 requested action not taken: insufficient system storage\r\n250 Cool.\r\n");
  send(3, 120);  // would need a second growth, to 2,100,000 bytes: more than any other holds
  EXPECT_LE(s.MessageBytesHeld(), s.max_message_memory);
  s.Packet(3, "\r\n.\r\nNOOP\r\n");
  EXPECT_EQ(s.Take(),
            "452 requested action not taken: insufficient system storage\r\n250 Cool.\r\n");
  s.Packet(2, "\r\n.\r\n");
  EXPECT_EQ(s.Take(), "250 Message received okay\r\n");
  const auto bodies = Bodies("alpha");
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_TRUE(bodies[0] == Repeat(chunk, 50)) << bodies[0].size();
  EXPECT_TRUE(Messages("beta").empty());
}

// A client that trickles bytes never goes idle: a session without a MAIL ends a minute after it
// opened, any session at 20 idle limits, and a message must arrive at min_data_bytes_per_second
// once DATA is a minute old.
TEST_F(Data, TricklingClientsMeetTheSessionDeadlineAndTheMinimumDataRate) {
  rt::ScopedManualClock clock;
  s.INACTIVETIMEOUT = 9000;  // 90 s: the deadline is 1800 s
  Begin(1);
  s.Packet(1, std::string(20000, 'x'));
  clock->Advance(30000);
  s.Packet(1, "x");  // within the first minute: not judged yet
  EXPECT_EQ(s.Take(), "");
  clock->Advance(31000);
  s.Packet(1, "x");  // 20002 bytes in 61 s: below 512 a second
  EXPECT_EQ(s.Take(), "421 Message data arriving too slowly, closing connection\r\n");
  EXPECT_EQ(s.Connections().count(1), 0u);

  s.Connect(3);
  s.Take();
  clock->Advance(59000);
  s.Packet(3, "NOOP\r\n");
  EXPECT_EQ(s.Take(), "250 Cool.\r\n");
  clock->Advance(2000);
  s.Packet(3, "N");  // a byte every 20 s would have kept it from ever going idle
  EXPECT_EQ(s.Take(), "421 No message within the time allowed, closing connection\r\n");
  EXPECT_EQ(s.Connections().count(3), 0u);

  s.Connect(2);
  s.Take();
  s.Packet(2, "HELO trickler.example\r\nMAIL FROM:<a@b.example>\r\n");
  s.Take();
  for (int i = 0; i < 30; ++i) {
    clock->Advance(60000);
    s.Packet(2, "NOOP\r\n");
    ASSERT_EQ(s.Take(), "250 Cool.\r\n") << i;
  }
  clock->Advance(1000);
  s.Packet(2, "NOOP\r\n");
  EXPECT_EQ(s.Take(), "421 Session time limit reached, closing connection\r\n");
  EXPECT_EQ(s.Connections().count(2), 0u);
}

TEST_F(Data, RecipientsThatResolveToNothingStoreNothingAndAFailedCopyGives452) {
  AddMailBox("gamma");
  {
    core::GlobalLock g;
    for (core::MailBoxRecord& m : core::qMailBoxes.Rows())
      if (m.MAILBOXNAME == "gamma") m.REJECTNULL = 1;
  }
  Begin(1, "gamma@example.com");
  s.Packet(1, "x\r\n.\r\n");
  EXPECT_EQ(s.Take(), "250 Message received okay (but internally rejected)\r\n");
  EXPECT_TRUE(Messages("gamma").empty());
  // The mailbox row vanishes between RCPT and the end of the data.
  s.Packet(1, "MAIL FROM:<a@b.example>\r\nRCPT TO:<beta@example.com>\r\nDATA\r\n");
  s.Take();
  {
    core::GlobalLock g;
    for (size_t i = 1; i <= core::qMailBoxes.Records(); ++i)
      if (core::qMailBoxes.At(i).MAILBOXNAME == "beta") {
        core::qMailBoxes.Get(i);
        core::qMailBoxes.Delete();
      }
  }
  s.Packet(1, "x\r\n.\r\n");
  EXPECT_EQ(s.Take(),
            "452 requested action not taken: insufficient system storage or email contains "
            "virus.\r\n");
  EXPECT_TRUE(Messages("beta").empty());
}

// The statistics file is made durable with the process lock let go: nobody waits on the lock
// for a folder sync. A connection, a stored message and the stop each want a save.
TEST_F(Data, TheStatisticsAreWrittenOutsideTheProcessLock) {
  int writes = 0, locked = 0;
  {
    rt::ScopedDurableHook hook([&](rt::DurableStep, const std::string& target) {
      if (!target.ends_with("Stats.xml")) return 0;
      ++writes;
      locked += rt::ProcessLock().HeldByMe();
      return 0;
    });
    Begin(1);
    s.Packet(1, "counted\r\n.\r\n");
    EXPECT_EQ(s.Take(), "250 Message received okay\r\n");
    s.Kill();
  }
  EXPECT_GT(writes, 0);
  EXPECT_EQ(locked, 0);
}

// What the disk saw before the 250: the message file synced under its temporary name, renamed
// into place, then its folder synced holding it. (A SIGKILL keeps what is in the page cache, so
// only the real syncs show this.)
TEST_F(Data, TheMessageAndItsFolderAreOnDiskBeforeThe250) {
  core_test::SyncRecording disk;
  Begin(1);
  s.Packet(1, "synced\r\n.\r\n");
  ASSERT_EQ(s.Take(), "250 Message received okay\r\n");
  const std::vector<core_test::SyncSeen> seen = disk.Seen();
  const auto names = core_test::FolderNames(Folder("alpha"));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(core_test::SyncedThenRenamedThenFolderSynced(seen, Folder("alpha") + "/" + names[0]),
            "");
}

// Auto-responses are owed only for a message on disk: a recipient alone, or a message whose copy
// could not be stored, asks for none; a stored message for exactly one, once its reply is out.
TEST_F(Data, AutoResponsesFollowOnlyAStoredMessageAndItsReply) {
  {
    core::GlobalLock g;
    for (core::MailBoxRecord& m : core::qMailBoxes.Rows())
      if (m.MAILBOXNAME == "alpha") m.AUTORESPONSEFLAG = 1;
  }
  struct Host : server::SMTPServerHost {
    void AfterDelivery(std::string_view sender, rt::Queue<core::AutoResponseQueueType>& responses,
                       std::string_view) override {
      calls.push_back(std::string(sender) + " for " + responses.At(1).MailBox.Str() +
                      " after: " + server->Take());
    }
    PacketServer* server = nullptr;
    std::vector<std::string> calls;
  } host;
  PacketServer p(&host);
  host.server = &p;
  p.store_threads = 0;
  p.LOCALHOSTNAME = "mail.example.com";
  p.Init(net::NET_SimplrIzavud);
  const std::string message =
      "MAIL FROM:<s@remote.example>\r\nRCPT TO:<alpha@example.com>\r\nDATA\r\nx\r\n.\r\n";
  p.Connect(1);
  p.Packet(1, "MAIL FROM:<s@remote.example>\r\nRCPT TO:<alpha@example.com>\r\nQUIT\r\n");
  EXPECT_TRUE(host.calls.empty());
  p.Connect(2);
  p.Take();
  {
    rt::ScopedDurableHook full([](rt::DurableStep step, const std::string& target) {
      return step == rt::DurableStep::Write && target.find("/alpha/") != std::string::npos ? ENOSPC
                                                                                           : 0;
    });
    p.Packet(2, message);
  }
  EXPECT_NE(p.Take().find("452 requested action not taken"), std::string::npos);
  EXPECT_TRUE(host.calls.empty());
  p.Packet(2, message);
  EXPECT_EQ(host.calls, (std::vector<std::string>{
                            "s@remote.example for alpha after: 250 <s@remote.example>... Sender "
                            "okay\r\n250 <alpha@example.com>... Recipient okay\r\n354 Start mail "
                            "input, end with <CRLF>.<CRLF>\r\n250 Message received okay\r\n"}));
  EXPECT_EQ(Messages("alpha").size(), 1u);
  p.Kill();
}

// A message is stored whole or not at all: a copy that fails takes back the copies stored
// before it (files, rows, counters), so the client's retry stores each once. And one copy per
// mailbox, whatever number of names led to it.
TEST_F(Data, AMessageIsStoredInEveryMailboxOrInNoneAndOnceForManyNames) {
  AddAlias("far@example.com", core::ES_SYSTEM_OUTBOX, "far@remote.example");
  for (const char* name : {"a1@example.com", "a2@example.com", "a3@example.com"})
    AddAlias(name, "alpha");
  core::GlobalOptions.IPRulesSMTPDefault = 0;  // may relay
  const std::string message =
      "MAIL FROM:<s@remote.example>\r\nRCPT TO:<a1@example.com>\r\nRCPT TO:<a2@example.com>\r\n"
      "RCPT TO:<a3@example.com>\r\nRCPT TO:<far@example.com>\r\nRCPT TO:<beta@example.com>\r\n"
      "DATA\r\nSubject: t\r\n\r\nbody\r\n.\r\n";
  s.Connect(1);
  s.Take();
  {
    rt::ScopedDurableHook full([](rt::DurableStep step, const std::string& target) {
      return step == rt::DurableStep::Write && target.find("/beta/") != std::string::npos ? ENOSPC
                                                                                          : 0;
    });
    s.Packet(1, message);
  }
  EXPECT_NE(s.Take().find("452 requested action not taken"), std::string::npos);
  for (const std::string box : {"alpha", "beta", " outbox"}) {
    EXPECT_TRUE(Messages(box).empty()) << box;
    EXPECT_TRUE(Rows(box).empty()) << box;
    EXPECT_EQ(Row(box).MESSAGECOUNT, 0) << box;
    EXPECT_EQ(Row(box).TOTALBYTES, 0) << box;
  }
  EXPECT_EQ(core::xmlOutboxEmails.E_CountRecords(), 0);
  EXPECT_EQ(core::GlobalStats.SMTPEMAILS, 0);

  s.Packet(1, message);
  EXPECT_NE(s.Take().find("250 Message received okay\r\n"), std::string::npos);
  ASSERT_EQ(Messages("alpha").size(), 1u);
  // Three names for alpha: its Received header names none of them.
  EXPECT_EQ(Messages("alpha")[0].find("\tfor <"), std::string::npos);
  EXPECT_EQ(Messages("beta").size(), 1u);
  EXPECT_EQ(Messages(" outbox").size(), 1u);
  EXPECT_EQ(Row("alpha").MESSAGECOUNT, 1);
  EXPECT_EQ(core::GlobalStats.SMTPEMAILS, 3);
}

TEST(SMTPUnstuff, DotsAtLineStartsLoseOneDot) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {{"..", "."},
                        {"...", ".."},
                        {"a\r\n..b", "a\r\n.b"},
                        {"a\n..b", "a\n..b"},
                        {".a", ".a"},
                        {"a..b", "a..b"},
                        {"", ""},
                        {"\r\n..\r\n..", "\r\n.\r\n."}};
  for (const Case& c : cases) {
    std::string d = c.in;
    server::UnstuffDots(d);
    EXPECT_EQ(Visible(d), Visible(c.out)) << Visible(c.in);
  }
}

}  // namespace
