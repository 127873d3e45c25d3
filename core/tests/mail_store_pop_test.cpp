// The POP3 session's view of a mailbox, QUIT's expunge, and stores from many threads at once.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/email_common.h"
#include "mail_store_fixture.h"
#include "rt/durable.h"
#include "rt/lock_io.h"

namespace {

using core_test::FolderNames;

class MailDrop : public core_test::MailStoreTest {};

TEST_F(MailDrop, SnapshotMarksAndExpunge) {
  std::vector<std::string> files;
  for (int i = 1; i <= 4; ++i) files.push_back(Store("alpha", "message " + std::to_string(i)).file);

  core::MailDrop drop;
  ASSERT_EQ(core::GlobalMailStore().OpenMailDrop("alpha", drop), core::kMailDropOk);
  ASSERT_EQ(drop.Count(), 4);
  core::MailDrop second;
  EXPECT_EQ(core::GlobalMailStore().OpenMailDrop("alpha", second), core::kMailDropBusy);
  EXPECT_EQ(core::GlobalMailStore().OpenMailDrop("nobody", second), core::kMailDropUnknown);
  EXPECT_EQ(core::GlobalMailStore().OpenMailDrop(core::ES_SYSTEM_OUTBOX, second),
            core::kMailDropUnknown);

  // A message that arrives during the session is not in its view.
  Store("alpha", "late");
  EXPECT_EQ(drop.Count(), 4);
  EXPECT_TRUE(drop.Mark(2));
  EXPECT_TRUE(drop.Mark(3));
  EXPECT_FALSE(drop.Mark(99));
  EXPECT_EQ(drop.MarkedCount(), 2);

  // File 3 cannot be deleted now: it is owed to ToDel, its row goes all the same.
  core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string& path) {
    return step == core::MailStoreStep::Unlink && path == files[2] ? EBUSY : 0;
  });
  EXPECT_EQ(core::GlobalMailStore().ExpungeMailDrop(drop), 2);
  EXPECT_FALSE(drop.IsOpen());
  EXPECT_TRUE(core::GlobalMailStore().InToDel(files[2]));
  EXPECT_NE(::access(files[1].c_str(), F_OK), 0);

  const auto rows = Rows("alpha");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].file, files[0]);
  EXPECT_EQ(rows[1].file, files[3]);
  EXPECT_EQ(rows[2].file, Folder("alpha") + "/File0000005.eml");
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, int32_t(i + 1));
  const core::MailBoxRecord row = Row("alpha");
  EXPECT_EQ(row.MESSAGECOUNT, 3);
  EXPECT_EQ(row.TOTALBYTES, rows[0].size + rows[1].size + rows[2].size);

  // The lock went with the session; a closed session deletes nothing.
  ASSERT_EQ(core::GlobalMailStore().OpenMailDrop("alpha", second), core::kMailDropOk);
  second.Mark(1);
  core::GlobalMailStore().CloseMailDrop(second);
  EXPECT_EQ(Rows("alpha").size(), 3u);
  {
    core::MailDrop scoped;
    ASSERT_EQ(core::GlobalMailStore().OpenMailDrop("alpha", scoped), core::kMailDropOk);
  }
  EXPECT_EQ(core::GlobalMailStore().OpenMailDrop("alpha", second), core::kMailDropOk);
}

// A listed file vanishes during the session and a newer message takes its name (numbers are
// reused): the newer message's row takes the place of the stale one naming its file, and QUIT
// leaves the newer message's file and row alone, whether its size or its UIDL (time) tells it
// apart.
TEST_F(MailDrop, ExpungeSparesANewerMessageUnderTheSameName) {
  const struct {
    const char* mailbox;
    const char* text;
    bool same_time;  // the newer file gets the old one's time, so its UIDL is the same
  } cases[] = {
      {"alpha", "a newer and longer message", true},
      {"beta", "message 9", false},
  };
  const time_t yesterday = ::time(nullptr) - 86400;
  auto set_time = [](const std::string& path, time_t t) {
    const timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mailbox);
    std::vector<std::string> files;
    for (const char* text : {"message 1", "message 2"}) {
      files.push_back(Store(c.mailbox, text).file);
      set_time(files.back(), yesterday);
    }
    core::GlobalMailStore().LoadMailStore(false);  // the rows take yesterday's UIDLs
    core::MailDrop drop;
    ASSERT_EQ(core::GlobalMailStore().OpenMailDrop(c.mailbox, drop), core::kMailDropOk);
    ASSERT_TRUE(drop.Mark(1));
    ASSERT_EQ(::unlink(files[0].c_str()), 0);
    SetMaxEmailId(c.mailbox, 0);
    const core::StoredMessage newer = Store(c.mailbox, c.text);
    ASSERT_EQ(newer.file, files[0]);
    if (c.same_time) set_time(newer.file, yesterday);

    EXPECT_EQ(core::GlobalMailStore().ExpungeMailDrop(drop), 0);  // no row of the session's left
    EXPECT_NE(core_test::ReadFile(newer.file).find(c.text), std::string::npos);
    const auto rows = Rows(c.mailbox);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].file, files[1]);
    EXPECT_EQ(rows[1].file, newer.file);
    EXPECT_EQ(rows[1].size, newer.size);
    EXPECT_EQ(rows[1].id, 2);
    EXPECT_EQ(Row(c.mailbox).MESSAGECOUNT, 2);
  }
}

// QUITs of several mailboxes finished together have their rows removed in one transaction;
// each gets its own count, renumbering and counters, and a closed drop deletes nothing.
TEST_F(MailDrop, SeveralDropsExpungedTogether) {
  for (int i = 1; i <= 3; ++i) Store("alpha", "alpha " + std::to_string(i));
  for (int i = 1; i <= 2; ++i) Store("beta", "beta " + std::to_string(i));
  core::MailDrop a, b, closed;
  ASSERT_EQ(core::GlobalMailStore().OpenMailDrop("alpha", a), core::kMailDropOk);
  ASSERT_EQ(core::GlobalMailStore().OpenMailDrop("beta", b), core::kMailDropOk);
  ASSERT_TRUE(a.Mark(1) && a.Mark(3) && b.Mark(2));
  const std::string alpha_kept = a.Find(2)->file, beta_kept = b.Find(1)->file;
  ASSERT_TRUE(core::GlobalMailStore().ExpungeMarkedFiles(a));
  ASSERT_TRUE(core::GlobalMailStore().ExpungeMarkedFiles(b));
  EXPECT_EQ(core::GlobalMailStore().ExpungeMarkedRows({&a, &closed, &b}),
            (std::vector<int32_t>{2, 0, 1}));
  EXPECT_FALSE(a.IsOpen());
  EXPECT_FALSE(b.IsOpen());
  for (const auto& [box, file] : {std::pair{"alpha", alpha_kept}, std::pair{"beta", beta_kept}}) {
    SCOPED_TRACE(box);
    const auto rows = Rows(box);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].file, file);
    EXPECT_EQ(rows[0].id, 1);
    EXPECT_EQ(Row(box).MESSAGECOUNT, 1);
    EXPECT_EQ(Row(box).TOTALBYTES, rows[0].size);
    EXPECT_EQ(FolderNames(Folder(box)).size(), 1u);
  }
}

// While QUIT checks and deletes a listed file, no store can give that name to a new message:
// the listed file is deleted elsewhere just as QUIT is about to delete it, and a store that
// reuses its number waits until QUIT is done with the name, so the new message stays.
TEST_F(MailDrop, StoreWaitsWhileExpungeDeletesItsName) {
  const std::string listed = Store("alpha", "message 1").file;
  const std::string kept = Store("alpha", "message 2").file;
  core::MailDrop drop;
  ASSERT_EQ(core::GlobalMailStore().OpenMailDrop("alpha", drop), core::kMailDropOk);
  ASSERT_TRUE(drop.Mark(1));

  std::promise<void> placing;
  std::future<void> placed = placing.get_future();
  std::atomic<bool> once{false};
  rt::ScopedDurableHook renames([&](rt::DurableStep step, const std::string& target) {
    if (step == rt::DurableStep::Rename && target == listed && !once.exchange(true))
      placing.set_value();
    return 0;
  });
  std::thread store;
  core::StoredMessage newer;
  SetMaxEmailId("alpha", 0);  // the next store takes the listed file's number
  core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string& path) {
    if (step != core::MailStoreStep::Unlink || path != listed || store.joinable()) return 0;
    EXPECT_EQ(::unlink(listed.c_str()), 0);  // deleted elsewhere meanwhile
    store = std::thread([&] {
      newer = Store("alpha", "a newer message");
      core::CloseThreadFileManagers();
    });
    // A bounded wait for what must not happen: the store placing its file now.
    EXPECT_EQ(placed.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
    return 0;
  });
  EXPECT_GE(core::GlobalMailStore().ExpungeMailDrop(drop), 0);
  ASSERT_TRUE(store.joinable());
  store.join();
  core::GlobalMailStore().SetHook(nullptr);

  ASSERT_EQ(newer.file, listed);
  EXPECT_NE(core_test::ReadFile(newer.file).find("a newer message"), std::string::npos);
  const auto rows = Rows("alpha");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].file, kept);
  EXPECT_EQ(rows[1].file, newer.file);
  EXPECT_EQ(rows[1].size, newer.size);
}

// Totals past 2^31 bytes stay positive (rows only; no such files are written).
TEST_F(MailDrop, TotalsPastTwoGigabytes) {
  {
    core::GlobalLock g;
    rt::IoUnderLock io("the test plants rows under the lock");
    core::OpenThreadFileManagers();
    core::EmailsTable* t = core::ThreadEmails();
    ASSERT_NE(t, nullptr);
    for (int i = 1; i <= 3; ++i) {
      t->ClearBuffer();
      t->rec.MAILBOXNAME = "beta";
      t->rec.EMAILID = i;
      t->rec.SIZE = int64_t(1500) * 1000 * 1000;
      t->rec.FILENAME = Folder("beta") + "/File000000" + std::to_string(i) + ".eml";
      ASSERT_EQ(t->Add(), 0);
    }
  }
  core::MailDrop drop;
  ASSERT_EQ(core::GlobalMailStore().OpenMailDrop("beta", drop), core::kMailDropOk);
  EXPECT_EQ(drop.Bytes(), int64_t(4500) * 1000 * 1000);
  drop.Mark(2);
  ASSERT_EQ(core::GlobalMailStore().ExpungeMailDrop(drop), 1);
  const core::MailBoxRecord row = Row("beta");
  EXPECT_EQ(row.MESSAGECOUNT, 2);
  EXPECT_EQ(row.TOTALBYTES, int64_t(3000) * 1000 * 1000);
  EXPECT_EQ(row.TOTALKB, core::BytesToKB(int64_t(3000) * 1000 * 1000));
  EXPECT_GT(row.TOTALKB, 0);
}

// Rows whose ids are out of arrival order (a renumbering is owed): the view lists them by id,
// rows of the same id in arrival order.
TEST_F(MailDrop, TheViewListsRowsByIdAndEqualIdsInArrivalOrder) {
  const int32_t ids[] = {3, 1, 2, 1};
  {
    core::GlobalLock g;
    rt::IoUnderLock io("the test plants rows under the lock");
    core::OpenThreadFileManagers();
    core::EmailsTable* t = core::ThreadEmails();
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < 4; ++i) {
      t->ClearBuffer();
      t->rec.MAILBOXNAME = "beta";
      t->rec.EMAILID = ids[i];
      t->rec.SIZE = 10 + i;
      t->rec.FILENAME = Folder("beta") + "/File000000" + std::to_string(i + 1) + ".eml";
      ASSERT_EQ(t->Add(), 0);
    }
  }
  core::MailDrop drop;
  ASSERT_EQ(core::GlobalMailStore().OpenMailDrop("beta", drop), core::kMailDropOk);
  std::vector<std::pair<int32_t, int64_t>> seen;
  for (const core::MailDropMessage& m : drop.Messages()) seen.emplace_back(m.id, m.size);
  const std::vector<std::pair<int32_t, int64_t>> expected = {{1, 11}, {1, 13}, {2, 12}, {3, 10}};
  EXPECT_EQ(seen, expected);
}

// A message placed whose writer has not returned: a rebuild before its row is committed lists
// it, and the writer's row takes that row's place; a session does not list it; neither the
// expunge nor the rebuild counts it (its writer does); a rebuild after the commit keeps its
// row; an outbox message is left for its writer to add.
TEST_F(MailDrop, UnfinishedMessagesAreLeftToTheirWriters) {
  const std::string old = Store("alpha", "old").file;
  const std::string late = Folder("alpha") + "/File0000002.eml";
  auto committed = [&] {  // the writer's row (a rebuild's row has priority 0)
    for (const auto& r : Rows("alpha"))
      if (r.file == late && r.priority == 2) return true;
    return false;
  };
  std::string stored[2];
  const std::string boxes[2] = {"alpha", core::ES_SYSTEM_OUTBOX};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(boxes[i]);
    // The writer stops before its folder fsync until this thread holds the lock.
    std::latch placed(1), held(1);
    bool stopped = false;
    rt::ScopedDurableHook hook([&](rt::DurableStep step, const std::string& target) {
      if (step != rt::DurableStep::SyncFolder || !target.ends_with(".eml") || stopped) return 0;
      stopped = true;
      placed.count_down();
      held.wait();
      return 0;
    });
    std::thread writer([&] {
      stored[i] = Store(boxes[i], "late").file;
      core::CloseThreadFileManagers();
    });
    placed.wait();
    {
      core::GlobalLock g;
      // The lock is held across the expunge below only to keep the late writer waiting.
      rt::IoUnderLock io("the test keeps a writer waiting across an expunge");
      core::GlobalMailStore().LoadMailStore(false);
      EXPECT_EQ(Row("alpha").MESSAGECOUNT, 1);  // the old one, then the late one
      EXPECT_EQ(Rows("alpha").size(), size_t(2 - i));
      EXPECT_EQ(core::xmlOutboxEmails.E_CountRecords(), 0);
      held.count_down();  // it syncs, commits, and waits for the lock to finish
      if (i == 0) {
        for (int n = 0; n < 100000 && !committed(); ++n) std::this_thread::yield();
        EXPECT_TRUE(committed()) << "the row was never committed";
        EXPECT_EQ(Rows("alpha").size(), 2u);
        core::MailDrop drop;
        EXPECT_EQ(core::GlobalMailStore().OpenMailDrop("alpha", drop), core::kMailDropOk);
        EXPECT_EQ(drop.Count(), 1);
        EXPECT_TRUE(drop.Mark(1));
        EXPECT_EQ(core::GlobalMailStore().ExpungeMailDrop(drop), 1);
        EXPECT_EQ(Row("alpha").MESSAGECOUNT, 0);
        core::GlobalMailStore().LoadMailStore(false);
        EXPECT_EQ(Row("alpha").MESSAGECOUNT, 0);
        EXPECT_EQ(Rows("alpha").size(), 1u);
      }
    }
    writer.join();
  }
  EXPECT_EQ(stored[0], late);
  const auto rows = Rows("alpha");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].file, late);
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_EQ(Row("alpha").MESSAGECOUNT, 1);
  EXPECT_NE(::access(old.c_str(), F_OK), 0);
  ASSERT_EQ(core::xmlOutboxEmails.E_CountRecords(), 1);
  EXPECT_EQ(core::qOutboxEmails.Rows()[0].FILENAME.Str(), stored[1]);
  EXPECT_EQ(Row(core::ES_SYSTEM_OUTBOX).MESSAGECOUNT, 1);
}

// Eight threads store into one mailbox and the outbox while sessions expunge: every store is
// recorded, a session never sees a row whose file is missing, every file is distinct, ids are
// 1..n, the counters equal the rows, no temporary file is left.
TEST_F(MailDrop, ConcurrentStoresAndExpunges) {
  constexpr int kThreads = 8, kEach = 100;
  std::atomic<int> failures{0}, writing{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const std::string box = (i % 2) ? "alpha" : std::string(core::ES_SYSTEM_OUTBOX);
        if (!Store(box, "t" + std::to_string(t) + " m" + std::to_string(i)).recorded) ++failures;
      }
      core::CloseThreadFileManagers();
      --writing;
    });
  }
  int expunged = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int round = 0; round < 100000 && writing > 0 && std::chrono::steady_clock::now() < until;
       ++round) {  // QUITs while the writers store
    core::MailDrop drop;
    if (core::GlobalMailStore().OpenMailDrop("alpha", drop) != core::kMailDropOk) continue;
    for (const core::MailDropMessage& m : drop.Messages())
      ASSERT_EQ(::access(m.file.c_str(), F_OK), 0) << "listed without its file: " << m.file;
    if (drop.Count() > 0 && drop.Mark(drop.Messages().back().id)) {
      const int32_t n = core::GlobalMailStore().ExpungeMailDrop(drop);
      ASSERT_GE(n, 0);
      expunged += n;
    }
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(expunged, 0);

  const auto rows = Rows("alpha");
  const size_t stored = size_t(kThreads * kEach / 2);
  EXPECT_EQ(rows.size() + size_t(expunged), stored);
  std::set<std::string> files;
  int64_t bytes = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, int32_t(i + 1));
    files.insert(rows[i].file);
    bytes += rows[i].size;
  }
  EXPECT_EQ(files.size(), rows.size());
  EXPECT_EQ(FolderNames(Folder("alpha")).size(), rows.size());  // no temporary file
  EXPECT_EQ(Row("alpha").MESSAGECOUNT, int32_t(rows.size()));
  EXPECT_EQ(Row("alpha").TOTALBYTES, bytes);

  EXPECT_EQ(core::xmlOutboxEmails.E_CountRecords(), int32_t(stored));
  std::set<int32_t> ids;
  std::set<std::string> outbox_files;
  for (const core::OutboxEmailRecord& r : core::qOutboxEmails.Rows()) {
    ids.insert(r.EMAILID);
    outbox_files.insert(r.FILENAME.Str());
  }
  EXPECT_EQ(ids.size(), stored);
  EXPECT_EQ(outbox_files.size(), stored);
  EXPECT_EQ(FolderNames(Folder(core::ES_SYSTEM_OUTBOX)).size(), stored);
  EXPECT_EQ(Row(core::ES_SYSTEM_OUTBOX).MESSAGECOUNT, int32_t(stored));
}

// Writers that hand their messages to the shared commit and go on (as the SMTP store threads do)
// beside writers that wait for it: each message is stored once, its continuation runs once, and
// the ids stay dense.
TEST_F(MailDrop, ConcurrentHandedOverAndWaitingStores) {
  constexpr int kThreads = 6, kEach = 60, kInFlight = 4;
  std::atomic<int> failures{0}, continuations{0};
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const bool hand_over = t % 2 == 1;
      std::vector<std::unique_ptr<core::PendingSave>> saves;
      int in_flight = 0;  // under m
      for (int i = 0; i < kEach; ++i) {
        const std::string text = "t" + std::to_string(t) + " m" + std::to_string(i) + "\r\n";
        if (!hand_over) {
          if (!Store("alpha", text).recorded) ++failures;
          continue;
        }
        {
          std::unique_lock<std::mutex> l(m);
          if (!cv.wait_for(l, std::chrono::seconds(60), [&] { return in_flight < kInFlight; })) {
            ++failures;
            break;
          }
        }
        saves.push_back(std::make_unique<core::PendingSave>());
        core::PendingSave& s = *saves.back();
        const int32_t r = core::GlobalMailStore().BeginSave(
            "alpha", text, 0, 0, "MAIL FROM: <a@b.c>\r\nDATA\r\n", core::TRQ_ACTION_SMTPServer, s);
        if (!s.Owed()) {
          ++failures;  // nothing here refuses a message before its commit
          EXPECT_EQ(r, 0);
          continue;
        }
        {
          std::lock_guard<std::mutex> l(m);
          ++in_flight;
        }
        core::GlobalMailStore().CommitLater(s, [&, save = &s] {
          core::StoredMessage out;
          if (core::GlobalMailStore().EndSave(*save, &out) != 0 || !out.recorded) ++failures;
          ++continuations;
          std::lock_guard<std::mutex> l(m);
          --in_flight;
          cv.notify_all();
        });
      }
      std::unique_lock<std::mutex> l(m);
      if (!cv.wait_for(l, std::chrono::seconds(60), [&] { return in_flight == 0; })) ++failures;
      l.unlock();
      core::CloseThreadFileManagers();
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(continuations.load(), kThreads / 2 * kEach);

  const auto rows = Rows("alpha");
  ASSERT_EQ(rows.size(), size_t(kThreads * kEach));
  std::set<std::string> files;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].id, int32_t(i + 1));
    files.insert(rows[i].file);
  }
  EXPECT_EQ(files.size(), rows.size());
  EXPECT_EQ(FolderNames(Folder("alpha")).size(), rows.size());  // no temporary file
  EXPECT_EQ(Row("alpha").MESSAGECOUNT, int32_t(rows.size()));
}

}  // namespace
