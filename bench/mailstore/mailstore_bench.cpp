// SaveMessage of 4 KB messages on one and on eight threads against the bare fsync ceiling, and
// the start-up rebuild of a large store against a bare scan of its folder. See README.md.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bare_fsync.h"
#include "core/brand.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/stores.h"
#include "core/table_files.h"

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const std::string kMessage = [] {
  std::string s = "Subject: bench\r\n\r\n";
  while (s.size() < 4096) s += "0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWX\r\n";
  s.resize(4096);
  return s;
}();

void Stores(int thread, int n) {
  for (int i = 0; i < n; ++i) {
    if (core::SaveMessage("alpha", kMessage, 0, 0, "MAIL FROM: <a@b.c>\r\nDATA\r\n",
                          core::TRQ_ACTION_Other) != 0) {
      std::fprintf(stderr, "SaveMessage failed on thread %d\n", thread);
      std::exit(1);
    }
  }
  core::CloseThreadFileManagers();
}

// Messages per second of `work` on `threads` threads, `n` messages each.
double Rate(int threads, int n, const std::function<void(int, int)>& work) {
  const auto t0 = Clock::now();
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) ts.emplace_back(work, t, n);
  for (std::thread& t : ts) t.join();
  return double(threads) * n / Seconds(t0);
}

void Clear(const std::string& folder) {
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
}

// The reference of the rebuild: every entry of the folder read and stat'ed.
size_t BareScan(const std::string& folder) {
  size_t n = 0;
  DIR* d = ::opendir(folder.c_str());
  while (const dirent* e = ::readdir(d)) {
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) ++n;
  }
  ::closedir(d);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string root = std::filesystem::absolute(argc > 1 ? argv[1] : "mailstore-bench-data");
  const int per_thread = argc > 2 ? std::atoi(argv[2]) : 200;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  const int store_size = argc > 4 ? std::atoi(argv[4]) : 100000;

  std::filesystem::remove_all(root);
  std::filesystem::create_directories(root + "/bare");
  core::GlobalBrand().INFO.DATAPATH = root;
  core::InitStores();
  core::SetTableFileNames();
  core::InitMailStore();
  {
    core::GlobalLock g;
    for (const char* name : {" outbox", "alpha"}) {
      core::qMailBoxes.rec = core::MailBoxRecord{};
      core::qMailBoxes.rec.MAILBOXNAME = name;
      core::qMailBoxes.Add();
    }
  }
  core::LoadMailStore();
  const std::string alpha = core::MailBoxFolder("alpha");

  std::printf("SaveMessage of 4 KB messages, %d per thread, median of %d rounds (msg/s)\n",
              per_thread, rounds);
  std::printf("%-8s %12s %12s %8s\n", "threads", "bare fsync", "SaveMessage", "ratio");
  for (int threads : {1, 8}) {
    std::vector<double> bare, store;
    for (int r = 0; r < rounds; ++r) {
      Clear(root + "/bare");
      bare.push_back(bench::BareRate(root + "/bare", threads, per_thread, kMessage));
      store.push_back(Rate(threads, per_thread, Stores));
    }
    const double b = Median(bare), s = Median(store);
    std::printf("%-8d %12.0f %12.0f %8.2f\n", threads, b, s, s / b);
  }

  // Start-up of a large store: the files are made without syncing (only the rebuild is timed).
  core::CloseThreadFileManagers();
  Clear(alpha);
  for (int i = 1; i <= store_size; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/File%07d.eml", i);
    const int fd = ::open((alpha + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, kMessage.data(), 512) != 512) {
      std::perror("making the store");
      return 1;
    }
    ::close(fd);
  }
  std::vector<double> scan, load;
  size_t listed = 0;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    listed = BareScan(alpha);
    scan.push_back(Seconds(t0));
    t0 = Clock::now();
    core::GlobalMailStore().LoadMailStore(true);
    load.push_back(Seconds(t0));
  }
  int32_t count = 0;
  int64_t bytes = 0;
  core::GlobalMailStore().Counters("alpha", count, bytes);
  std::printf("\nStart-up rebuild of %d messages (%zu files, %d indexed), median of %d rounds\n",
              store_size, listed, count, rounds);
  std::printf("  bare scan (readdir + fstatat): %8.3f s\n", Median(scan));
  std::printf("  LoadMailStore:                 %8.3f s   ratio %.1f\n", Median(load),
              Median(load) / Median(scan));
  core::CloseThreadFileManagers();
  std::filesystem::remove_all(root);
  return count == store_size ? 0 : 1;
}
