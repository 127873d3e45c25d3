#include "core/outbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "core/email_common.h"
#include "mail_store_fixture.h"
#include "rt/clock.h"
#include "rt/date.h"

namespace {

using core_test::WriteFile;

class Outbox : public core_test::MailStoreTest {
 protected:
  void PutFiles(int n) {
    ::mkdir(Folder(core::ES_SYSTEM_OUTBOX).c_str(), 0700);
    for (int i = 1; i <= n; ++i)
      WriteFile(Folder(core::ES_SYSTEM_OUTBOX) + "/File000000" + std::to_string(i) + ".eml",
                std::string(size_t(i * 100), 'x'));
  }
  static std::vector<int32_t> Ids() {
    std::vector<int32_t> ids;
    for (const core::OutboxEmailRecord& r : core::qOutboxEmails.Rows()) ids.push_back(r.EMAILID);
    return ids;
  }
};

TEST_F(Outbox, IdSequenceAndCounters) {
  PutFiles(3);
  core::GlobalMailStore().LoadMailStore(true);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{1, 2, 3}));
  const core::MailBoxRecord box = Row(core::ES_SYSTEM_OUTBOX);
  EXPECT_EQ(box.MESSAGECOUNT, 3);
  EXPECT_EQ(box.TOTALBYTES, 600);
  EXPECT_EQ(box.MAXEMAILID, 3);
  int64_t count = 0;
  core::xmlMailBoxes.E_CountOutBoxRecords(count);
  EXPECT_EQ(count, 3);
  for (const core::OutboxEmailRecord& r : core::qOutboxEmails.Rows()) EXPECT_EQ(r.EPRIORITY, 0);

  const core::StoredMessage m = Store(core::ES_SYSTEM_OUTBOX, "to go");
  ASSERT_TRUE(m.recorded);
  EXPECT_EQ(m.id, 5);
  EXPECT_EQ(m.file, Folder(core::ES_SYSTEM_OUTBOX) + "/File0000004.eml");
  EXPECT_EQ(core::qOutboxEmails.At(4).EPRIORITY, 2);
  EXPECT_EQ(core::qOutboxEmails.At(4).SIZE, m.size);
  EXPECT_EQ(Row(core::ES_SYSTEM_OUTBOX).MESSAGECOUNT, 4);
  EXPECT_EQ(core::xmlOutboxEmails.E_CountRecords(), 4);

  // A rebuild keeps counting up: ids are never reused while the program runs.
  core::GlobalMailStore().LoadMailStore(false);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{6, 7, 8, 9}));
  // Not while a send run holds ids of the list.
  core::GlobalSendManagerWindows = 1;
  core::GlobalMailStore().LoadMailStore(false);
  EXPECT_EQ(Ids(), (std::vector<int32_t>{6, 7, 8, 9}));
  core::GlobalSendManagerWindows = 0;
}

// Priming: which rows are marked, skipped or get a new priority.
TEST_F(Outbox, Priming) {
  rt::ScopedManualClock clock;
  const int64_t now = core::GlobalEmailCommon().CalcSecondsSince2000(rt::Today(), rt::ClockTime());
  const int64_t hour_ahead = now + 3600, hour_ago = now - 3600;
  const struct {
    int32_t send_type, connection_type, force;
    int32_t priority, sendflag;
    int64_t resend;
    int32_t marked, new_priority, skipped;
  } cases[] = {
      // send type 2: a retry waits for its time
      {2, 2, 0, 4, 0, hour_ahead, 0, 4, 1},
      {2, 2, 0, 4, 0, hour_ago, 1, 4, 0},
      {2, 2, 0, 4, 0, 0, 1, 4, 0},
      {2, 2, 1, 4, 0, hour_ahead, 1, 3, 0},  // forced: sent now as priority 3
      // connection type 1 the same
      {3, 1, 0, 5, 0, hour_ahead, 0, 5, 1},
      // other modes send every row every run
      {3, 2, 0, 4, 0, hour_ahead, 1, 4, 0},
      // rebuilt rows become new ones
      {3, 2, 0, 0, 0, 0, 1, 2, 0},
      {2, 2, 0, -1, 0, 0, 1, 2, 0},
      // a marked row keeps its mark
      {3, 2, 0, 2, 1, 0, 1, 2, 0},
      // a marked retry held back stays marked (and counts as held back)
      {2, 2, 0, 4, 1, hour_ahead, 1, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.send_type << "/" << c.connection_type << " force " << c.force << " priority "
                 << c.priority << " resend " << c.resend - now);
    core::GlobalOptions.SendType = c.send_type;
    core::GlobalOptions.ConnectionType = c.connection_type;
    core::GlobalForceAllToSend = c.force;
    core::qOutboxEmails.Free();
    core::OutboxEmailRecord r;
    r.EMAILID = 1;
    r.EPRIORITY = c.priority;
    r.SENDFLAG = c.sendflag;
    r.EONLYRESENDSS2000 = c.resend;
    core::qOutboxEmails.rec = r;
    core::qOutboxEmails.Add();
    int32_t skip = -1;
    EXPECT_EQ(core::xmlOutboxEmails.E_PrimeDataForSending(skip), c.marked ? 0 : -1);
    EXPECT_EQ(skip, c.skipped);
    EXPECT_EQ(core::qOutboxEmails.At(1).SENDFLAG, c.marked);
    EXPECT_EQ(core::qOutboxEmails.At(1).EPRIORITY, c.new_priority);
    EXPECT_EQ(core::GlobalForceAllToSend, 0);
  }
  core::qOutboxEmails.Free();
  int32_t skip = -1;
  EXPECT_EQ(core::xmlOutboxEmails.E_PrimeDataForSending(skip), -1);
  EXPECT_EQ(skip, 0);
}

// Hand-out in list order, each once; updates and deletions by id.
TEST_F(Outbox, HandOutUpdateDelete) {
  PutFiles(3);
  core::GlobalMailStore().LoadMailStore(true);
  int32_t skip = 0;
  ASSERT_EQ(core::xmlOutboxEmails.E_PrimeDataForSending(skip), 0);
  std::vector<int32_t> handed;
  int32_t id, priority, w1, w2, date, time, system;
  int64_t resend;
  std::string file;
  for (int i = 0; i < 5; ++i) {
    if (core::xmlOutboxEmails.E_GetNextEmailToSend(id, file, priority, w1, w2, resend, date, time,
                                                   system) != 0)
      break;
    handed.push_back(id);
    EXPECT_EQ(priority, 2);
    EXPECT_EQ(file, core::qOutboxEmails.At(handed.size()).FILENAME.Str());
  }
  EXPECT_EQ(handed, (std::vector<int32_t>{1, 2, 3}));

  core::xmlOutboxEmails.E_Update(2, 4, 12345, 1, 1, 0);
  const core::OutboxEmailRecord& two = core::qOutboxEmails.At(2);
  EXPECT_EQ(two.EPRIORITY, 4);
  EXPECT_EQ(two.EONLYRESENDSS2000, 12345);
  EXPECT_EQ(two.ESYSTEMMESSAGE, 1);
  EXPECT_EQ(two.EWARNING1SENT, 1);
  core::xmlOutboxEmails.E_Update(99, 4, 1, 0, 0, 0);
  EXPECT_TRUE(
      TraceHas("Error. Could not locate EmailID in OutBoxEmails queue in function Update()"));

  core::xmlOutboxEmails.E_Delete(99);  // unknown: nothing changes
  EXPECT_TRUE(
      TraceHas("Error. Could not locate EmailID in OutBoxEmails queue in function Delete()"));
  EXPECT_EQ(core::xmlOutboxEmails.E_CountRecords(), 3);
  EXPECT_EQ(Row(core::ES_SYSTEM_OUTBOX).MESSAGECOUNT, 3);

  const std::string first = core::qOutboxEmails.At(1).FILENAME.Str();
  core::xmlOutboxEmails.E_Delete(1);
  EXPECT_NE(::access(first.c_str(), F_OK), 0);
  EXPECT_EQ(Row(core::ES_SYSTEM_OUTBOX).MESSAGECOUNT, 2);
  EXPECT_EQ(Row(core::ES_SYSTEM_OUTBOX).TOTALBYTES, 500);
}

// A delivered message whose file cannot be deleted goes to ToDel, the counters never go below
// 0, and the message does not come back with the next rebuild (it would be sent twice).
TEST_F(Outbox, UndeletableFileIsNeverSentTwice) {
  PutFiles(2);
  core::GlobalMailStore().LoadMailStore(true);
  {
    core::GlobalLock g;
    for (core::MailBoxRecord& r : core::qMailBoxes.Rows())
      if (r.MAILBOXNAME == core::ES_SYSTEM_OUTBOX) {  // counters that drifted low
        r.MESSAGECOUNT = 0;
        r.TOTALBYTES = 50;
      }
  }
  const std::string stuck = core::qOutboxEmails.At(2).FILENAME.Str();
  core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string& path) {
    return step == core::MailStoreStep::Unlink && path == stuck ? EACCES : 0;
  });
  core::xmlOutboxEmails.E_Delete(core::qOutboxEmails.At(2).EMAILID);
  EXPECT_EQ(::access(stuck.c_str(), F_OK), 0);
  EXPECT_TRUE(core::GlobalMailStore().InToDel(stuck));
  EXPECT_EQ(Row(core::ES_SYSTEM_OUTBOX).MESSAGECOUNT, 0);
  EXPECT_EQ(Row(core::ES_SYSTEM_OUTBOX).TOTALBYTES, 0);
  EXPECT_EQ(Row(core::ES_SYSTEM_OUTBOX).TOTALKB, 0);

  core::GlobalMailStore().LoadMailStore(false);  // the file still cannot be deleted
  ASSERT_EQ(core::xmlOutboxEmails.E_CountRecords(), 1);
  EXPECT_NE(core::qOutboxEmails.At(1).FILENAME.Str(), stuck);
  core::GlobalMailStore().SetHook(nullptr);
  core::GlobalMailStore().LoadMailStore(false);  // now it can: gone, and out of ToDel
  EXPECT_NE(::access(stuck.c_str(), F_OK), 0);
  EXPECT_FALSE(core::GlobalMailStore().InToDel(stuck));
  EXPECT_EQ(core::xmlOutboxEmails.E_CountRecords(), 1);
}

}  // namespace

namespace {

// The retry state of a kept message survives a rebuild (a restart); a damaged state file counts
// as none; the state goes with its message, and a state left without one is removed.
TEST_F(Outbox, RetryStateSurvivesARebuild) {
  PutFiles(3);
  core::GlobalMailStore().LoadMailStore(true);
  const int64_t later = rt::SecondsSince2000(rt::Today(), rt::ClockTime()) + 3600;
  core::xmlOutboxEmails.E_Update(2, 6, later, 1, 1, 1);
  core::xmlOutboxEmails.E_Update(3, 5, 555, 0, 1, 0);
  const std::string folder = Folder(core::ES_SYSTEM_OUTBOX);
  WriteFile(folder + "/File0000003.retry", "5 55");         // cut short
  WriteFile(folder + "/File0000009.retry", "4 1 0 0 0\n");  // its message is gone
  core::xmlOutboxEmails.Reset();
  core::GlobalMailStore().LoadMailStore(true);
  ASSERT_EQ(core::xmlOutboxEmails.E_CountRecords(), 3);
  const core::OutboxEmailRecord one = core::qOutboxEmails.At(1), two = core::qOutboxEmails.At(2),
                                three = core::qOutboxEmails.At(3);
  EXPECT_EQ(one.EPRIORITY, 0);
  EXPECT_EQ(two.EPRIORITY, 6);
  EXPECT_EQ(two.EONLYRESENDSS2000, later);
  EXPECT_EQ(two.ESYSTEMMESSAGE, 1);
  EXPECT_EQ(two.EWARNING1SENT, 1);
  EXPECT_EQ(two.EWARNING2SENT, 1);
  EXPECT_EQ(three.EPRIORITY, 0);
  EXPECT_EQ(three.EWARNING1SENT, 0);
  EXPECT_NE(::access((folder + "/File0000009.retry").c_str(), F_OK), 0);
  // The back-off holds after the rebuild: the retry waits for its time.
  core::GlobalOptions.SendType = 2;
  int32_t skip = 0;
  core::xmlOutboxEmails.E_PrimeDataForSending(skip);
  EXPECT_EQ(skip, 1);
  core::xmlOutboxEmails.E_Delete(two.EMAILID);
  EXPECT_NE(::access((folder + "/File0000002.retry").c_str(), F_OK), 0);
}

}  // namespace
