#include "server/server_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals.h"
#include "core/lock.h"
#include "core/status_records.h"
#include "core/status_texts.h"
#include "core/stores.h"
#include "core/tests/store_fixture.h"
#include "rt/clock.h"

namespace {

class ServerLog : public core_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    core::GlobalPOPServerLog.clear();
    core::GlobalPOPClientLog.clear();
    core::GlobalDUNLog.clear();
    core::GlobalLogData.clear();
    server::SetLogTextObserver([this](server::LogText which) { shown_.push_back(which); });
  }
  void TearDown() override {
    server::SetLogTextObserver(nullptr);
    StoreTest::TearDown();
  }
  std::vector<server::LogText> shown_;
};

// Newest line first, with the time for the POP3 log; a full text loses its oldest end.
TEST_F(ServerLog, TextLogsNewestFirstAndCut) {
  rt::ScopedManualClock clock(1767225600000 + (9 * 3600 + 5 * 60 + 7) * 1000);  // 09:05:07
  server::AddPOPServerLogLine("first  ");
  server::AddPOPServerLogLine("second");
  EXPECT_EQ(core::GlobalPOPServerLog, "09:05:07 second\r\n09:05:07 first\r\n");
  server::AddSummaryLine("sent 1");
  EXPECT_EQ(core::GlobalLogData, "sent 1\r\n");
  server::AddPOPClientLogLine("collected 2 ");
  EXPECT_EQ(core::GlobalPOPClientLog, "09:05:07 collected 2\r\n");
  server::AddDUNLogLine("dialled");
  EXPECT_EQ(core::GlobalDUNLog, "09:05:07 dialled\r\n");
  using server::LogText;
  EXPECT_EQ(shown_, (std::vector<LogText>{LogText::POPServer, LogText::POPServer, LogText::Summary,
                                          LogText::POPClient, LogText::DUN}));

  struct Case {
    std::string* log;
    void (*add)(std::string_view);
    const char* top;
  } cases[] = {
      {&core::GlobalPOPServerLog, server::AddPOPServerLogLine, "09:05:07 newest\r\n"},
      {&core::GlobalLogData, server::AddSummaryLine, "newest\r\n"},
      {&core::GlobalPOPClientLog, server::AddPOPClientLogLine, "09:05:07 newest\r\n"},
      {&core::GlobalDUNLog, server::AddDUNLogLine, "09:05:07 newest\r\n"},
  };
  for (const Case& c : cases) {
    *c.log = std::string(core::kLogTextSize - 10, 'o') + "OLDEST-END";  // exactly full
    c.add("newest");
    EXPECT_EQ(c.log->size(), core::kLogTextSize);
    EXPECT_EQ(c.log->substr(0, std::string(c.top).size()), c.top);
    EXPECT_EQ(c.log->find("OLDEST-END"), std::string::npos);
  }
}

// SMTP log rows: newest first, every column's kind, texts cut to their columns, the row limit.
TEST_F(ServerLog, SMTPRows) {
  rt::ScopedManualClock clock;
  core::xmlLogSMTPServer.MAXNUMBEROFRECORDS = 3;
  core::xmlLogSMTPServer.TRUNCATEATATIME = 1;
  const std::string long_text(300, 't'), long_from(50, 'f');
  server::AddSMTPServerLog("Received new email. (1KB) ", core::ESLOG_OK, "127.0.0.1", "a@b.c",
                           "d@e.f", 7);
  server::AddSMTPServerLog(long_text, core::ESLog_Error, "127.0.0.200", long_from, "x@y.z", 8);
  {
    core::GlobalLock g;
    ASSERT_EQ(core::qLogSMTPServer.Records(), 2u);
    const core::LogSMTPServerRecord& newest = core::qLogSMTPServer.At(1);
    EXPECT_EQ(newest.TEXT.Str(), std::string(256, 't'));
    EXPECT_EQ(newest.FROMLIST.Str(), std::string(40, 'f'));
    EXPECT_EQ(newest.SOCKID, 8);
    for (int32_t kind : {newest.TYPE_TEXT, newest.TYPE_IP, newest.TYPE_FROMLIST, newest.TYPE_TOLIST,
                         newest.TYPE_SOCKID})
      EXPECT_EQ(kind, core::ESLog_Error);
    const core::LogSMTPServerRecord& older = core::qLogSMTPServer.At(2);
    EXPECT_EQ(older.TEXT.Str(), "Received new email. (1KB)");
    EXPECT_EQ(older.IP.Str(), "127.0.0.1");
    EXPECT_EQ(older.TOLIST.Str(), "d@e.f");
    EXPECT_EQ(older.DATE, rt::Today());
    EXPECT_EQ(older.TIME, rt::ClockTime());
  }
  for (int i = 0; i < 5; ++i)
    server::AddSMTPServerLog("row " + std::to_string(i), core::ESLOG_Info, "", "", "", i);
  core::GlobalLock g;
  ASSERT_EQ(core::qLogSMTPServer.Records(), 3u);
  EXPECT_EQ(core::qLogSMTPServer.At(1).TEXT.Str(), "row 4");
  EXPECT_EQ(core::qLogSMTPServer.At(3).TEXT.Str(), "row 2");
}

}  // namespace
