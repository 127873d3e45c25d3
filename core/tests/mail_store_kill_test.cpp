// Crashes: a writer process stopped at chosen steps, and killed at random moments. Whatever
// SaveMessage acknowledged is present and indexed; nothing half-written is ever published.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "mail_store_fixture.h"

namespace {

using core_test::FolderNames;
using core_test::ReadFile;

const std::string kEnvelope = "MAIL FROM: <a@b.c>\r\nRCPT TO: <alpha@here>\r\nDATA\r\n";

// Message k: a few kilobytes that tell their own number and end with a known line.
std::string Body(int k) {
  std::string s = "Subject: message " + std::to_string(k) + "\r\n\r\n";
  const int lines = 20 + k % 60;
  for (int i = 0; i < lines; ++i)
    s += "line " + std::to_string(i) + " of message " + std::to_string(k) +
         " .........................\r\n";
  return s + "END " + std::to_string(k);
}

// The message number a stored file claims, or -1 when the file is not a whole message.
int WholeMessage(const std::string& bytes) {
  const size_t at = bytes.find("Subject: message ");
  if (bytes.compare(0, kEnvelope.size(), kEnvelope) != 0 || at != kEnvelope.size()) return -1;
  const int k = std::atoi(bytes.c_str() + at + 17);
  return bytes == kEnvelope + Body(k) ? k : -1;
}

class MailStoreCrash : public core_test::MailStoreTest {
 protected:
  // Every message file of alpha and the outbox is whole; returns the numbers found by path.
  std::map<std::string, int> CheckFolders() {
    std::map<std::string, int> found;
    for (const std::string& box : {std::string("alpha"), std::string(core::ES_SYSTEM_OUTBOX)}) {
      for (const std::string& name : FolderNames(Folder(box))) {
        if (name[0] == '.') continue;  // an unpublished temporary file
        const std::string path = Folder(box) + "/" + name;
        const int k = WholeMessage(ReadFile(path));
        EXPECT_GE(k, 0) << "half a message published: " << path;
        found[path] = k;
      }
    }
    return found;
  }

  // After a restart: no temporary file, rows and outbox rows equal the files, counters agree.
  void CheckRestart() {
    core::GlobalMailStore().LoadMailStore(true);
    const auto files = CheckFolders();
    size_t alpha_files = 0, outbox_files = 0;
    for (const auto& [path, k] : files)
      (path.starts_with(Folder("alpha")) ? alpha_files : outbox_files)++;
    for (const std::string& box : {std::string("alpha"), std::string(core::ES_SYSTEM_OUTBOX)})
      for (const std::string& name : FolderNames(Folder(box)))
        EXPECT_NE(name[0], '.') << "temporary file left: " << name;
    const auto rows = Rows("alpha");
    EXPECT_EQ(rows.size(), alpha_files);
    for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].id, int32_t(i + 1));
    EXPECT_EQ(core::xmlOutboxEmails.E_CountRecords(), int32_t(outbox_files));
    EXPECT_EQ(Row("alpha").MESSAGECOUNT, int32_t(alpha_files));
    EXPECT_EQ(Row(core::ES_SYSTEM_OUTBOX).MESSAGECOUNT, int32_t(outbox_files));
  }

  bool Indexed(const std::string& path) {
    for (const auto& r : Rows("alpha"))
      if (r.file == path) return true;
    return false;
  }
};

// The writer stops (as a crash would) after a partial write, after the fsync before the rename,
// and after the rename before the record. The message acknowledged before is always there;
// the interrupted one is either absent or whole and listed after the restart.
TEST_F(MailStoreCrash, StopsAtEachStep) {
  enum Point { PartialWrite, BeforeRename, BeforeRecord };
  for (Point point : {PartialWrite, BeforeRename, BeforeRecord}) {
    SCOPED_TRACE(int(point));
    core::CloseThreadFileManagers();
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (Store("alpha", Body(1), kEnvelope).file.empty()) ::_exit(3);
      int writes = 0;
      rt::SetDurableHook([&](rt::DurableStep step, const std::string&) {
        if (point == PartialWrite && step == rt::DurableStep::Write && ++writes == 2) ::_exit(0);
        if (point == BeforeRename && step == rt::DurableStep::Rename) ::_exit(0);
        return 0;
      });
      core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string&) {
        if (point == BeforeRecord && step == core::MailStoreStep::Record) ::_exit(0);
        return 0;
      });
      Store("alpha", Body(2), kEnvelope);
      ::_exit(4);  // the crash point was never reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const auto files = CheckFolders();
    const std::string first = Folder("alpha") + "/File0000001.eml";
    EXPECT_EQ(files.count(first), 1u);
    EXPECT_TRUE(Indexed(first));
    EXPECT_EQ(files.size(), point == BeforeRecord ? 2u : 1u);
    CheckRestart();
    core_test::RemoveTree(Folder("alpha"));
    core::GlobalMailStore().LoadMailStore(true);
  }
}

// Writers store in a loop and report each success on a pipe before the next; they are killed
// at random moments, at least 50 times. Every reported message is present, whole and indexed. Odd
// rounds have four writers at once, so messages are killed in every step of a shared commit.
TEST_F(MailStoreCrash, SigkillAtRandomMoments) {
  constexpr int kKills = 50;
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  // 50 rounds take about ten seconds; on a loaded machine the rounds stop at a time budget that
  // ends well inside the test's time-out, and a smaller number of kills must do.
  constexpr int kFewestKills = 10;
  const auto test_end = std::chrono::steady_clock::now() + std::chrono::seconds(75);
  int acked_total = 0, kills = 0;
  for (int round = 0; kills < kKills && std::chrono::steady_clock::now() < test_end; ++round) {
    core::CloseThreadFileManagers();  // no connection crosses the fork
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      const int writers = round % 2 == 0 ? 1 : 4;
      std::vector<std::thread> threads;
      for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
          const int first = round * 10000 + w * 2000;
          for (int k = first; k < first + 2000; ++k) {
            const std::string box = k % 3 == 0 ? std::string(core::ES_SYSTEM_OUTBOX) : "alpha";
            const core::StoredMessage m = Store(box, Body(k), kEnvelope);
            if (m.file.empty() || !m.recorded) ::_exit(3);
            // One write of a short line: lines of several writers never mix.
            const std::string line = std::to_string(k) + " " + m.file + "\n";
            if (::write(fds[1], line.data(), line.size()) != ssize_t(line.size())) ::_exit(5);
          }
        });
      }
      for (std::thread& t : threads) t.join();
      ::_exit(0);
    }
    ::close(fds[1]);
    // Most rounds wait for the first success and then let it run for a random moment
    // (0..20 ms); every fifth is killed at once, often before it has stored anything.
    std::string reported;
    char buf[4096];
    auto read_until = [&](std::chrono::steady_clock::time_point until, bool first_line_only) {
      for (;;) {
        if (first_line_only && reported.find('\n') != std::string::npos) return;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return;
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, int(left)) <= 0) continue;
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) return;
        reported.append(buf, size_t(n));
      }
    };
    if (round % 5 != 4)
      read_until(std::chrono::steady_clock::now() + std::chrono::seconds(10), true);
    read_until(std::chrono::steady_clock::now() +
                   std::chrono::microseconds(std::uniform_int_distribution(0, 20000)(rng)),
               false);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) reported.append(buf, size_t(n));
    ::close(fds[0]);
    ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << "writer failed";
    kills += WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;

    // Only whole lines count: a success is reported once the line is written.
    const std::map<std::string, int> files = CheckFolders();
    std::istringstream lines(reported.substr(0, reported.rfind('\n') + 1));
    int k = 0;
    std::string path;
    std::set<std::string> indexed;
    for (const auto& r : Rows("alpha")) indexed.insert(r.file);
    while (lines >> k >> path) {
      ++acked_total;
      auto it = files.find(path);
      ASSERT_NE(it, files.end()) << "acknowledged message lost: " << k << " " << path;
      EXPECT_EQ(it->second, k);
      if (path.starts_with(Folder("alpha"))) {
        EXPECT_EQ(indexed.count(path), 1u) << "acknowledged but not indexed: " << path;
      }
    }
    CheckRestart();
    if (HasFailure()) break;
  }
  EXPECT_GT(acked_total, 0);
  if (!HasFailure()) {
    EXPECT_GE(kills, kFewestKills) << "the time budget came before enough kills";
  }
}

}  // namespace
