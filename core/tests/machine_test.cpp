#include "core/machine.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/utsname.h>

#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "rt/trace.h"
#include "store_fixture.h"

namespace {

std::vector<int> Cpus(const cpu_set_t& set) {
  std::vector<int> out;
  for (int c = 0; c < CPU_SETSIZE; ++c)
    if (CPU_ISSET(c, &set)) out.push_back(c);
  return out;
}

std::vector<int> ThreadCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  return Cpus(set);
}

// Sets the mask of every thread of the process, as a cpuset or taskset would have.
void RestrictProcess(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  DIR* d = ::opendir("/proc/self/task");
  ASSERT_NE(d, nullptr);
  while (const dirent* e = ::readdir(d))
    if (std::atoi(e->d_name) > 0) ::sched_setaffinity(std::atoi(e->d_name), sizeof set, &set);
  ::closedir(d);
}

// A thread that reports its processors when asked, after the test has done its work.
struct Reporter {
  std::promise<void> go;
  std::future<std::vector<int>> cpus;
  std::thread thread;
  Reporter() {
    std::promise<std::vector<int>> result;
    cpus = result.get_future();
    thread = std::thread([f = go.get_future(), r = std::move(result)]() mutable {
      f.wait_for(std::chrono::seconds(10));
      r.set_value(ThreadCpus());
    });
  }
  std::vector<int> Ask() {
    go.set_value();
    thread.join();
    return cpus.get();
  }
};

class Affinity : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_ = rt::AddTraceCapture([this](std::string_view l) { lines_.emplace_back(l); });
  }
  void TearDown() override { rt::RemoveTraceCapture(capture_); }
  int capture_ = 0;
  std::vector<std::string> lines_;
};

TEST_F(Affinity, TheDefaultKeepsEveryProcessor) {
  const std::vector<int> before = ThreadCpus();
  core::SetProcessorAffinity();
  EXPECT_EQ(ThreadCpus(), before);
  EXPECT_TRUE(lines_.empty());
}

TEST_F(Affinity, OneProcessorMovesThreadsRunningAndLaterToTheFirstAllowed) {
  std::vector<int> allowed = ThreadCpus();
  if (allowed.size() < 2) GTEST_SKIP() << "one processor only";
  // Processor 0 (or the first allowed) is left out where that still leaves two, as a cpuset may.
  if (allowed.size() >= 3) allowed.erase(allowed.begin());
  RestrictProcess(allowed);
  Reporter earlier;
  core::SetProcessorAffinity(true);
  Reporter later;
  const std::vector<int> first{allowed.front()};
  EXPECT_EQ(ThreadCpus(), first);
  EXPECT_EQ(earlier.Ask(), first);
  EXPECT_EQ(later.Ask(), first);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0], "[DevevUdizev] - This machine uses more than one (" +
                           std::to_string(allowed.size()) +
                           ") processor or supports HyperThreading. Ret = 1");
}

TEST_F(Affinity, OneAllowedProcessorChangesNothing) {
  RestrictProcess({ThreadCpus().back()});
  const std::vector<int> before = ThreadCpus();
  core::SetProcessorAffinity(true);
  EXPECT_EQ(ThreadCpus(), before);
  EXPECT_TRUE(lines_.empty());
}

TEST(VersionName, NameFromOsReleaseAndNumberFromTheKernel) {
  const std::string dir = core_test::MakeTempDir("core-machine");
  utsname u;
  ASSERT_EQ(::uname(&u), 0);
  const double kernel = std::strtod(u.release, nullptr);
  struct Case {
    const char* text;  // nullptr: no file
    const char* name;
  } cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\n",
       "Debian GNU/Linux 13 (trixie)"},
      {"PRETTY_NAME='Alpine Linux v3.20'\n", "Alpine Linux v3.20"},
      {"PRETTY_NAME=Plain\n", "Plain"},
      {"ID=debian\n", "Linux"},
      {nullptr, "Linux"},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/os-release";
    std::remove(path.c_str());
    if (c.text) core_test::WriteFile(path, c.text);
    double number = -1;
    std::string name = "old";
    core::WindowsVersionName(number, name, path);
    EXPECT_EQ(name, c.name);
    EXPECT_DOUBLE_EQ(number, kernel);
    EXPECT_GE(number, 2.6);
  }
  core_test::RemoveTree(dir);
}

}  // namespace
