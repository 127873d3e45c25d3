// Auto-responses and postmaster notices, stored through the real mail store and read back with
// Python's email package.
#include "core/auto_response.h"

#include <latch>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/disk_reserve.h"
#include "core/generated_mail.h"
#include "core/postmaster_notice.h"
#include "core/stores.h"
#include "mail_store_fixture.h"
#include "parsed_mail.h"
#include "rt/clock.h"

namespace {

using core_test::FolderNames;
using core_test::ReadFile;

constexpr int64_t kHourMs = 3600 * 1000;

class AutoResponse : public core_test::MailStoreTest {
 protected:
  void SetUp() override {
    MailStoreTest::SetUp();
    core::ResetAutoResponseMemory();
    core::SetGeneratedMailSource({[] { return std::string("mx.local.test"); },
                                  [] { return std::string("127.0.0.1 10.0.0.7"); },
                                  [](int32_t, int32_t) { return 4242; }});
    core::GlobalLock g;
    core::qDomains.rec.DOMAIN = "local.test";
    core::qDomains.Add();
    AddMailBox("gamma");
    Alias("both@local.test", "alpha");
    Alias("both@local.test", "beta");
    Alias("postmaster", "gamma");
    core::GlobalOptions.PostMasterEmail = "pm@local.test";
    core::GlobalOptions.PostMasterName = "Post Master";
  }
  void TearDown() override {
    core::SetGeneratedMailSource({});
    MailStoreTest::TearDown();
  }
  static void Alias(const std::string& alias, const std::string& box) {
    core::GlobalLock g;
    core::qAliases.rec = core::AliasRecord{};
    core::qAliases.rec.ALIAS = alias;
    core::qAliases.rec.AMAILBOXNAME = box;
    core::qAliases.Add();
  }
  // The message files of a mailbox, oldest first.
  std::vector<std::string> Files(const std::string& mailbox) const {
    std::vector<std::string> out;
    for (const std::string& n : FolderNames(Folder(mailbox)))
      if (n.ends_with(".eml")) out.push_back(Folder(mailbox) + "/" + n);
    return out;
  }
  static void Answer(std::string_view to, const std::string& mailbox = "alpha",
                     const std::string& header = "From: x\r\nSubject: hello\r\n\r\n",
                     const std::string& from = "") {
    core::SendAutoResponse(to, from, "", "Away", "I am away.", core::TRQ_ACTION_POPClient, mailbox,
                           header);
  }
  // The counter in a Message-ID: "<auto20260101t0000.0c1.<n>r4242@...>".
  static int Counter(const std::string& text) {
    std::smatch m;
    static const std::regex re(R"(Message-ID: <[a-z]+\d{8}t\d+\.\d+c\d+\.(\d+)r4242@)");
    return std::regex_search(text, m, re) ? std::stoi(m[1]) : -1;
  }
  static std::string MaskCounter(std::string text) {
    return std::regex_replace(text, std::regex(R"(c\d+\.\d+r4242@)"), "c#.#r4242@");
  }
};

// A mailbox without a sender field answers an external writer: one outbox copy, null sender,
// the dummy Reply-To, Auto-Submitted; the exact text.
TEST_F(AutoResponse, GoldenAnswerToExternalSender) {
  rt::ScopedManualClock clock(1767225600000 + 9 * kHourMs + 5 * 60000 + 7000 + 30, 3600);
  Answer("<Someone@Remote.test>");
  const std::vector<std::string> files = Files(core::ES_SYSTEM_OUTBOX);
  ASSERT_EQ(files.size(), 1u);
  const std::string expected =
      "MAIL FROM: <>\r\n"
      "RCPT TO: <Someone@Remote.test>\r\n"
      "DATA\r\n"
      "Received: from AutoResponse ([127.0.0.1 10.0.0.7]) by mx.local.test ([127.0.0.1 10.0.0.7] "
      "running " +
      std::string(rt::Clip(core::GlobalBrand().INFO.FULLNAME.View())) +
      ") with SMTP id <sender:AutoResponse> for <Someone@Remote.test>; "
      "Thu, 1 Jan 2026 10:05:07 +0100\r\n"
      "Message-ID: <auto20260101t100507.3c#.#r4242@mx.local.test>\r\n"
      "Date: Thu, 1 Jan 2026 10:05:07 +0100\r\n"
      "To: Someone@Remote.test<Someone@Remote.test>\r\n"
      "From: AutoResponse\r\n"
      "Reply-To: <no-reply@autoresponse.invalid>\r\n"
      "Subject: Away\r\n"
      "Auto-Submitted: auto-replied\r\n"
      "MIME-Version: 1.0\r\n"
      "Content-Type: text/plain; format=flowed\r\n"
      "\r\n"
      "I am away.";
  EXPECT_EQ(MaskCounter(ReadFile(files[0])), expected);
  const nlohmann::json m = core_test::ParseMail(files[0]);
  ASSERT_TRUE(m.is_object());
  EXPECT_TRUE(m["defects"].empty()) << m.dump();
  EXPECT_EQ(core_test::Header(m, "Auto-Submitted"), "auto-replied");
  EXPECT_EQ(m["parts"][0]["text"], "I am away.");
}

// Writers and messages that get no answer at all; one that does.
TEST_F(AutoResponse, WhoIsNeverAnswered) {
  using namespace std::literals;
  const struct {
    std::string_view to;
    const char* header;
    const char* mailbox;
    bool answered;
  } cases[] = {
      {"", "", "alpha", false},
      {"   ", "", "alpha", false},
      {"<>", "", "alpha", false},
      {"a@remote.test>\r\nRCPT TO: <b@remote.test", "", "alpha", false},  // injects a line
      {"a@remote.test\0x"sv, "", "alpha", false},
      {"MAILER-DAEMON@remote.test", "", "alpha", false},
      {"postmaster@remote.test", "", "alpha", false},
      {"x1@remote.test", "Auto-Submitted: auto-replied\r\n\r\n", "alpha", false},
      {"x2@remote.test", "Subject: s\r\nauto-submitted:auto-generated\r\n\r\n", "alpha", false},
      {"x3@remote.test", "Precedence: bulk\r\n\r\n", "alpha", false},
      {"x4@remote.test", "List-Id: <l.remote.test>\r\n\r\n", "alpha", false},
      {"x5@remote.test", "list-unsubscribe: <mailto:u@remote.test>\r\n\r\n", "alpha", false},
      {"alpha", "", "alpha", false},  // the mailbox itself
      {"x6@remote.test", "Auto-Submitted: no\r\n\r\n", "alpha", true},
      {"x7@remote.test", "Subject: a\r\n\r\nList-Id: only in the body\r\n", "alpha", true},
  };
  size_t stored = 0;
  for (const auto& c : cases) {
    Answer(c.to, c.mailbox, c.header);
    if (c.answered) ++stored;
    EXPECT_EQ(Files(core::ES_SYSTEM_OUTBOX).size() + Files("alpha").size(), stored)
        << "to " << c.to << " header " << c.header;
  }
}

// One answer per mailbox and sender within 24 hours on the injected clock; another mailbox
// still answers; the day after, the sender is answered again.
TEST_F(AutoResponse, OncePerSenderPerDay) {
  rt::ScopedManualClock clock;
  Answer("w@remote.test");
  clock->Advance(kHourMs);
  Answer("W@REMOTE.TEST");
  Answer("<w@remote.test>");
  EXPECT_EQ(Files(core::ES_SYSTEM_OUTBOX).size(), 1u);
  Answer("w@remote.test", "beta");
  EXPECT_EQ(Files(core::ES_SYSTEM_OUTBOX).size(), 2u);
  clock->Advance(23 * kHourMs - 1);
  Answer("w@remote.test");
  EXPECT_EQ(Files(core::ES_SYSTEM_OUTBOX).size(), 2u);
  clock->Advance(1);
  Answer("w@remote.test");
  EXPECT_EQ(Files(core::ES_SYSTEM_OUTBOX).size(), 3u);
}

// Each caller reads the clock before the lock, so a mark may be a moment ahead of its own time
// (another thread read the clock later and marked first): that is today's answer. A mark far
// ahead is left from before the wall clock was set back: the sender is answered again.
TEST_F(AutoResponse, AMarkAMomentAheadIsTodaysAndOneFarAheadIsNot) {
  rt::ScopedManualClock clock;
  Answer("w@remote.test");
  clock->SetUnixMs(clock->UnixMs() - 1000);
  Answer("w@remote.test");
  EXPECT_EQ(Files(core::ES_SYSTEM_OUTBOX).size(), 1u);
  clock->SetUnixMs(clock->UnixMs() - 2 * kHourMs);
  Answer("w@remote.test");
  EXPECT_EQ(Files(core::ES_SYSTEM_OUTBOX).size(), 2u);
}

// Threads answering the same senders at once, each round from a start together: every sender
// gets one answer (the look at today's answers and its mark are one step, on a map others
// write). Rounds over fresh memory give an unguarded look many chances to show.
TEST_F(AutoResponse, ManyThreadsAnswerEachSenderOnce) {
  constexpr int kThreads = 8, kSenders = 64, kRounds = 5;
  for (int round = 1; round <= kRounds; ++round) {
    core::ResetAutoResponseMemory();
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&start] {
        start.arrive_and_wait();
        for (int i = 0; i < kSenders; ++i) Answer("w" + std::to_string(i) + "@remote.test");
      });
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(Files(core::ES_SYSTEM_OUTBOX).size(), size_t(round * kSenders)) << round;
  }
}

// An address that resolves to two mailboxes: one copy in each, to its own mailbox name, with
// consecutive counters.
TEST_F(AutoResponse, TwoMailboxesThroughAnAlias) {
  Answer("both@local.test", "gamma");
  const std::vector<std::string> a = Files("alpha"), b = Files("beta");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  const std::string ta = ReadFile(a[0]), tb = ReadFile(b[0]);
  EXPECT_NE(ta.find("RCPT TO: <alpha>\r\n"), std::string::npos);
  EXPECT_NE(ta.find("To: alpha<alpha>\r\n"), std::string::npos);
  EXPECT_NE(tb.find("RCPT TO: <beta>\r\n"), std::string::npos);
  EXPECT_EQ(Counter(tb), Counter(ta) + 1);
}

// Two auto-responding mailboxes whose answers name each other: each answers once, however
// often the other's answer comes back (with or without its header).
TEST_F(AutoResponse, TwoAutoRespondersDoNotLoop) {
  Answer("beta", "alpha", "From: beta\r\n\r\n", "alpha");
  for (int round = 0; round < 5; ++round) {
    for (const char* box : {"alpha", "beta"}) {
      const std::string other = std::string(box) == "alpha" ? "beta" : "alpha";
      for (const std::string& f : Files(box)) {
        const std::string text = ReadFile(f);
        Answer(other, box, text.substr(text.find("DATA\r\n") + 6), box);
        Answer(other, box, "", box);
      }
    }
  }
  EXPECT_EQ(Files("beta").size(), 1u);
  EXPECT_EQ(Files("alpha").size(), 1u);
}

// A notice to the postmaster alias: in its mailbox, two parts that Python reads back whole,
// even with a body far beyond the old 8000-character text.
TEST_F(AutoResponse, PostmasterNotice) {
  const std::string html(20000, 'h');
  core::SendPostmasterMessage("Dial-up failed", "Plain words.", html, core::TRQ_HTMLHead(),
                              core::TRQ_ACTION_DUN);
  const std::vector<std::string> files = Files("gamma");
  ASSERT_EQ(files.size(), 1u);
  const std::string text = ReadFile(files[0]);
  EXPECT_TRUE(text.starts_with("MAIL FROM: <>\r\nRCPT TO: <gamma>\r\nDATA\r\n")) << text;
  EXPECT_NE(text.find("\r\nTo: postmaster<gamma>\r\nFrom: Post Master<pm@local.test>\r\n"),
            std::string::npos);
  EXPECT_NE(text.find("with SMTP id <sender:pm@local.test> for <gamma>"), std::string::npos);
  EXPECT_TRUE(text.ends_with("</body></html>\r\n------=_NextPart_000_0012_01C3A6FD.47F856A0--"));
  const nlohmann::json m = core_test::ParseMail(files[0]);
  ASSERT_TRUE(m.is_object());
  EXPECT_TRUE(m["defects"].empty()) << m.dump();
  EXPECT_EQ(core_test::Header(m, "Auto-Submitted"), "auto-generated");
  ASSERT_EQ(m["parts"].size(), 3u);
  EXPECT_EQ(m["parts"][0]["type"], "multipart/alternative");
  EXPECT_EQ(m["parts"][1]["type"], "text/plain");
  EXPECT_EQ(m["parts"][1]["text"], "Plain words.");
  EXPECT_EQ(m["parts"][2]["type"], "text/html");
  EXPECT_EQ(m["parts"][2]["charset"], "utf-8");
  std::string head = core::TRQ_HTMLHead();
  head = std::regex_replace(head, std::regex("\r\n"), "\n");
  EXPECT_TRUE(m["parts"][2]["text"] == head + "<body>\n" + html + "</body></html>");
}

// A notice always goes where it can be read, and says where: without a postmaster alias the
// first mailbox is made the postmaster (and told so); without any mailbox the options' address
// when it is elsewhere; never an outbox copy to a bare "postmaster", which could not arrive.
TEST_F(AutoResponse, APostmasterNoticeGoesWhereItCanBeRead) {
  const struct {
    const char* what;
    bool alias, mailboxes;
    const char* address;  // the options' postmaster address
    std::string where;
    std::string folder;  // the one folder that gets a notice ("" none)
    std::string rcpt;
  } cases[] = {
      {"the alias", true, true, "pm@local.test", "mailbox gamma", "gamma", "gamma"},
      {"no alias", false, true, "pm@local.test", "mailbox alpha", "alpha", "alpha"},
      {"no mailbox, the address elsewhere", false, false, "pm@remote.test",
       "<pm@remote.test> through the outbox", core::ES_SYSTEM_OUTBOX, "pm@remote.test"},
      {"no mailbox, the address here", false, false, "pm@local.test", "", "", ""},
      {"no mailbox, no address", false, false, "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      core::GlobalLock g;
      core::qAliases.Free();
      if (!c.mailboxes) core::qMailBoxes.Free();
      core::GlobalOptions.PostMasterEmail = c.address;
    }
    if (!c.mailboxes) AddMailBox(core::ES_SYSTEM_OUTBOX);
    if (c.alias) Alias("postmaster", "gamma");
    std::map<std::string, size_t> before;
    for (const char* box : {core::ES_SYSTEM_OUTBOX, "alpha", "beta", "gamma"})
      before[box] = Files(box).size();
    EXPECT_EQ(core::SendPostmasterMessage("Crash", "Plain words.", "<p>words</p>",
                                          core::TRQ_HTMLHead(), core::TRQ_ACTION_Other),
              c.where);
    for (const auto& [box, had] : before) {
      SCOPED_TRACE(box);
      const std::vector<std::string> now = Files(box);
      // The first mailbox made the postmaster is told so first.
      const size_t added = box == c.folder ? (c.alias || !c.mailboxes ? 1u : 2u) : 0u;
      ASSERT_EQ(now.size(), had + added);
      if (added == 0) continue;
      const std::string text = ReadFile(now.back());
      EXPECT_NE(text.find("RCPT TO: <" + c.rcpt + ">\r\n"), std::string::npos) << text;
      EXPECT_NE(text.find("Subject: Crash\r\n"), std::string::npos) << text;
      if (added == 2) {
        EXPECT_NE(ReadFile(now[now.size() - 2])
                      .find("Subject: Your account has been set up as the mail postmaster"),
                  std::string::npos);
      }
    }
    if (!c.mailboxes) {
      AddMailBox("alpha");
      AddMailBox("beta");
      AddMailBox("gamma");
    }
  }
}

// The reserve counts every copy a generated message makes, before the first: an answer to an
// alias of two mailboxes needs twice the room of an answer to one, and a notice that does not fit
// is not written, with a line in its log.
TEST_F(AutoResponse, GeneratedCopiesAllCountAgainstTheReserve) {
  // Room for one answer of about 2 KB, not for two, nor for a notice of 20 KB.
  core::SetProgramDiskReserve(
      {core::kDiskReserveBytes, [](const std::string&) { return core::kDiskReserveBytes + 3000; }});
  Answer("both@local.test", "gamma");
  Answer("alpha", "gamma");
  core::SendPostmasterMessage("Dial-up failed", "Plain words.", std::string(20000, 'h'),
                              core::TRQ_HTMLHead(), core::TRQ_ACTION_DUN);
  core::SetProgramDiskReserve({});
  EXPECT_EQ(Files("alpha").size(), 1u);
  EXPECT_TRUE(Files("beta").empty());
  EXPECT_TRUE(Files("gamma").empty());
  core::GlobalLock g;
  EXPECT_NE(core::GlobalDUNLog.find("Warning. A notice to the postmaster not written: its 1 copies "
                                    "would take the data folder's free space below its reserve"),
            std::string::npos)
      << core::GlobalDUNLog;
}

// The HTML head as its rule table gives it, 2189 characters (the link rules' declarations keep
// their trailing blank).
TEST(HTMLHead, Text) {
  const std::string& h = core::TRQ_HTMLHead();
  EXPECT_EQ(h.size(), 2189u);
  EXPECT_TRUE(h.starts_with("<head>\r\n<title>"));
  EXPECT_NE(h.find("\r\na:link     {color: #003399; font-family: Arial, Helvetica, sans-serif; "
                   "text-decoration: none }\r\n"),
            std::string::npos);
  EXPECT_NE(h.find("\r\n.FooterStyle           {color: #808080; background: #FAFBFC; "),
            std::string::npos);
  EXPECT_TRUE(h.ends_with("</style>\r\n</HEAD>\r\n"));
}

}  // namespace
