#include "core/email_common.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals.h"
#include "core/notice.h"
#include "core/status_texts.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "rt/resumed_find.h"
#include "rt/thread.h"
#include "rt/trace.h"
#include "xmlstore/notice.h"

namespace {

TEST(EmailCommon, SecondsSince2000) {
  struct Case {
    int32_t date, time;
    int64_t seconds;
  } cases[] = {
      {rt::DateFromYmd(1999, 12, 31), 8640000, 0},
      {rt::DateFromYmd(1900, 1, 1), 1, 0},
      {rt::DateFromYmd(2000, 1, 1), 1, 0},
      {rt::DateFromYmd(2000, 1, 2), 360001, 86400 + 3600},       // the fraction is dropped
      {rt::DateFromYmd(2069, 1, 1), 1, int64_t(25203) * 86400},  // past 2^31 seconds
      {rt::DateFromYmd(2100, 1, 1), 101, int64_t(36525) * 86400 + 1},
  };
  core::EmailCommon e;
  for (const Case& c : cases) EXPECT_EQ(e.CalcSecondsSince2000(c.date, c.time), c.seconds);
  EXPECT_EQ(rt::DateFromYmd(2000, 1, 1), core::kDay2000);
}

TEST(EmailCommon, LateDateNoticeOnce) {
  std::vector<std::string> notices;
  core::SetNoticeSink([&](std::string_view t) { notices.emplace_back(t); });
  core::EmailCommon e;
  e.CalcSecondsSince2000(rt::DateFromYmd(2099, 12, 31), 1);
  EXPECT_TRUE(notices.empty());
  e.CalcSecondsSince2000(rt::DateFromYmd(2100, 1, 1), 1);
  e.CalcSecondsSince2000(rt::DateFromYmd(2150, 1, 1), 1);
  core::SetNoticeSink(nullptr);
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].rfind("It's time to get a newer version", 0), 0u);
}

TEST(EmailCommon, BytesToKB) {
  const std::pair<int64_t, int64_t> cases[] = {
      {0, 0},
      {1, 1},
      {511, 1},
      {512, 1},
      {1023, 1},
      {1535, 1},
      {1536, 2},
      {2560, 3},
      {-100, 0},
      {2147483647, 2097152},
      {int64_t(5) << 40, int64_t(5) << 30},
  };
  core::EmailCommon e;
  for (auto [bytes, kb] : cases) EXPECT_EQ(e.BytesToKB(bytes), kb) << bytes;
}

TEST(EmailCommon, StartOfEmail) {
  const std::pair<std::string, int64_t> cases[] = {
      {"", 0},
      {"Subject: x\r\n\r\nbody", 1},
      {"MAIL FROM: <a@b>\r\nRCPT TO: <c@d>\r\nDATA\r\nSubject: x\r\n", 41},
      {"MAIL FROM: <a@b>\r\nDATA\r\n", 1},                   // fewer than seven bytes left
      {"MAIL FROM: <a@b>\r\nDATA\r\nX", 25},                 // seven bytes: the message starts
      {"MAIL FROM: <a@b>\r\nDATAX\r\nDATA\r\nSubject", 32},  // a longer DATA line is skipped
      {"MAIL FROM: <a@b>", 1},                               // no CR LF after the line
      {"mail from: <a@b>\r\nDATA\r\nSubject: x", 1},         // case matters
      {"MAIL FROM: <a@b>\nDATA\r\nSubject: x", 1},           // a bare LF is no line end
  };
  core::EmailCommon e;
  for (const auto& [text, start] : cases) EXPECT_EQ(e.GetStartOfEmail(text), start) << text;
  const std::string one = "MAIL FROM: <a@b>\r\nRCPT TO: <c@d>\r\nDATA\r\nSubject: x";
  EXPECT_EQ(one.substr(size_t(core::GetStartOfEmail(one) - 1)), "Subject: x");

  // A text read a byte at a time gives at each length the answer for the whole of it, and each
  // byte is looked at once however long a line (before, every read searched it all again).
  const std::string long_line = "MAIL FROM: <" + std::string(1 << 20, 'a') + "@b>\r\nDATA\r\nS: x";
  for (const std::string& text : {cases[2].first, cases[5].first, long_line}) {
    core::EnvelopeScan scan;
    uint64_t looked = 0;
    for (size_t n = 1; n <= text.size(); ++n) {
      const std::string_view grown = std::string_view(text).substr(0, n);
      const uint64_t before = rt::ResumedFind::Looked();
      const int64_t start = core::GetStartOfEmail(grown, scan);
      looked += rt::ResumedFind::Looked() - before;
      if (text.size() < 100) {
        EXPECT_EQ(start, core::GetStartOfEmail(grown)) << grown;
      }
      if (start != 1) break;
    }
    EXPECT_LT(looked, 2 * text.size());
  }
}

// Dial-up states: the flags, the events posted to the dial-up thread and the send summary.
TEST(EmailCommon, ManageDialUp) {
  rt::ScopedManualClock clock;
  clock->SetUnixMs(rt::UnixMsFromLocal(rt::DateFromYmd(2026, 3, 5), rt::TimeFromHms(9, 4, 7)));
  const rt::ThreadNo me = rt::Attach("test");
  core::EmailCommon e;

  e.ManageDialUp(core::ES_DUN_SENDING_DONE, 1, 0, 0);  // no dial-up thread yet
  EXPECT_EQ(e.E_DUNSendCanClose, 1);
  EXPECT_EQ(rt::Pending(), 0u);

  e.E_DUNThread = me;
  e.ManageDialUp(core::ES_DUN_SENDING_BUSY);
  EXPECT_EQ(e.E_DUNSendCanClose, 0);
  e.ManageDialUp(core::ES_DUN_SENDING_DONE, 1, 0, 0);
  EXPECT_EQ(e.E_DUNSendCanClose, 1);
  e.ManageDialUp(core::ES_DUN_COLLECT_BUSY);
  EXPECT_EQ(e.E_DUNCollectCanClose, 0);
  e.ManageDialUp(core::ES_DUN_COLLECT_DONE);
  EXPECT_EQ(e.E_DUNCollectCanClose, 1);
  e.ManageDialUp(7);
  ASSERT_EQ(rt::Pending(), 2u);
  rt::Event ev;
  ASSERT_TRUE(rt::NextEvent(ev, 0));
  EXPECT_EQ(ev.number, core::ES_Event_DUN_CheckHangUp_Sending);
  ASSERT_TRUE(rt::NextEvent(ev, 0));
  EXPECT_EQ(ev.number, core::ES_Event_DUN_CheckHangUp_Collecting);

  EXPECT_EQ(core::GlobalInfo.LASTSEND.Str(),
            "Last  send  - Thu, 5 Mar 2026,  9:04:07  (1 email sent)");
  EXPECT_EQ(core::GlobalSendStatus.Str(), core::GlobalInfo.LASTSEND.Str());
  rt::Detach();
}

TEST(EmailCommon, StatusLineAndRereadFlags) {
  const rt::ThreadNo me = rt::Attach("test");
  core::EmailCommon e;
  e.E_MainDisplayStatusEvent = rt::EVENT_User + 7;
  e.SetStatus(core::ES_SendStatus, "before main window");
  EXPECT_EQ(core::GlobalSendStatus.Str(), "before main window");
  EXPECT_EQ(rt::Pending(), 0u);

  e.E_MainThread = me;
  e.SetStatus(2, "ignored");
  EXPECT_EQ(core::GlobalSendStatus.Str(), "before main window");
  e.SetStatus(core::ES_SendStatus, "sending");
  EXPECT_EQ(core::GlobalSendStatus.Str(), "sending");
  rt::Event ev;
  ASSERT_TRUE(rt::NextEvent(ev, 0));
  EXPECT_EQ(ev.number, rt::EVENT_User + 7);
  // Until the window has shown the line, further changes need no event of their own.
  e.SetStatus(core::ES_SendStatus, "sent 1");
  e.SetStatus(core::ES_SendStatus, "sent 2");
  EXPECT_EQ(rt::Pending(), 0u);
  e.StatusShown();
  e.SetStatus(core::ES_SendStatus, "sent 3");
  ASSERT_TRUE(rt::NextEvent(ev, 0));
  EXPECT_EQ(ev.number, rt::EVENT_User + 7);
  EXPECT_EQ(core::GlobalSendStatus.Str(), "sent 3");

  e.SetReReadXML(1);
  EXPECT_EQ(e.E_NeedToReReadXML, 1);
  EXPECT_EQ(e.E_NeedConnectionsIdle, 1);
  e.E_NeedConnectionsIdle = 0;
  e.SetReReadEML(1);
  EXPECT_EQ(e.E_NeedToReReadEML, 1);
  EXPECT_EQ(e.E_NeedConnectionsIdle, 1);
  rt::Detach();
}

TEST(EmailCommon, ForwardsToTheMailStore) {
  core::EmailCommon e;
  EXPECT_EQ(e.SaveMessage("box", "text", 0, 0, "", 6), 1);  // nothing installed: not stored

  std::string seen;
  core::MailProcedures p;
  p.save_message = [&](std::string_view box, std::string_view text, uint8_t, uint8_t,
                       std::string_view, uint8_t) {
    seen = std::string(box) + "|" + std::string(text);
    return 0;
  };
  p.find_mailboxes = [&](std::string_view alias, int32_t, int32_t,
                         rt::Queue<core::FindQueueType>& result, int32_t&, int32_t&, int32_t& done,
                         int32_t depth, rt::Queue<core::AutoResponseQueueType>&) {
    result.rec.MailBox = alias;
    result.rec.ExternalAddress = std::to_string(depth);
    result.Add();
    done = 1;
  };
  e.SetMailProcedures(std::move(p));
  EXPECT_EQ(e.SaveMessage("box", "text", 0, 0, "", 6), 0);
  EXPECT_EQ(seen, "box|text");

  rt::Queue<core::FindQueueType> result;
  rt::Queue<core::AutoResponseQueueType> responses;
  int32_t reject = 0, type = 0, done = 0;
  e.FindMailBoxesQueue("john@example.com   ", 1, 0, result, reject, type, done, responses);
  ASSERT_EQ(result.Records(), 1u);
  EXPECT_EQ(result.At(1).MailBox.Raw().substr(0, 17), "john@example.com ");  // blanks clipped
  EXPECT_EQ(result.At(1).ExternalAddress.Str(), "0");                        // depth 0
  EXPECT_EQ(done, 1);
}

TEST(ESCriticalSection, NestsWithTheProcessLockAndCounts) {
  std::vector<std::string> notices;
  core::SetNoticeSink([&](std::string_view t) { notices.emplace_back(t); });
  core::GlobalCriticalSection.Release();  // not held: a fault of the caller, nothing changes
  EXPECT_EQ(core::GlobalCriticalSection.Counter(), 0);
  {
    core::GlobalLock outer;
    rt::LockGuard store(-200);
    core::GlobalEmailCommon()._Wait();
    EXPECT_EQ(rt::ProcessLock().Depth(), 3);
    EXPECT_EQ(core::GlobalCriticalSection.Counter(), 1);
    core::GlobalEmailCommon()._Release();
  }
  EXPECT_EQ(rt::ProcessLock().Depth(), 0);
  EXPECT_EQ(core::GlobalCriticalSection.Counter(), 0);
  core::GlobalEmailCommon()._Release();
  core::SetNoticeSink(nullptr);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0], "Error. Calling ESCriticalSection.Release() before calling _Wait().");
  EXPECT_EQ(notices[1], "Error. Calling EmailCommon._Release() before calling _Wait().");
}

}  // namespace

namespace {

TEST(Notice, OneSinkForTheProgramAndTheStores) {
  std::vector<std::string> seen, traced;
  const int capture = rt::AddTraceCapture([&](std::string_view l) { traced.emplace_back(l); });
  core::SetNoticeSink([&](std::string_view t) { seen.emplace_back(t); });
  core::Notice("from the program");
  xmlstore::StopMessage("from a store");
  core::SetNoticeSink(nullptr);
  core::Notice("no sink");
  rt::RemoveTraceCapture(capture);
  EXPECT_EQ(seen, (std::vector<std::string>{"from the program", "from a store"}));
  ASSERT_EQ(traced.size(), 3u);
  EXPECT_EQ(traced[0].rfind("[DevevUdizev] [", 0), 0u);
  EXPECT_NE(traced[0].find("] from the program"), std::string::npos);
  EXPECT_EQ(traced[1].rfind("[Quires] [", 0), 0u);
}

}  // namespace
