// One collect run of our collector against a POP3 server, into a data folder of its own: every
// message to the mailbox "alpha" (the account's fixed address), deleted at the server once
// stored. Prints the messages stored and the seconds the run took.
//   collect_bench DATA_FOLDER PORT USER PASSWORD
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/brand.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/options.h"
#include "core/stores.h"
#include "core/table_files.h"
#include "net/startup.h"
#include "net/tests/owner_thread.h"
#include "rt/thread.h"
#include "server/collect/pop_collect.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: collect_bench DATA_FOLDER PORT USER PASSWORD\n");
    return 2;
  }
  rt::Attach("bench");
  const std::string root = std::filesystem::absolute(argv[1]).string();
  std::filesystem::create_directories(root);
  core::GlobalBrand().INFO.DATAPATH = root;
  core::InitStores();
  core::SetTableFileNames();
  core::InitMailStore();
  net::_DLLStartUpEntry();
  {
    core::GlobalLock g;
    core::qMailBoxes.rec = core::MailBoxRecord{};
    core::qMailBoxes.rec.MAILBOXNAME = "alpha";
    core::qMailBoxes.Add();
    core::qDomains.rec.DOMAIN = "bench.example";
    core::qDomains.Add();
    core::GlobalOptions.CollectType = 2;
    core::qPOPCollects.rec = core::POPCollectRecord{};
    core::qPOPCollects.rec.CSERVER = "127.0.0.1";
    core::qPOPCollects.rec.CPORT = std::atoi(argv[2]);
    core::qPOPCollects.rec.CUSER = argv[3];
    core::qPOPCollects.rec.CPASSWORD = argv[4];
    core::qPOPCollects.rec.CNORULES = 1;
    core::qPOPCollects.rec.CNORULESSENDTO = "alpha@bench.example";
    core::qPOPCollects.Add();
  }
  core::LoadMailStore();
  nettest::OwnerThread thread("collector", 3600000);
  server::POPClient collect;
  collect.LOCALHOSTNAME = "bench";
  thread.Add(&collect);
  thread.Run([&] { collect.Init(net::NET_SimpleClient); });
  const auto start = std::chrono::steady_clock::now();
  thread.Run([&] { collect.StartCollect(); });
  const bool ended = thread.WaitFor([&] { return !collect.Collecting(); }, 3600000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const int32_t stored = thread.Get([&] { return collect.J_COUNTDOWNLOADEDMESSAGES; });
  thread.Run([&] { collect.Kill(); });
  thread.Remove(&collect);
  std::printf("%d %.3f\n", stored, seconds);
  return ended ? 0 : 1;
}
