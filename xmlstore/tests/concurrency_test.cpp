// Saves and loads among threads and processes: the process lock is free while a store's file is
// written or read, concurrent saves leave a whole file, and a process killed while saving leaves
// the old or the new file, never a mix.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <random>
#include <thread>

#include "helpers.h"
#include "rt/durable.h"
#include "xmlstore/quire_xml.h"

namespace {

using namespace std::chrono_literals;
using xmlstore::QuireXML;
using xstest::TempDir;

// A one-way signal between two threads, waited for at most 10 seconds.
class Latch {
 public:
  void Open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait() {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, 10s, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A domains store of one row in a folder of its own.
struct DomainStore {
  DomainStore() {
    q.rec.DOMAIN = "example.org";
    q.Add();
    store.Init(q, dir / "Domains.xml");
  }
  TempDir dir;
  rt::Queue<xstest::Domain> q;
  QuireXML store;
};

// Whether another thread can take the process lock right now.
bool LockFreeForOthers() {
  bool got = false;
  std::thread([&] {
    got = rt::ProcessLock().TryWait(-1);
    if (got) rt::ProcessLock().Release(-1);
  }).join();
  return got;
}

TEST(Concurrency, ProcessLockIsFreeWhileAStoreWritesOrReadsItsFile) {
  struct Case {
    const char* what;
    bool load;
  };
  const std::vector<Case> cases = {
      {"save", false}, {"save through SaveQueue", false}, {"load", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DomainStore d;
    rt::Queue<xstest::Domain>& q = d.q;
    QuireXML& store = d.store;
    TempDir& dir = d.dir;
    ASSERT_EQ(store.Save(), 0);
    q.rec.DOMAIN = "example.net";  // a save writes only what changed
    q.Add();
    Latch in_io, go_on;
    xstest::OpsGuard ops;
    rt::ScopedDurableHook hook([&](rt::DurableStep step, const std::string&) {
      if (step == rt::DurableStep::Write) {
        in_io.Open();
        go_on.Wait();
      }
      return 0;
    });
    xmlstore::Ops().read = [&](int fd, void* b, size_t n) {
      in_io.Open();
      go_on.Wait();
      return ::read(fd, b, n);
    };
    int result = -99;
    std::thread worker([&] {
      if (c.load) {
        result = store.Load();
      } else if (std::string_view(c.what).ends_with("SaveQueue")) {
        result = store.SaveQueue(q, dir / "Domains.xml");
      } else {
        result = store.Save();
      }
    });
    ASSERT_TRUE(in_io.Wait());
    EXPECT_TRUE(LockFreeForOthers());
    go_on.Open();
    worker.join();
    EXPECT_EQ(result, 0) << store.ERRORSTR;
  }
}

// A caller that holds the process lock across a save would block every other thread on the
// file's I/O: the test build stops it there.
TEST(ConcurrencyDeathTest, ASaveUnderTheCallersProcessLockEndsTheTestBuild) {
#if MS_LOCKCHECK
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DomainStore d;
  QuireXML& store = d.store;
  EXPECT_DEATH(
      {
        rt::LockGuard g(-13);
        store.Save();
      },
      "no I/O under the process lock");
  EXPECT_EQ(store.Save(), 0);  // without the caller's lock it goes through
#else
  GTEST_SKIP() << "the lock-order check is off in this build";
#endif
}

TEST(Concurrency, EightThreadsAddingAndSavingOneLogStore) {
  TempDir dir;
  rt::Queue<xstest::LogRow> q;
  QuireXML log;
  log.Init(q, dir / "LogSMTPClient.xml");
  log.INVERSEORDER = 1;
  log.MAXNUMBEROFRECORDS = 100;
  log.TRUNCATEATATIME = 6;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        if (log._AddRecord(
                {t, i, "thread " + std::to_string(t) + " & row <" + std::to_string(i) + ">"}) != 0)
          ++failures;
        if (i % 8 == 7 && log.Save() != 0) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(q.Records(), 100u);
  ASSERT_EQ(log.Save(), 0);
  log.SAVETOSTRING = 1;
  ASSERT_EQ(log.Save(), 0);
  EXPECT_EQ(xstest::ReadFile(dir / "LogSMTPClient.xml"), log.XMLDATA);
  rt::Queue<xstest::LogRow> back;
  QuireXML reader;
  reader.Init(back, dir / "LogSMTPClient.xml");
  ASSERT_EQ(reader.Load(), 0);
  EXPECT_EQ(back.Records(), q.Records());
}

// Kills and reaps a child process unless the test did so itself.
struct ChildGuard {
  pid_t pid = -1;
  ~ChildGuard() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
};

struct BigRow {
  int32_t VERSION = 0;
  rt::Text<440> TEXT;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l("BigRow", sizeof(BigRow),
                                    {RT_FIELD(BigRow, VERSION), RT_FIELD(BigRow, TEXT)});
    return l;
  }
};

void Fill(rt::Queue<BigRow>& q, int version) {
  q.Free();
  for (int i = 0; i < 2500; ++i) {
    q.rec.VERSION = version;
    q.rec.TEXT = "row " + std::to_string(i) + " of version " + std::to_string(version) + " " +
                 std::string(400, char('a' + version));
    q.Add();
  }
}

std::string Document(rt::Queue<BigRow>& q, const std::string& name) {
  QuireXML s;
  s.Init(q, name);
  s.SAVETOSTRING = 1;
  s.Save();
  return s.XMLDATA;
}

TEST(Concurrency, ProcessKilledWhileSavingLeavesTheOldOrTheNewFile) {
  TempDir dir;
  const std::string name = dir / "LogSMTPServer.xml";
  // Two versions of a 1 MB log, built once: the children inherit them.
  rt::Queue<BigRow> q0, q1;
  Fill(q0, 0);
  Fill(q1, 1);
  const std::string doc0 = Document(q0, name);
  const std::string doc1 = Document(q1, name);
  ASSERT_GT(doc0.size(), size_t(1) << 20);

  // How long one save takes here, to spread the kills over it.
  QuireXML timing;
  timing.Init(q0, dir / "timing.xml");
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(timing.Save(), 0);
  const auto save_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0)
          .count();

  // Even rounds stop the child at one step of its durable write (each step in turn) and kill
  // it there; odd rounds kill it at a random moment.
  const rt::DurableStep steps[] = {rt::DurableStep::Create, rt::DurableStep::Write,
                                   rt::DurableStep::Sync,   rt::DurableStep::Close,
                                   rt::DurableStep::Rename, rt::DurableStep::SyncFolder};
  std::mt19937 rng(99);
  for (int round = 0; round < 12; ++round) {
    const bool at_step = round % 2 == 0;
    const rt::DurableStep stop = steps[(round / 2) % std::size(steps)];
    int marks[2], hold[2];
    ASSERT_EQ(::pipe(marks), 0);
    ASSERT_EQ(::pipe(hold), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    ChildGuard guard{child};
    if (child == 0) {
      guard.pid = -1;
      ::close(marks[0]);
      ::close(hold[1]);
      int saves = 0;
      rt::SetDurableHook([&](rt::DurableStep step, const std::string&) {
        const char mark = 1;
        if (step == rt::DurableStep::Create && ::write(marks[1], &mark, 1) != 1) ::_exit(3);
        if (at_step && step == stop && ++saves > 1) {
          char never;
          if (::write(marks[1], &mark, 1) != 1 || ::read(hold[0], &never, 1) >= 0) ::_exit(4);
        }
        return 0;
      });
      QuireXML store0, store1;
      store0.Init(q0, name);
      store1.Init(q1, name);
      for (int v = round;; ++v)
        if ((v % 2 ? store1 : store0).Save() != 0) ::_exit(2);
    }
    ::close(marks[1]);
    ::close(hold[0]);
    char mark;
    if (at_step) {
      // The second save stops at the step: two marks for the saves, one for the stop.
      for (int n = 3; n > 0; --n) ASSERT_EQ(::read(marks[0], &mark, 1), 1);
    } else {
      for (int n = 1 + int(rng() % 2); n > 0; --n) ASSERT_EQ(::read(marks[0], &mark, 1), 1);
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % (save_us + 1)));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    guard.pid = -1;
    ::close(marks[0]);
    ::close(hold[1]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
    const std::string now = xstest::ReadFile(name);
    ASSERT_TRUE(now == doc0 || now == doc1) << "round " << round << ": " << now.size() << " bytes";
  }
  rt::Queue<BigRow> back;
  QuireXML reader;
  reader.Init(back, name);
  ASSERT_EQ(reader.Load(), 0);
  EXPECT_EQ(back.Records(), 2500u);
}

}  // namespace
