// Our SMTP server under Postfix's smtp-source: the server runs on a thread of this process with
// its stores in a fresh data folder, smtp-source is started against it, and the time until
// smtp-source ends (every message answered 250, so every copy on disk) gives messages per
// second. Prints one line for run.sh. See README.md.
//
//   smtp_bench DATAFOLDER SESSIONS MESSAGES SIZE [STORETHREADS]
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/brand.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/options.h"
#include "core/stores.h"
#include "core/table_files.h"
#include "net/callback.h"
#include "net/startup.h"
#include "rt/thread.h"
#include "server/smtp/smtp_server.h"

extern char** environ;

namespace {

constexpr int32_t kStop = rt::EVENT_User + 1;

// Peak resident memory of this process, in KiB.
long PeakKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

int Files(const std::string& folder) {
  int n = 0;
  for (int i = 1;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/File%07d.eml", i);
    if (::access((folder + name).c_str(), F_OK) != 0) break;
    ++n;
  }
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: smtp_bench DATAFOLDER SESSIONS MESSAGES SIZE [STORETHREADS]\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string sessions = argv[2], messages = argv[3], size = argv[4];
  const int storeThreads = argc > 5 ? std::atoi(argv[5]) : -1;  // -1: the server's default

  rt::Attach("main");
  core::GlobalBrand().INFO.DATAPATH = root;
  core::GlobalBrand().INFO.APPNAME = "Bench";
  core::GlobalBrand().INFO.FULLNAME = "Bench 1.0";
  core::InitStores();
  core::SetTableFileNames();
  core::InitMailStore();
  {
    core::GlobalLock g;
    for (const char* name : {" outbox", "box"}) {
      core::qMailBoxes.rec = core::MailBoxRecord{};
      core::qMailBoxes.rec.MAILBOXNAME = name;
      core::qMailBoxes.Add();
    }
    core::qDomains.rec.DOMAIN = "bench.example";
    core::qDomains.Add();
  }
  core::LoadMailStore();
  net::_DLLStartUpEntry();

  server::SMTPServer smtp;
  if (storeThreads >= 0) smtp.store_threads = storeThreads;
  smtp.LOCALHOSTNAME = "bench.example";
  smtp.LOCALIPLIST = "127.0.0.1";
  uint16_t port = 0;
  const rt::ThreadNo serverThread = rt::Start(
      [&] {
        if (smtp.Start("127.0.0.1", 0) != 0) std::exit(1);
        port = smtp.BoundPort();
        for (;;) {
          const rt::Event ev = rt::NextEvent();
          if (ev.number == kStop) break;
          smtp.TakeEvent(ev.number, ev.param);
        }
        smtp.Kill();
      },
      "smtp server");
  while (port == 0) ::usleep(1000);  // the server thread's start-up only

  const auto start = std::chrono::steady_clock::now();
  const std::string target = "127.0.0.1:" + std::to_string(port);
  std::vector<std::string> args = {
      "smtp-source",       "-s",  sessions, "-m", messages, "-l", size, "-f", "a@x.example", "-t",
      "box@bench.example", target};
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, "smtp-source", nullptr, nullptr, argp.data(), environ) != 0) {
    std::perror("smtp-source");
    return 1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  rt::Post(serverThread, kStop);
  rt::Join(serverThread, 60000);
  const int stored = Files(core::MailBoxFolder("box"));
  std::printf("ours: %d stored of %s in %.3f s = %.1f msg/s, peak memory %ld KiB, exit %d\n",
              stored, messages.c_str(), seconds, std::atof(messages.c_str()) / seconds, PeakKiB(),
              WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  net::NetCloseCallBackWindow();
  net::NetJoinCallBackWindow(10000);
  return stored == std::atoi(messages.c_str()) ? 0 : 1;
}
