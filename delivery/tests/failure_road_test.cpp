// A message's whole failure road through real send runs against a real SMTP peer on loopback
// that refuses its recipient with 451, then 550: retries at the rising delay, the two delay
// warnings and the final reports in the sender's local mailbox (read back with Python's email
// package), the message removed from the outbox, and a restart in the middle changing nothing.
// Wall time jumps between the runs; timers keep running on real time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/email_common.h"
#include "core/outbox.h"
#include "core/tests/mail_store_fixture.h"
#include "core/tests/parsed_mail.h"
#include "delivery/send_manager.h"
#include "delivery/send_worker.h"
#include "net/callback.h"
#include "net/tests/net_test_util.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "rt/lock_io.h"
#include "rt/tests/fifo_wait.h"
#include "rt/thread.h"

namespace {

// Real monotonic time, wall time moved on by the test; local time is UTC.
class ShiftedClock : public rt::Clock {
 public:
  int64_t MonoMs() override { return real_.MonoMs(); }
  int64_t UnixMs() override { return real_.UnixMs() + shift_.load(); }
  int32_t UtcOffsetSeconds(int64_t) override { return 0; }
  void Shift(int64_t ms) { shift_ += ms; }

 private:
  rt::RealClock real_;
  std::atomic<int64_t> shift_{0};
};

struct RowState {
  int32_t priority = 0, warning1 = 0, warning2 = 0;
  int64_t resend = 0;
  bool operator==(const RowState&) const = default;
};

class FailureRoad : public core_test::MailStoreTest {
 protected:
  void SetUp() override {
    rt::SetClock(&clock_);
    MailStoreTest::SetUp();
    nettest::EnsureStarted();
    peer_ = std::make_unique<nettest::Child>(std::vector<std::string>{
        "/usr/bin/python3", nettest::SourceDir() + "/delivery/tests/peers/failing_peer.py"});
    std::string line;
    ASSERT_TRUE(peer_->ReadLine(line) && line.starts_with("port ")) << line;
    core::GlobalLock g;
    core::qDomains.rec.DOMAIN = "local.test";
    core::qDomains.Add();
    core::GlobalOptions.SendType = 3;  // through the relay, which is the peer
    core::GlobalOptions.ConnectionType = 1;
    core::GlobalOptions.SendRelayServer = "127.0.0.2";
    core::GlobalOptions.SendRelayPort = std::stoi(line.substr(5));
    core::GlobalOptions.SendMaxThreads = 2;
    core::GlobalOptions.PostMasterName = "Post Master";
    core::GlobalOptions.PostMasterEmail = "postmaster@local.test";
    core::GlobalEmailCommon().E_GracefulCloseSending = 0;
  }
  void TearDown() override {
    if (peer_) {
      peer_->CloseInput();
      peer_->Wait();
    }
    net::NetCloseCallBackWindow();
    EXPECT_TRUE(net::NetJoinCallBackWindow(nettest::kWaitMs));
    MailStoreTest::TearDown();
    rt::SetClock(nullptr);
  }

  // One send run on a thread of its own, as the main window starts it; false when it did not
  // end in time. A wait of the run on a FIFO (at `fifo`) fails the test as it begins, and is
  // let go.
  bool SendRun(const std::string& fifo = "") {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    rt::Start(
        [&] {
          delivery::WindowEmailSendManager();
          std::lock_guard<std::mutex> l(m);
          done = true;
          cv.notify_all();
        },
        "test-send-run");
    std::unique_lock<std::mutex> l(m);
    const rt_test::FifoWait waited = rt_test::WaitWatchingFifo(
        fifo, [&](std::chrono::milliseconds d) { return cv.wait_for(l, d, [&] { return done; }); },
        std::chrono::seconds(30));
    EXPECT_NE(waited, rt_test::FifoWait::kWaited) << "the send run waited on a FIFO";
    return done;
  }
  static size_t OutboxCount() {
    core::GlobalLock g;
    return core::qOutboxEmails.Records();
  }
  static int64_t Now2000() { return rt::SecondsSince2000(rt::Today(), rt::ClockTime()); }
  // Outbox rows by the recipient in their file.
  static std::map<std::string, RowState> Rows() {
    std::map<std::string, RowState> out;
    core::GlobalLock g;
    for (const core::OutboxEmailRecord& r : core::qOutboxEmails.Rows()) {
      const std::string text = core_test::ReadFile(r.FILENAME.Str());
      const std::string who = text.find("always-temp2") != std::string::npos  ? "null"
                              : text.find("always-temp") != std::string::npos ? "temp"
                                                                              : "perm";
      out[who] = RowState{r.EPRIORITY, r.EWARNING1SENT, r.EWARNING2SENT, r.EONLYRESENDSS2000};
    }
    return out;
  }
  // The messages in alpha as Python reads them, oldest first.
  std::vector<nlohmann::json> AlphaMail() const {
    std::vector<nlohmann::json> out;
    for (const std::string& n : core_test::FolderNames(Folder("alpha")))
      out.push_back(core_test::ParseMail(Folder("alpha") + "/" + n));
    return out;
  }

  ShiftedClock clock_;
  std::unique_ptr<nettest::Child> peer_;
};

// Every 4xx reply keeps the message (450 and 452 as much as 451); the give-up time is exact: a
// message 48 hours old gets its final report and leaves, one a minute younger is kept.
TEST_F(FailureRoad, EveryTransientReplyKeepsTheMessageAndTheGiveUpTimeIsExact) {
  auto store = [&](const std::string& to) {
    ASSERT_TRUE(Store(core::ES_SYSTEM_OUTBOX,
                      "From: Alpha <alpha@local.test>\r\nTo: " + to + "\r\nSubject: " + to +
                          "\r\n\r\nHello.",
                      "MAIL FROM: <alpha@local.test>\r\nRCPT TO: <" + to + ">\r\nDATA\r\n")
                    .recorded);
    // The entry's time is its file's: on the test's clock instead.
    core::GlobalLock g;
    core::qOutboxEmails.Rows().back().DATE = rt::Today();
    core::qOutboxEmails.Rows().back().TIME = rt::ClockTime();
  };
  auto reply = [&](const std::string& text) {
    peer_->Write("reply " + text + "\n");
    std::string line;
    for (int i = 0; i < 1000 && peer_->ReadLine(line) && line != "ok";) ++i;
  };
  store("x@remote.test");
  clock_.Shift(60 * 1000);
  store("y@remote.test");
  for (const char* transient : {"450 4.2.0 mailbox busy", "452 4.3.1 out of space"}) {
    reply(transient);
    clock_.Shift(4 * 3600 * 1000);  // past any retry time
    ASSERT_TRUE(SendRun());
    EXPECT_EQ(OutboxCount(), 2u) << transient;
  }
  // At the next run x@ is 48 hours old, y@ 47 h 59 min.
  reply("451 4.3.0 try again later");
  clock_.Shift((40 * 60 - 1) * 60 * 1000);
  const size_t before = AlphaMail().size();
  ASSERT_TRUE(SendRun());
  const std::vector<nlohmann::json> mail = AlphaMail();
  ASSERT_EQ(OutboxCount(), 1u);
  ASSERT_GT(mail.size(), before);
  int finals = 0;
  for (size_t i = before; i < mail.size(); ++i) {
    if (core_test::Header(mail[i], "Subject") != "Email Sending Error: An email could not be sent")
      continue;
    ++finals;
    EXPECT_EQ(mail[i]["parts"][3]["inner_subject"], "x@remote.test");
  }
  EXPECT_EQ(finals, 1);
  const std::string kept = core_test::ReadFile(core::qOutboxEmails.Rows().front().FILENAME.Str());
  EXPECT_NE(kept.find("Subject: y@remote.test"), std::string::npos);
}

TEST_F(FailureRoad, WarningsThenFinalReports) {
  for (const char* to : {"x@remote.test", "always-temp@remote.test"})
    ASSERT_TRUE(
        Store(core::ES_SYSTEM_OUTBOX,
              "From: Alpha <alpha@local.test>\r\nTo: " + std::string(to) +
                  "\r\nSubject: Road\r\n\r\nHello.",
              "MAIL FROM: <alpha@local.test>\r\nRCPT TO: <" + std::string(to) + ">\r\nDATA\r\n")
            .recorded);
  // A message from the null sender fails in the same way and is never reported.
  ASSERT_TRUE(Store(core::ES_SYSTEM_OUTBOX, "Subject: bounce\r\n\r\nx",
                    "MAIL FROM: <>\r\nRCPT TO: <always-temp2@remote.test>\r\nDATA\r\n")
                  .recorded);
  const int64_t start = Now2000();
  std::map<std::string, int> attempts;
  bool restarted = false, switched = false;
  for (int run = 0; run < 80 && !Rows().empty(); ++run) {
    const std::map<std::string, RowState> before = Rows();
    const int64_t now = Now2000();
    ASSERT_TRUE(SendRun()) << "run " << run;
    const std::map<std::string, RowState> after = Rows();
    for (const auto& [who, b] : before) {
      if (b.priority >= 4 && b.resend > now) {
        EXPECT_EQ(after.at(who), b) << who << " was not due";  // waited for its time
        continue;
      }
      ++attempts[who];
      if (!after.count(who)) continue;  // given up
      const RowState& a = after.at(who);
      // The delay rises by 20 minutes a failure up to 3 hours, each within +-20 %.
      EXPECT_EQ(a.priority, std::max(b.priority, 3) + 1) << who;
      const int64_t base = std::min<int64_t>((a.priority - 3) * 1200, 10800);
      EXPECT_GE(a.resend - now, base * 80 / 100 - 1) << who << " priority " << a.priority;
      EXPECT_LE(a.resend - now, base * 120 / 100 + 1) << who << " priority " << a.priority;
      const int64_t hours = (now - start) / 3600;
      EXPECT_EQ(a.warning1, hours >= 1 ? 1 : 0) << who << " at " << hours << " h";
      EXPECT_EQ(a.warning2, hours >= 12 ? 1 : 0) << who << " at " << hours << " h";
    }
    // A restart once both warnings are out: the state comes back from the disk unchanged.
    if (!restarted && after.count("perm") && after.at("perm").warning2 == 1) {
      core::xmlOutboxEmails.Reset();
      core::GlobalMailStore().LoadMailStore(true);
      EXPECT_EQ(Rows(), after);
      restarted = true;
    }
    // Past 20 hours the peer refuses for good: the next try ends the first message.
    if (!switched && (now - start) / 3600 >= 20) {
      peer_->Write("reply 550 5.1.1 no such user\n");
      std::string line;
      for (int i = 0; i < 1000 && peer_->ReadLine(line) && line != "ok";) ++i;
      switched = true;
    }
    // On to the next retry time.
    int64_t next = INT64_MAX;
    for (const auto& [who, r] : Rows()) next = std::min(next, r.resend);
    if (next != INT64_MAX && next >= Now2000()) clock_.Shift((next - Now2000() + 1) * 1000);
  }
  EXPECT_TRUE(restarted);
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(core_test::FolderNames(Folder(core::ES_SYSTEM_OUTBOX)).empty());
  EXPECT_GE(attempts["perm"], 10);
  EXPECT_GE(attempts["temp"], 15);

  // Two warnings for each reported message, then its final report: the 550 one at once, the
  // other once 48 hours had passed. The null-sender message left without a word.
  std::vector<std::string> subjects;
  for (const nlohmann::json& m : AlphaMail()) {
    ASSERT_TRUE(m.is_object());
    EXPECT_TRUE(m["defects"].empty()) << m["defects"].dump();
    subjects.push_back(core_test::Header(m, "Subject"));
    if (subjects.back().starts_with("Email Sending Error")) {
      EXPECT_EQ(m["parts"][0]["type"], "multipart/report");
      EXPECT_EQ(m["parts"][2]["type"], "message/delivery-status");
      EXPECT_EQ(m["parts"][3]["inner_subject"], "Road");
      const std::string rcpt = m["parts"][2]["fields"][1]["Final-Recipient"];
      const std::string html = m["parts"][1]["text"];
      // The refused one tells the peer's 550; the other one the 451 it got for 48 hours.
      EXPECT_NE(html.find(rcpt == "rfc822; x@remote.test" ? "<b>Error Number</b>: 550<br>"
                                                          : "<b>Error Number</b>: 451<br>"),
                std::string::npos)
          << rcpt;
    }
  }
  const std::string notice = "Email Sending Notice: Email still waiting to be sent";
  EXPECT_EQ(std::count(subjects.begin(), subjects.end(), notice), 4);
  EXPECT_EQ(std::count(subjects.begin(), subjects.end(),
                       "Email Sending Error: An Email could not be sent"),
            1);
  EXPECT_EQ(std::count(subjects.begin(), subjects.end(),
                       "Email Sending Error: An email could not be sent"),
            1);
  EXPECT_EQ(subjects.size(), 6u);
}

}  // namespace

namespace {

// A refusal for good at the first try: the report goes to the sender at once, a copy to the
// postmaster and one to the address the options name (through the outbox, flagged to go with
// the next run, from the null sender); the message leaves the outbox.
TEST_F(FailureRoad, FinalErrorCopies) {
  peer_->Write("reply 550 5.1.1 no such user\n");
  std::string line;
  for (int i = 0; i < 100 && peer_->ReadLine(line) && line != "ok";) ++i;
  {
    core::GlobalLock g;
    core::GlobalOptions.SMTPSendErrorsToPostmaster = 1;
    core::GlobalOptions.SMTPSendErrorsToEmailAddress = 1;
    core::GlobalOptions.SMTPErrorsToThisEmailAddress = "audit@remote.test";
    core::qAliases.rec = core::AliasRecord{};
    core::qAliases.rec.ALIAS = "postmaster";
    core::qAliases.rec.AMAILBOXNAME = "beta";
    core::qAliases.Add();
  }
  ASSERT_TRUE(Store(core::ES_SYSTEM_OUTBOX, "From: alpha@local.test\r\nSubject: Once\r\n\r\nHi.",
                    "MAIL FROM: <alpha@local.test>\r\nRCPT TO: <x@remote.test>\r\nDATA\r\n")
                  .recorded);
  ASSERT_TRUE(SendRun());
  const std::string subject = "Email Sending Error: An Email could not be sent";
  for (const char* box : {"alpha", "beta"}) {
    const std::vector<std::string> names = core_test::FolderNames(Folder(box));
    ASSERT_EQ(names.size(), 1u) << box;
    const nlohmann::json m = core_test::ParseMail(Folder(box) + "/" + names[0]);
    EXPECT_EQ(core_test::Header(m, "Subject"), subject) << box;
  }
  core::OutboxEmailRecord copy;
  {
    core::GlobalLock g;
    ASSERT_EQ(core::qOutboxEmails.Records(), 1u);  // only the copy for the named address
    copy = core::qOutboxEmails.At(1);
  }
  EXPECT_EQ(copy.SENDFLAG, 1);
  const nlohmann::json m = core_test::ParseMail(copy.FILENAME.Str());
  EXPECT_EQ(m["envelope"][0], "MAIL FROM:<>");
  EXPECT_EQ(m["envelope"][1], "RCPT TO:<audit@remote.test>");
  EXPECT_EQ(core_test::Header(m, "Subject"), subject);
}

}  // namespace

namespace {

// The sender's newest message in alpha, as stored; "" when none came after `before` of them.
std::string NewestAfter(const std::string& folder, size_t before) {
  const std::vector<std::string> names = core_test::FolderNames(folder);
  return names.size() > before ? core_test::ReadFile(folder + "/" + names.back()) : "";
}

// A session that fails before the message is taken. The connection gone mid-session and a
// refused open are kept for another try, and so is a refused relay login (535): it says nothing
// about the message. A refusal at the greeting (554) is final. The sender is told each failure
// as it was: only the connection gone is "no longer connected".
TEST_F(FailureRoad, SessionFailuresAreKeptOrReportedAsTheirKindSays) {
  {
    core::GlobalLock g;
    core::GlobalOptions.SENDTIMEOUTWARNING1 = 0;  // a kept message's first warning at once
    core::GlobalOptions.SendRelayLogin = "relay";
    core::GlobalOptions.SendRelayPassword = "secret";
  }
  const struct {
    const char* mode;
    bool kept;
    const char* number;       // the report's error number
    const char* description;  // how the report's error description begins
  } cases[] = {
      {"close", true, "-34", "Client no longer connected to server\r\nThe remote"},
      {"refuse", true, "-53", "The requested connection could not be opened"},
      {"535", true, "535", "5.7.8 authentication failed"},
      {"554", false, "554", "5.3.2 peer.test takes no mail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    nettest::Child peer({"/usr/bin/python3",
                         nettest::SourceDir() + "/delivery/tests/peers/session_peer.py", c.mode});
    std::string line;
    ASSERT_TRUE(peer.ReadLine(line) && line.starts_with("port ")) << line;
    {
      core::GlobalLock g;
      core::GlobalOptions.SendRelayPort = std::stoi(line.substr(5));
    }
    ASSERT_TRUE(Store(core::ES_SYSTEM_OUTBOX, "From: alpha@local.test\r\nSubject: S\r\n\r\nHi.",
                      "MAIL FROM: <alpha@local.test>\r\nRCPT TO: <x@remote.test>\r\nDATA\r\n")
                    .recorded);
    const size_t before = core_test::FolderNames(Folder("alpha")).size();
    ASSERT_TRUE(SendRun());
    const std::string told = NewestAfter(Folder("alpha"), before);
    EXPECT_NE(told.find(c.kept ? "Subject: Email Sending Notice: Email still waiting to be sent"
                               : "Subject: Email Sending Error: An Email could not be sent"),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("<b>Error Number</b>: " + std::string(c.number) + "<br>"),
              std::string::npos)
        << told;
    const std::string heading = "<b>Error Description</b>:";
    size_t at = told.find(heading);
    ASSERT_NE(at, std::string::npos) << told;
    at = told.find_first_not_of(' ', at + heading.size());
    EXPECT_EQ(told.substr(at, std::string(c.description).size()), c.description) << told;
    core::GlobalLock g;
    rt::IoUnderLock io("the test empties the outbox under the lock");
    EXPECT_EQ(core::qOutboxEmails.Records(), c.kept ? 1u : 0u);
    while (core::qOutboxEmails.Records() > 0)
      core::xmlOutboxEmails.E_Delete(core::qOutboxEmails.At(1).EMAILID);
  }
}

// A message file that cannot be read is kept for another try, and the log tells what the file
// did, not a network error's text.
TEST_F(FailureRoad, AMessageFileThatCannotBeReadIsLoggedAsTheFilesError) {
  const std::string outbox = Folder(core::ES_SYSTEM_OUTBOX);
  const struct {
    const char* what;
    std::function<void(const std::string&)> spoil;
    const char* logged;
    std::string after = "";              // logged after the file's name
    std::function<void()> mend = [] {};  // undoes what `spoil` did beside the file
  } cases[] = {
      {"gone", [](const std::string& f) { std::filesystem::remove(f); },
       "Error opening file - could not load data. Filename = "},
      {"empty", [](const std::string& f) { std::filesystem::resize_file(f, 0); },
       "Could not calculate File Size or zero length file. Filename = "},
      // What is no plain file of the outbox's own is refused at its open: a folder, a second
      // name of a file elsewhere (whose bytes are never sent), a FIFO (never waited on).
      {"a folder in its place",
       [](const std::string& f) {
         std::filesystem::remove(f);
         std::filesystem::create_directory(f);
         core_test::WriteFile(f + "/x", std::string(100, 'x'));
       },
       "Error opening file - could not load data. Filename = "},
      {"a second name of a file elsewhere",
       [](const std::string& f) {
         const std::string other = ::testing::TempDir() + "failure_road_outside.eml";
         std::filesystem::remove(other);
         core_test::WriteFile(other, "From: alpha@local.test\r\nSubject: outside\r\n\r\nNot ours.");
         std::filesystem::remove(f);
         std::filesystem::create_hard_link(other, f);
       },
       "Error opening file - could not load data. Filename = "},
      {"a FIFO in its place",
       [](const std::string& f) {
         std::filesystem::remove(f);
         ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
       },
       "Error opening file - could not load data. Filename = "},
      // The outbox folder itself made a FIFO once the message was in it: named as a store
      // into it names it.
      {"the outbox folder a FIFO",
       [&](const std::string&) {
         std::filesystem::rename(outbox, outbox + ".away");
         ASSERT_EQ(::mkfifo(outbox.c_str(), 0600), 0);
       },
       "Error opening file - could not load data. Filename = ",
       " (the mailbox folder [" + outbox + "] is a FIFO (named pipe), not a folder)",
       [&] {
         std::filesystem::remove(outbox);
         std::filesystem::rename(outbox + ".away", outbox);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const core::StoredMessage stored =
        Store(core::ES_SYSTEM_OUTBOX, "From: alpha@local.test\r\nSubject: S\r\n\r\nHi.",
              "MAIL FROM: <alpha@local.test>\r\nRCPT TO: <x@remote.test>\r\nDATA\r\n");
    ASSERT_TRUE(stored.recorded);
    c.spoil(stored.file);
    {
      core::GlobalLock g;
      core::qLogSMTPClient.Free();
    }
    ASSERT_TRUE(SendRun(stored.file));
    c.mend();
    std::string log;
    {
      core::GlobalLock g;
      rt::IoUnderLock io("the test empties the outbox under the lock");
      for (const core::LogSMTPClientRecord& r : core::qLogSMTPClient.Rows())
        log += r.TEXT.Str() + "\n";
      ASSERT_EQ(core::qOutboxEmails.Records(), 1u);
      EXPECT_EQ(core::qOutboxEmails.At(1).EPRIORITY, 4);  // tried, and kept for the next try
      core::xmlOutboxEmails.E_Delete(core::qOutboxEmails.At(1).EMAILID);
    }
    EXPECT_NE(log.find(c.logged + stored.file + c.after), std::string::npos) << log;
    EXPECT_NE(log.find("Error = " + std::to_string(delivery::ES_ErrorMessageFile)),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("which means"), std::string::npos) << log;
    std::filesystem::remove_all(stored.file);
  }
}

}  // namespace
