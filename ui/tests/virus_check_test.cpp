// The anti-virus check on a data folder of its own, driven as the console drives it, with the
// window's timer on a manual clock: without a scanner, with a stand-in scanner that takes the
// file away as a resident scanner on Linux does, and with a write the scanner refuses or that
// fails.
#include "ui/virus_check.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/tests/mail_store_fixture.h"
#include "help/help.h"
#include "rt/clock.h"
#include "rt/durable.h"
#include "rt/tests/ui_wait.h"
#include "rt/thread.h"
#include "rt/window.h"
#include "ui/tests/window_driver.h"
#include "ui/ui.h"

namespace {

using core_test::ReadFile;
using rt_test::Eventually;
using ui::VirusCheck;

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A resident scanner as Linux has them: it watches a folder and removes every test file that is
// written or renamed into it, a moment after the writer closed it.
class StandInScanner {
 public:
  explicit StandInScanner(const std::string& folder) : folder_(folder) {
    fd_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(fd_, 0);
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO), 0);
    thread_ = std::thread([this] { Run(); });
  }
  ~StandInScanner() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  // Waits (bounded) until the scanner has taken `n` files.
  bool WaitTaken(int n) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, std::chrono::seconds(5), [&] { return taken_ >= n; });
  }

 private:
  void Run() {
    // At most ten minutes, in steps of 50 ms.
    for (int i = 0; i < 12000 && !stop_; ++i) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      alignas(inotify_event) char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        at += ssize_t(sizeof(inotify_event) + e->len);
        if (e->len == 0 || std::string(e->name) != "AntiVirusTest.eml") continue;
        if (::unlink((folder_ + "/" + e->name).c_str()) != 0) continue;
        std::lock_guard<std::mutex> g(m_);
        ++taken_;
        cv_.notify_all();
      }
    }
  }
  std::string folder_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  int taken_ = 0;
};

// Records the tips the window asks for.
class TipRecorder : public help::HelpLibrary {
 public:
  void ShowTip(int32_t, std::string_view type, std::string_view name, std::string_view procedure,
               std::string_view, const help::TipShowing&) override {
    std::lock_guard<std::mutex> g(m);
    tips.push_back(std::string(type) + " " + std::string(name) + " " + std::string(procedure));
  }
  std::mutex m;
  std::vector<std::string> tips;
};

class VirusCheckTest : public core_test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    rt::Attach("test");
    file_ = ui::AntiVirusTestFile();
  }
  void TearDown() override {
    Stop();
    rt::SetDurableHook(nullptr);
    rt::Detach();
    StoreTest::TearDown();
  }
  void Start() {
    opened_before_ = ui::OpenWindows();
    w_.Start("VirusCheckWindow", [] { return std::make_unique<VirusCheck>(); });
  }
  void Stop() { w_.Stop(); }
  rt::Control C(const std::string& use) const { return w_.C(use); }
  void Press(const std::string& use) { w_.Press(use); }
  // Presses Test and waits until the test file is written and the scanner's time runs.
  void PressTestAndWaitForFile() {
    Press("?ButtonAntiVirusTest");
    ASSERT_TRUE(Eventually([&] { return !C("?ButtonAntiVirusTest").enabled; }));
  }
  // Lets the scanner's time pass and waits for the diagnosis.
  void ExpectDiagnosis(const std::string& text) {
    clock_->Advance(VirusCheck::kScanWait * 10);
    EXPECT_TRUE(Eventually([&] { return C("?ButtonAntiVirusTest").enabled; }));
    EXPECT_EQ(C("?Feedback").value, text);
  }
  // What lies in the data folder besides the stores' files.
  std::vector<std::string> Strays() const {
    std::vector<std::string> out;
    for (const std::string& n : core_test::FolderNames(dir_))
      if (n != "Logs" && n.find(".xml") == std::string::npos) out.push_back(n);
    return out;
  }

  rt::ScopedManualClock clock_;
  std::string file_;
  ui_test::WindowDriver w_;
  int opened_before_ = 0;
};

TEST_F(VirusCheckTest, WithoutScannerTheFileIsReadBackAfterTheWaitAndRemoved) {
  Start();
  EXPECT_EQ(ui::OpenWindows(), opened_before_ + 1);
  EXPECT_EQ(C("?Feedback").value, "");
  PressTestAndWaitForFile();
  // Written whole beside the stores, in no mailbox folder; no temporary file is left.
  EXPECT_EQ(ReadFile(file_), ui::AntiVirusTestMessage());
  EXPECT_EQ(Strays(), std::vector<std::string>{"AntiVirusTest.eml"});
  ExpectDiagnosis(ui::kVirusNotCaught);
  EXPECT_EQ(Strays(), std::vector<std::string>{});

  // Test again: the old diagnosis is blanked, and only after a tenth of a second is the file
  // written.
  Press("?ButtonAntiVirusTest");
  ASSERT_TRUE(Eventually([&] { return C("?Feedback").value.empty(); }));
  EXPECT_FALSE(C("?ButtonAntiVirusTest").enabled);
  EXPECT_FALSE(Exists(file_));
  clock_->Advance(VirusCheck::kBlankWait * 10);
  ASSERT_TRUE(Eventually([&] { return Exists(file_); }));
  ExpectDiagnosis(ui::kVirusNotCaught);
  EXPECT_FALSE(Exists(file_));
  Stop();
  EXPECT_EQ(ui::OpenWindows(), opened_before_);
}

TEST_F(VirusCheckTest, ScannerThatTakesTheFileAwayIsFoundOnRead) {
  StandInScanner scanner(dir_);
  Start();
  PressTestAndWaitForFile();
  ASSERT_TRUE(scanner.WaitTaken(1));
  ExpectDiagnosis(ui::kVirusCaughtOnRead);
  EXPECT_EQ(Strays(), std::vector<std::string>{});
}

// A file left by an earlier run gives way to the new one; with the option set the new one stays.
TEST_F(VirusCheckTest, OldFileIsReplacedAndTheOptionKeepsTheNewOne) {
  core_test::WriteFile(file_, "an old test file");
  core::GlobalOptions.VIRUSTESTLEAVEFILEONDISK = 1;
  Start();
  PressTestAndWaitForFile();
  ExpectDiagnosis(ui::kVirusNotCaught);
  EXPECT_EQ(ReadFile(file_), ui::AntiVirusTestMessage());
}

TEST_F(VirusCheckTest, OldFileThatCannotBeRemovedEndsTheTest) {
  ASSERT_EQ(::mkdir(file_.c_str(), 0700), 0);
  core_test::WriteFile(file_ + "/inside", "x");
  Start();
  Press("?ButtonAntiVirusTest");
  EXPECT_TRUE(Eventually([&] { return !C("?Feedback").value.empty(); }));
  EXPECT_EQ(C("?Feedback").value, "Error, could not delete the test file [" + file_ +
                                      "]\r\nThis test could not be completed");
  EXPECT_TRUE(C("?ButtonAntiVirusTest").enabled);
  EXPECT_EQ(ReadFile(file_ + "/inside"), "x");
}

TEST_F(VirusCheckTest, ClosingDuringTheWaitRemovesTheFile) {
  TipRecorder tips;
  help::SetHelpLibrary(&tips);
  Start();
  Press("?ButtonAntiVirusMoreInfo");
  PressTestAndWaitForFile();
  Stop();
  help::SetHelpLibrary(nullptr);
  EXPECT_FALSE(Exists(file_));
  EXPECT_EQ(ui::OpenWindows(), opened_before_);
  EXPECT_EQ(tips.tips,
            std::vector<std::string>{"BUTTON ?ButtonAntiVirusMoreInfo VirusCheckWindow"});
}

// A write the scanner refuses (as fanotify does, or by taking the temporary file before it is
// renamed) is caught on write; a write that fails for another reason is no verdict on the
// scanner. Either way nothing is left behind.
TEST_F(VirusCheckTest, RefusedOrFailedWrites) {
  const std::string refused = "Error, could not write the test file [" + file_ +
                              "] (Operation not permitted)\r\nThis test could not be completed";
  struct Case {
    rt::DurableStep step;
    int err;
    std::string diagnosis;  // of Write; "" when the test goes on to its check
    bool every_file = false;  // refused for any file of the folder, not the test file alone
  } cases[] = {
      {rt::DurableStep::Create, EPERM, ui::kVirusCaughtOnWrite},
      {rt::DurableStep::Write, EACCES, ui::kVirusCaughtOnWrite},
      {rt::DurableStep::Rename, ENOENT, ui::kVirusCaughtOnWrite},
      // Mended: a folder that refuses every file (immutable, read-only) was a scanner's "Great".
      {rt::DurableStep::Create, EPERM, refused, true},
      {rt::DurableStep::Create, EACCES,
       "Error, could not write the test file [" + file_ +
           "] (Permission denied)\r\nThis test could not be completed"},
      {rt::DurableStep::Write, ENOSPC,
       "Error, could not write the test file [" + file_ +
           "] (No space left on device)\r\nThis test could not be completed"},
      {rt::DurableStep::Sync, EIO,
       "Error, could not write the test file [" + file_ +
           "] (Input/output error)\r\nThis test could not be completed"},
      {rt::DurableStep::SyncFolder, EIO, ""},
  };
  for (const Case& c : cases) {
    rt::ScopedDurableHook hook([&](rt::DurableStep step, const std::string& target) {
      return step == c.step && (c.every_file || target == file_) ? c.err : 0;
    });
    ui::AntiVirusTest test(file_);
    EXPECT_EQ(test.Write(), c.diagnosis) << rt::DurableStepName(c.step);
    if (c.diagnosis.empty()) {
      EXPECT_EQ(test.Check(), ui::kVirusNotCaught);
    }
    EXPECT_EQ(Strays(), std::vector<std::string>{}) << rt::DurableStepName(c.step);
  }
}

// The same with a real immutable folder, where the file system has the flag.
TEST_F(VirusCheckTest, AnImmutableFolderIsNoScanner) {
  const std::string flag = "chattr +i '" + dir_ + "' 2>/dev/null";
  if (std::system(flag.c_str()) != 0) GTEST_SKIP() << "the file system has no immutable flag";
  ui::AntiVirusTest test(file_);
  const std::string written = test.Write();
  EXPECT_EQ(std::system(("chattr -i '" + dir_ + "'").c_str()), 0);
  EXPECT_EQ(written, "Error, could not write the test file [" + file_ +
                         "] (Operation not permitted)\r\nThis test could not be completed");
}

}  // namespace
