// The send manager driven by a fake worker factory: no network, no worker threads unless a test
// starts one. The test thread is the manager's thread; its events are pumped by hand.
#include "delivery/send_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "core/email_common.h"
#include "core/status_records.h"
#include "core/tests/mail_store_fixture.h"
#include "delivery/send_log.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "rt/thread.h"

namespace {

using delivery::EmailSendManager;
using delivery::WorkerReport;

// Records the workers it is asked to start; the test reports for them.
class FakeManager : public EmailSendManager {
 public:
  bool StartNewWorker(int slot) override {
    started.push_back(slot);
    messages[slot] = DataArray[size_t(slot)].message.EmailID;
    return start_ok;
  }
  std::vector<int> started;
  std::map<int, int32_t> messages;  // slot -> message id it was given
  bool start_ok = true;
};

WorkerReport Status(int32_t status, int32_t abort_all = 0) {
  WorkerReport r;
  r.StatusWorker = status;
  r.AbortAllSends = abort_all;
  return r;
}

class SendManager : public core_test::MailStoreTest {
 protected:
  void SetUp() override {
    MailStoreTest::SetUp();
    rt::Attach("send-manager-test");
    core::GlobalOptions.LogsShowDetailedLogs = 1;
    core::GlobalOptions.SendType = 2;
    core::GlobalOptions.SendMaxThreads = 5;
    core::GlobalEmailCommon().E_GracefulCloseSending = 0;
    Drain();
  }
  void TearDown() override {
    Drain();
    MailStoreTest::TearDown();
  }
  static void Drain() {
    rt::Event ev;
    for (int i = 0; i < 10000 && rt::Pending() > 0; ++i) rt::NextEvent(ev, 0);
  }

  void Outbox(int n) {
    for (int i = 0; i < n; ++i)
      ASSERT_TRUE(Store(core::ES_SYSTEM_OUTBOX, "Subject: " + std::to_string(i) + "\r\n\r\nx",
                        "MAIL FROM: <a@b.c>\r\nRCPT TO: <x@ext.test>\r\nDATA\r\n")
                      .recorded);
  }
  static std::vector<int32_t> OutboxIds() {
    core::GlobalLock g;
    std::vector<int32_t> ids;
    for (const core::OutboxEmailRecord& r : core::qOutboxEmails.Rows()) ids.push_back(r.EMAILID);
    return ids;
  }

  // Passes the thread's waiting events to the manager until none is left or the window is
  // asked to close; the manager's own posts are handled in the same loop.
  void Pump(EmailSendManager& m) {
    rt::Event ev;
    for (int i = 0; i < 10000 && !closed_ && rt::Pending() > 0; ++i) {
      if (!rt::NextEvent(ev, 0)) break;
      if (ev.number == rt::EVENT_CloseWindow)
        closed_ = true;
      else
        m.TakeEvent(ev.number);
    }
  }
  // The window's start: options, Init, first look at the slots.
  void Start(EmailSendManager& m) {
    m.ReadOptions();
    m.Init();
    rt::Post(rt::Current(), delivery::Event_EmailSendManager);
    Pump(m);
  }
  static std::vector<std::string> LogTexts(int32_t kind = 0) {
    core::GlobalLock g;
    std::vector<std::string> out;
    for (const core::LogSMTPClientRecord& r : core::qLogSMTPClient.Rows())
      if (kind == 0 || r.TYPE_TEXT == kind) out.push_back(r.TEXT.Str());
    std::reverse(out.begin(), out.end());  // newest first in the store
    return out;
  }
  static int Count(const std::vector<std::string>& texts, const std::string& text) {
    return int(std::count(texts.begin(), texts.end(), text));
  }

  bool closed_ = false;
};

// SendMaxThreads bounds the workers at once (held to 1..20); each pass starts at most one.
TEST_F(SendManager, WorkerCountAndOnePerPass) {
  const struct {
    int32_t option, workers;
    bool warned;
  } cases[] = {{1, 1, false}, {5, 5, false}, {25, 20, true}, {0, 1, false}, {-3, 1, false}};
  Outbox(22);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    core::qLogSMTPClient.Free();
    core::GlobalOptions.SendMaxThreads = c.option;
    core::GlobalForceAllToSend = 1;
    {
      FakeManager m;
      m.ReadOptions();
      m.Init();
      for (int pass = 1; pass <= 25; ++pass) {
        rt::Post(rt::Current(), delivery::Event_EmailSendManager);
        rt::Event ev;
        ASSERT_TRUE(rt::NextEvent(ev, 0));
        m.TakeEvent(ev.number);
        EXPECT_EQ(int(m.started.size()), std::min(pass, c.workers));
        Drain();  // the manager's own re-post: this test paces the passes itself
      }
      EXPECT_EQ(m.CurrentWorkers, c.workers);
      const int warnings = Count(LogTexts(core::ESLog_Error),
                                 "Warning Max Sending Threads was set too high. Limiting it to 20");
      EXPECT_EQ(warnings, c.warned ? 1 : 0);
      if (c.warned) {
        EXPECT_EQ(core::GlobalOptions.SendMaxThreads, 20);
      }
      m.Stop();
      closed_ = false;
      for (int slot : m.started) m.Link()->Report(slot, Status(delivery::ES_STATUS_Failed));
      Pump(m);
      EXPECT_TRUE(closed_);
      EXPECT_EQ(m.CurrentWorkers, 0);
    }
    // Each run puts its messages back: none was started twice, none was lost.
    EXPECT_EQ(OutboxIds().size(), 22u);
  }
}

// A run through the three results: delivered and given-up messages leave the outbox, a failed
// one stays with the retry data its worker set; then the end of the batch and the summary.
TEST_F(SendManager, ResultsAndSummary) {
  Outbox(3);
  const std::vector<int32_t> ids = OutboxIds();
  {
    FakeManager m;
    Start(m);
    ASSERT_EQ(m.started, (std::vector<int>{1, 2, 3}));
    m.Link()->Report(1, Status(delivery::ES_STATUS_Done));
    WorkerReport retry = Status(delivery::ES_STATUS_Failed);
    retry.SaveChanges = 1;
    retry.ePriority = 5;
    retry.eOnlyResendSS2000 = 123456;
    retry.eWarning1Sent = 1;
    m.Link()->Report(2, retry);
    EXPECT_FALSE(m.Link()->Report(2, Status(delivery::ES_STATUS_Done)));  // once only
    m.Link()->Report(3, Status(delivery::ES_STATUS_FailedNowDelete));
    Pump(m);
    EXPECT_TRUE(closed_);
    EXPECT_EQ(m.EmailsSentCount, 1);
    EXPECT_EQ(m.EmailsFailedCount, 2);
    EXPECT_EQ(m.StatusString.substr(0, 25), "All Processing Complete\r\n");
    EXPECT_EQ(core::GlobalSendStatus.Str(), "Sent 1 of 3 (2 failed to send)");
  }
  ASSERT_EQ(OutboxIds(), (std::vector<int32_t>{ids[1]}));
  const core::OutboxEmailRecord kept = core::qOutboxEmails.At(1);
  EXPECT_EQ(kept.EPRIORITY, 5);
  EXPECT_EQ(kept.EONLYRESENDSS2000, 123456);
  EXPECT_EQ(kept.EWARNING1SENT, 1);
  const std::vector<std::string> log = LogTexts();
  EXPECT_EQ(Count(log, "3 emails to send"), 1);
  EXPECT_EQ(Count(log, "End of Batch ---"), 1);
  EXPECT_EQ(Count(LogTexts(core::ESLog_Separator), "Finished: 1 email sent, 2 unsent"), 1);
  EXPECT_EQ(log.back(), "---------------------------");
  EXPECT_NE(core::GlobalSendStatus.Str().find("(1 email sent, 2 unsent)"), std::string::npos);
}

// Messages whose retry time has not come are skipped: the run ends at once and says so.
TEST_F(SendManager, AllHeldBack) {
  rt::ScopedManualClock clock;
  Outbox(3);
  for (const int32_t id : OutboxIds())
    core::xmlOutboxEmails.E_Update(id, 4, int64_t(1) << 40, 0, 0, 0);
  {
    FakeManager m;
    Start(m);
    EXPECT_TRUE(closed_);
    EXPECT_TRUE(m.started.empty());
  }
  const std::vector<std::string> log = LogTexts(core::ESLOG_TextOnly);
  EXPECT_EQ(Count(log, "All Outgoing Emails must be ignored for now"), 1);
  EXPECT_EQ(Count(log, "Finished: 0 emails sent, 3 skipped"), 1);
  EXPECT_EQ(OutboxIds().size(), 3u);
}

TEST_F(SendManager, NothingToSend) {
  {
    FakeManager m;
    Start(m);
    EXPECT_TRUE(closed_);
  }
  EXPECT_EQ(Count(LogTexts(core::ESLOG_TextOnly), "No Outgoing Emails to Send"), 1);
  EXPECT_EQ(Count(LogTexts(core::ESLOG_TextOnly), "Finished: 0 emails sent"), 1);
}

// The stop button: the running worker finishes and reports, no other starts, the rest count as
// unsent and stay in the outbox.
TEST_F(SendManager, StopLetsRunningWorkersFinish) {
  core::GlobalOptions.SendMaxThreads = 1;
  Outbox(3);
  {
    FakeManager m;
    Start(m);
    ASSERT_EQ(m.started.size(), 1u);
    m.Stop();
    m.Link()->Report(1, Status(delivery::ES_STATUS_Done));
    Pump(m);
    EXPECT_TRUE(closed_);
    EXPECT_EQ(m.started.size(), 1u);
    EXPECT_EQ(m.EmailsSentCount, 1);
    EXPECT_EQ(m.EmailsFailedCount, 2);
  }
  EXPECT_EQ(Count(LogTexts(core::ESLog_Separator), "Finished: 1 email sent, 2 unsent"), 1);
  EXPECT_EQ(OutboxIds().size(), 2u);
}

// A relay failure that asks to stop everything stops the run at once (Last5 starts at the
// worker count); successes first lower the pressure, so a later failure does not.
TEST_F(SendManager, RelayFailureStopsRun) {
  core::GlobalOptions.SendType = 3;
  core::GlobalOptions.SendMaxThreads = 2;
  Outbox(5);
  {
    FakeManager m;
    Start(m);
    ASSERT_EQ(m.started, (std::vector<int>{1, 2}));
    m.Link()->Report(1, Status(delivery::ES_STATUS_Failed, 1));
    Pump(m);
    EXPECT_EQ(m.AbortAllSends, 1);
    EXPECT_EQ(m.started.size(), 2u);
    m.Link()->Report(2, Status(delivery::ES_STATUS_Done));
    Pump(m);
    EXPECT_TRUE(closed_);
    EXPECT_EQ(m.EmailsSentCount + m.EmailsFailedCount, 5);
  }
  EXPECT_EQ(
      Count(LogTexts(core::ESLog_Error), "Too many sending errors. Will abort all sends now."), 1);
  EXPECT_EQ(OutboxIds().size(), 4u);

  closed_ = false;
  core::GlobalForceAllToSend = 1;
  {
    FakeManager m;
    Start(m);
    ASSERT_EQ(m.started.size(), 2u);
    m.Link()->Report(1, Status(delivery::ES_STATUS_Done));
    Pump(m);
    m.Link()->Report(2, Status(delivery::ES_STATUS_Done));
    Pump(m);
    m.Link()->Report(1, Status(delivery::ES_STATUS_Failed, 1));  // Last5 0 -> 1: keeps going
    Pump(m);
    EXPECT_EQ(m.AbortAllSends, 0);
    EXPECT_EQ(m.started.size(), 4u);
    m.Stop();
    for (int slot : {1, 2}) m.Link()->Report(slot, Status(delivery::ES_STATUS_Done));
    Pump(m);
    EXPECT_TRUE(closed_);
  }
}

// Relay with POP before SMTP: no worker before the log-in is reported; a collection that ends
// without it, or none that could log in, ends the run with the error text.
TEST_F(SendManager, PopBeforeSmtp) {
  delivery::SetPOPBeforeSMTPAvailable([] { return true; });
  core::GlobalOptions.SendType = 3;
  core::GlobalOptions.SendRelayPOPBeforeSMTP = 1;
  core::GlobalOptions.SendRelayPOPBeforeSMTPServer = "pop.isp.test";
  Outbox(1);
  {
    FakeManager m;
    Start(m);
    EXPECT_TRUE(m.started.empty());
    EXPECT_EQ(m.WaitingForPOPBeforeSMTP, 1);
    rt::Post(rt::Current(), delivery::Event_EmailSendPOPBeforeSMTPDone);
    Pump(m);
    EXPECT_EQ(m.started, (std::vector<int>{1}));
    m.Link()->Report(1, Status(delivery::ES_STATUS_Done));
    Pump(m);
    EXPECT_TRUE(closed_);
  }
  EXPECT_EQ(
      Count(LogTexts(core::ESLOG_Info), "Will wait for POP Before SMTP on Server pop.isp.test"), 1);
  closed_ = false;
  Outbox(1);
  {
    FakeManager m;
    Start(m);
    rt::Post(rt::Current(), delivery::Event_EmailSendPOPAllDone);
    Pump(m);
    EXPECT_TRUE(closed_);
    EXPECT_TRUE(m.started.empty());
  }
  EXPECT_EQ(Count(LogTexts(core::ESLog_Error),
                  "POP Before SMTP Error. We were waiting for the POP Collect, but the server "
                  "(pop.isp.test) did not connect. Please check it is in the Collect Server list "
                  "(In Tools-Option) and that it is spelt correctly."),
            1);
  delivery::SetPOPBeforeSMTPAvailable(nullptr);
  closed_ = false;
  {
    FakeManager m;
    Start(m);
    EXPECT_TRUE(closed_);
    EXPECT_TRUE(m.started.empty());
  }
  EXPECT_EQ(OutboxIds().size(), 1u);
}

// One manager at a time: a second one ignores itself and the first run goes on.
// A run asked for while one is under way ignores itself, and the live run sends what was stored
// meanwhile before it ends (with immediate sending that message would otherwise wait for the
// next trigger).
TEST_F(SendManager, SecondManagerIgnoresItselfAndTheLiveRunSendsWhatCameMeanwhile) {
  Outbox(2);
  FakeManager first;
  Start(first);
  ASSERT_EQ(first.started.size(), 2u);
  Outbox(1);
  {
    FakeManager second;
    EXPECT_EQ(second.IgnoreMe, 1);
    second.ReadOptions();
    second.Init();
    second.TakeEvent(delivery::Event_EmailSendManager);
    EXPECT_TRUE(second.started.empty());
    EXPECT_EQ(delivery::LiveSendManagers(), 2);
  }
  EXPECT_EQ(delivery::LiveSendManagers(), 1);
  first.Link()->Report(1, Status(delivery::ES_STATUS_Done));
  first.Link()->Report(2, Status(delivery::ES_STATUS_Done));
  Pump(first);
  EXPECT_FALSE(closed_);
  ASSERT_EQ(first.started, (std::vector<int>{1, 2, 1}));
  first.Link()->Report(1, Status(delivery::ES_STATUS_Done));
  Pump(first);
  EXPECT_TRUE(closed_);
  EXPECT_EQ(first.EmailsSentCount, 3);
  EXPECT_TRUE(OutboxIds().empty());
  EXPECT_FALSE(delivery::TakeRunAskedAgain());
  const std::vector<std::string> log = LogTexts();
  EXPECT_EQ(Count(log, "2 emails to send"), 1);
  EXPECT_EQ(Count(log, "1 email to send"), 1);
  EXPECT_EQ(Count(log, "End of Batch ---"), 1);
  EXPECT_EQ(core::GlobalSendStatus.Str(), "Sent 3 of 3");
}

// A worker that cannot be started counts as failed; a stray event changes nothing.
TEST_F(SendManager, UnstartableWorkerAndStrayEvents) {
  core::GlobalOptions.SendMaxThreads = 1;
  Outbox(2);
  {
    FakeManager m;
    m.start_ok = false;
    m.TakeEvent(delivery::Event_EmailSendManager + 3);  // before anything: ignored
    Start(m);
    EXPECT_TRUE(closed_);
    EXPECT_EQ(m.started.size(), 2u);
    EXPECT_EQ(m.EmailsFailedCount, 2);
    EXPECT_EQ(m.CurrentWorkers, 0);
    EXPECT_EQ(m.EmailsLeftCount, 0);
  }
  EXPECT_EQ(OutboxIds().size(), 2u);
}

// The manager outlives its workers. One that has reported is done: the end of its thread (its
// window closing, its log saved) is waited for without a word. One that still owes its report
// (a stopped run closing) is asked to close and waited for, with a warning; it reports into the
// shared link, never into the gone manager.
TEST_F(SendManager, ClosingWaitsForWorkerThreads) {
  class ThreadedManager : public EmailSendManager {
   public:
    ThreadedManager(bool reportFirst, std::atomic<bool>& reported)
        : reportFirst_(reportFirst), reported_(reported) {}
    bool StartNewWorker(int slot) override {
      std::shared_ptr<delivery::SendRunLink> link = Link();
      link->WorkerBegins();
      DataArray[size_t(slot)].worker = rt::Start(
          [link, slot, first = reportFirst_, reported = &reported_] {
            if (first) {
              // Still ending when the manager closes: the worker stands in for the dial-up
              // owner, which the run's end tells that the sending is done.
              core::GlobalEmailCommon().E_DUNThread = rt::Current();
              *reported = link->Report(slot, Status(delivery::ES_STATUS_Done));
              rt::Event ev;
              for (int i = 0; i < 1000; ++i)
                if (rt::NextEvent(ev, 20000) && ev.number == core::ES_Event_DUN_CheckHangUp_Sending)
                  break;
              core::GlobalEmailCommon().E_DUNThread = 0;
            } else {
              rt::Event ev;
              for (int i = 0; i < 1000; ++i)
                if (rt::NextEvent(ev, 10) && ev.number == rt::EVENT_CloseWindow) break;
              *reported = link->Report(slot, Status(delivery::ES_STATUS_Failed));
            }
            link->WorkerEnds();
          },
          "fake-worker");
      return DataArray[size_t(slot)].worker != 0;
    }
    const bool reportFirst_;
    std::atomic<bool>& reported_;  // outlives the manager: a worker may report while it closes
  };
  const struct {
    bool reportFirst;
    int warnings;
    size_t left;
  } cases[] = {{true, 0, 0u}, {false, 1, 1u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reportFirst ? "reported" : "owing its report");
    {
      core::GlobalLock g;
      core::qLogSMTPClient.Free();
    }
    Outbox(1);
    closed_ = false;
    std::atomic<bool> reported{false};
    std::shared_ptr<delivery::SendRunLink> link;
    {
      ThreadedManager m(c.reportFirst, reported);
      link = m.Link();
      Start(m);
      if (c.reportFirst) {
        // The report's slot event, then the end of the batch.
        rt::Event ev;
        for (int i = 0; i < 100 && !closed_ && rt::NextEvent(ev, 20000); ++i) {
          if (ev.number == rt::EVENT_CloseWindow)
            closed_ = true;
          else
            m.TakeEvent(ev.number);
        }
        ASSERT_TRUE(closed_);
        EXPECT_EQ(m.EmailsSentCount, 1);
      }
      ASSERT_EQ(link->Running(), 1);
    }
    EXPECT_TRUE(reported);
    EXPECT_EQ(link->Running(), 0);
    EXPECT_EQ(Count(LogTexts(core::ESLog_Warning),
                    "Warning. EmailSendManager is closing, but there are still 1 worker threads."),
              c.warnings);
    EXPECT_EQ(LogTexts(core::ESLog_Warning).size(), size_t(c.warnings));
    EXPECT_EQ(OutboxIds().size(), c.left);
    Drain();
  }
}

TEST(SendLog, AddressesAndDetailRows) {
  const struct {
    const char *in, *out;
  } cases[] = {{"<a@b.c>", "a@b.c "}, {"a@b.c", "a@b.c"}, {"<a@b.c", "a@b.c"},
               {"<>", " "},           {"", ""},           {">", " "}};
  for (const auto& c : cases) EXPECT_EQ(delivery::LogAddress(c.in), c.out) << c.in;
}

// Runs that end close together (every stored message starts one when sending is immediate)
// write the log file once; the later ends leave their rows to the main window's next tick.
TEST_F(SendManager, RunEndsCloseTogetherSaveTheLogOnceAndAskTheTickForTheRest) {
  rt::ScopedManualClock clock;
  clock->Advance(int64_t(1) << 40);  // past any save an earlier test began on another clock
  core::TakeClientLogSaveAsk();
  const std::string file = Path("Logs/LogSMTPClient.xml");
  auto saved = [&file](const std::string& text) {
    return core_test::ReadFile(file).find(text) != std::string::npos;
  };
  delivery::AddSMTPClientLog(0, 1, "Finished: run one", core::ESLog_Separator);
  delivery::SaveSMTPClientLogAtRunEnd();
  EXPECT_TRUE(saved("Finished: run one"));
  EXPECT_FALSE(core::TakeClientLogSaveAsk());

  clock->Advance(delivery::kRunEndSaveIntervalMs / 2);
  delivery::AddSMTPClientLog(0, 1, "Finished: run two", core::ESLog_Separator);
  delivery::SaveSMTPClientLogAtRunEnd();
  EXPECT_FALSE(saved("Finished: run two"));
  EXPECT_TRUE(core::TakeClientLogSaveAsk());
  EXPECT_FALSE(core::TakeClientLogSaveAsk());

  clock->Advance(delivery::kRunEndSaveIntervalMs);
  delivery::AddSMTPClientLog(0, 1, "Finished: run three", core::ESLog_Separator);
  delivery::SaveSMTPClientLogAtRunEnd();
  EXPECT_TRUE(saved("Finished: run two"));
  EXPECT_TRUE(saved("Finished: run three"));
  EXPECT_FALSE(core::TakeClientLogSaveAsk());
}

TEST_F(SendManager, DetailRowsOnlyWhenAsked) {
  for (int32_t detailed : {0, 1}) {
    core::qLogSMTPClient.Free();
    delivery::AddSMTPClientLog(3, detailed, "+++ detail", core::ESLOG_TextOnly);
    delivery::AddSMTPClientLog(3, detailed, "Email Sent (1KB)", core::ESLOG_OK, "<s@x.test>",
                               "<r@y.test>", 42, "mx.y.test", "127.0.0.2");
    ASSERT_EQ(core::qLogSMTPClient.Records(), size_t(1 + detailed));
    const core::LogSMTPClientRecord r = core::qLogSMTPClient.At(1);
    EXPECT_EQ(r.TEXT.Str(), "Email Sent (1KB)");
    EXPECT_EQ(r.THREAD, 3);
    EXPECT_EQ(r.FROMLIST.Str(), "s@x.test");
    EXPECT_EQ(r.TOLIST.Str(), "r@y.test");
    EXPECT_EQ(r.EMAILID, 42);
    EXPECT_EQ(r.SERVERIP.Str(), "127.0.0.2");
    EXPECT_EQ(r.TYPE_SERVER, core::ESLOG_OK);
  }
}

}  // namespace
