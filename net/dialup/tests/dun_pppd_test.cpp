// The pppd backend with a stand-in pppd: a script that answers as pppd does (its log lines on
// its output, its exit status) and writes down how it was called. The backend's own work is
// real: peer files, the private options file, the process, its log, its exit status, the
// hang-up.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "net/dialup/dun.h"
#include "net/dialup/dun_pppd.h"
#include "net/tests/manual_ticks.h"
#include "net/tests/net_test_util.h"
#include "rt/tests/temp_folder.h"
#include "rt/thread.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kFakePppd = R"(#!/bin/sh
# Answers as pppd does for the peer named after "call".
here=$(dirname "$0")
printf '%s\n' "$@" > "$here/args"
entry=$2
while [ $# -gt 0 ]; do
  if [ "$1" = file ]; then cp "$2" "$here/options"; stat -c %a "$2" > "$here/mode"; fi
  shift
done
case "$entry" in
  up)
    echo "Using interface ppp9"
    echo "Connect: ppp9 <--> /dev/pts/9"
    echo "CHAP authentication succeeded"
    echo "local  IP address 10.9.0.2"
    echo "remote IP address 10.9.0.1"
    trap 'exit 5' TERM
    i=0
    while [ $i -lt 60 ]; do sleep 1 >/dev/null 2>&1; i=$((i+1)); done
    exit 16 ;;
  exit*) echo "Script failed"; exit "${entry#exit}" ;;
esac
exit 1
)";

// What the backend reports, waited for as it comes.
class Progress {
 public:
  net::DUNProgress Fn() {
    return [this](int32_t h, int32_t state, int32_t error) {
      std::lock_guard<std::mutex> g(m_);
      seen_.emplace_back(h, state, error);
      cv_.notify_all();
    };
  }
  // The first report for `h` that `pred` accepts.
  bool Wait(int32_t h, const std::function<bool(int32_t state, int32_t error)>& pred,
            std::tuple<int32_t, int32_t, int32_t>* found = nullptr) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(nettest::kWaitMs), [&] {
      for (const auto& s : seen_)
        if (std::get<0>(s) == h && pred(std::get<1>(s), std::get<2>(s))) {
          if (found) *found = s;
          return true;
        }
      return false;
    });
  }
  std::vector<int32_t> States(int32_t h) {
    std::lock_guard<std::mutex> g(m_);
    std::vector<int32_t> out;
    for (const auto& s : seen_)
      if (std::get<0>(s) == h) out.push_back(std::get<1>(s));
    return out;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::tuple<int32_t, int32_t, int32_t>> seen_;
};

class Pppd : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(peers_);
    for (const char* e : {"up", "exit0", "exit2", "exit7", "exit8", "exit19"})
      Write(peers_ / e, "noauth\n");
    Write(program_, kFakePppd);
    fs::permissions(program_, fs::perms::owner_all);
    net::PppdConfig c;
    c.program = program_.string();
    c.peersFolder = peers_.string();
    c.devFolder = (dir_ / "dev").string();
    backend_ = net::MakePppdBackend(c);
    ASSERT_TRUE(backend_->Load());
  }
  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string Read(const fs::path& p) { return rt_test::ReadAll(p.string()); }
  bool Listed(int32_t h) {
    std::vector<net::DUNConnection> list;
    backend_->ListConnections(list);
    for (const auto& c : list)
      if (c.handle == h) return true;
    return false;
  }
  // A hung-up link leaves no event behind: its going is watched for (bounded).
  bool WaitUnlisted(int32_t h) {
    for (int i = 0; i < 1000 && Listed(h); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !Listed(h);
  }

  rt_test::TempFolder tmp_;
  fs::path dir_ = tmp_.Path();
  fs::path peers_ = dir_ / "peers";
  fs::path program_ = dir_ / "pppd";
  std::shared_ptr<net::DUNBackend> backend_;
  Progress progress_;
};

TEST_F(Pppd, ExitStatusesBeforeTheLinkIsUpAreTheDialsErrors) {
  const struct {
    const char* entry;
    int32_t error;
  } cases[] = {{"exit0", 628}, {"exit2", 625}, {"exit7", 633}, {"exit8", 651}, {"exit19", 691}};
  for (const auto& c : cases) {
    const int32_t h = backend_->NewHandle();
    ASSERT_EQ(backend_->Dial(h, {c.entry, "", "", "", ""}, progress_.Fn()), 0) << c.entry;
    std::tuple<int32_t, int32_t, int32_t> seen;
    ASSERT_TRUE(progress_.Wait(
        h, [](int32_t, int32_t e) { return e != 0; }, &seen))
        << c.entry;
    EXPECT_EQ(std::get<2>(seen), c.error) << c.entry;
    EXPECT_EQ(std::get<1>(seen), net::DUN_StateConnectDevice) << c.entry;
    EXPECT_FALSE(Listed(h)) << c.entry;
  }
}

// The log lines move the dial on to connected; the values go to pppd in a private file, not on
// its command line; a hang-up ends pppd without a failure report and removes the file.
TEST_F(Pppd, ALinkComesUpAndIsHungUp) {
  const int32_t h = backend_->NewHandle();
  ASSERT_EQ(backend_->Dial(h, {"up", "555 01", "dialer", "p\"w\\", ""}, progress_.Fn()), 0);
  ASSERT_TRUE(progress_.Wait(h, [](int32_t s, int32_t) { return s == net::DUN_StateConnected; }));
  EXPECT_EQ(progress_.States(h),
            (std::vector<int32_t>{net::DUN_StateDeviceConnected, net::DUN_StateAuthenticated,
                                  net::DUN_StateConnected}));
  EXPECT_TRUE(Listed(h));
  net::DUNStatus s;
  ASSERT_EQ(backend_->ConnectStatus(h, s), 0);
  EXPECT_EQ(s.state, net::DUN_StateConnected);
  EXPECT_EQ(s.deviceName, "ppp9");
  std::string ip, server;
  ASSERT_EQ(backend_->Projection(h, ip, server), 0);
  EXPECT_EQ(ip, "10.9.0.2");
  EXPECT_EQ(server, "10.9.0.1");

  const std::string args = Read(dir_ / "args");
  EXPECT_EQ(args.substr(0, 13), "call\nup\nfile\n") << args;
  EXPECT_NE(args.find("\nnodetach\nlogfd\n2\n"), std::string::npos) << args;
  EXPECT_EQ(args.find("dialer"), std::string::npos) << "no value on the command line";
  EXPECT_EQ(Read(dir_ / "options"),
            "user \"dialer\"\npassword \"p\\\"w\\\\\"\nset \"PHONE_NUMBER=555 01\"\n");
  EXPECT_EQ(Read(dir_ / "mode"), "600\n");
  const std::string file = args.substr(13, args.find('\n', 13) - 13);
  EXPECT_TRUE(fs::exists(file));

  ASSERT_EQ(backend_->HangUp(h), 0);
  ASSERT_TRUE(WaitUnlisted(h));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_EQ(progress_.States(h).size(), 3u) << "no failure after our own hang-up";
  EXPECT_EQ(backend_->HangUp(h), 0) << "a link that ended already";
  EXPECT_EQ(backend_->HangUp(999999), net::DUN_ErrInvalidHandle);
}

// Names that are no peer file, and values that cannot go into an options file, start nothing.
TEST_F(Pppd, BadEntriesAndValuesStartNothing) {
  Write(dir_ / "outside", "noauth\n");
  for (const char* entry : {"", "../outside", ".hidden", "missing", "a/b"})
    EXPECT_EQ(backend_->Dial(backend_->NewHandle(), {entry, "", "", "", ""}, progress_.Fn()),
              net::DUN_ErrNoEntry)
        << entry;
  EXPECT_EQ(backend_->Dial(backend_->NewHandle(), {"up", "", "", "a\nlock", ""}, progress_.Fn()),
            604);
  EXPECT_FALSE(fs::exists(dir_ / "args"));
}

TEST_F(Pppd, PeerFilesAreThePhoneBook) {
  Write(peers_ / "provider",
        "# an entry\nuser \"bob smith\"\nremotename isp\n"
        "connect \"/usr/sbin/chat -v -f /etc/chatscripts/provider -T 5551234\"\n");
  Write(peers_ / "provider~", "");
  Write(peers_ / ".hidden", "");
  std::vector<std::string> names;
  ASSERT_EQ(backend_->ListEntries(names), 0);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"exit0", "exit19", "exit2", "exit7", "exit8",
                                             "provider", "up"}));
  net::DUNEntryInfo info;
  ASSERT_EQ(backend_->EntryDialParams("provider", info), 0);
  ASSERT_EQ(backend_->EntryProperties("provider", info), 0);
  EXPECT_EQ(info.user, "bob smith");
  EXPECT_EQ(info.domain, "isp");
  EXPECT_EQ(info.password, "");  // secrets files are not read
  EXPECT_EQ(info.localNumber, "5551234");
  EXPECT_EQ(backend_->EntryDialParams("../peers/provider", info), net::DUN_ErrNoEntry);

  EXPECT_EQ(backend_->ValidateEntryName("up"), net::DUN_ErrAlreadyExists);
  EXPECT_EQ(backend_->ValidateEntryName("x/y"), net::DUN_ErrInvalidEntryName);
  EXPECT_EQ(backend_->RenameEntry("provider", "up"), net::DUN_ErrAlreadyExists);
  EXPECT_EQ(backend_->RenameEntry("provider", "isp"), 0);
  EXPECT_TRUE(fs::exists(peers_ / "isp"));
  EXPECT_EQ(backend_->DeleteEntry("isp"), 0);
  EXPECT_EQ(backend_->DeleteEntry("isp"), net::DUN_ErrNoEntry);
  EXPECT_EQ(backend_->CreateEntry(), net::DUN_ErrNotSupported);

  fs::create_directories(dir_ / "dev");
  for (const char* d : {"ttyS0", "ttyUSB1", "ttyACM0", "tty1", "null"}) Write(dir_ / "dev" / d, "");
  std::vector<net::DUNDevice> devices;
  ASSERT_EQ(backend_->ListDevices(devices), 0);
  EXPECT_EQ(devices.size(), 3u);

  net::PppdConfig none;
  none.program = (dir_ / "no-pppd").string();
  EXPECT_FALSE(net::MakePppdBackend(none)->Load());
}

// Through the layer: a pppd that fails to authenticate reaches the dial-up object's owner as the
// failure event, with the state and error texts.
class PppdLayer : public nettest::LayerTest {};

TEST_F(PppdLayer, AFailedPppdIsTheObjectsDialFailure) {
  rt_test::TempFolder tmp;
  const fs::path dir = tmp.Path();
  fs::create_directories(dir / "peers");
  std::ofstream(dir / "peers" / "exit19") << "noauth\n";
  std::ofstream(dir / "pppd") << kFakePppd;
  fs::permissions(dir / "pppd", fs::perms::owner_all);
  net::PppdConfig c;
  c.program = (dir / "pppd").string();
  c.peersFolder = (dir / "peers").string();
  Ticks();  // the timer's check runs only when the test moves the clock (it does not)
  const rt::ThreadNo me = rt::Attach("pppd-owner");
  net::NetDUNResetForTest();
  net::NetDUNSetBackend(net::MakePppdBackend(c));
  struct Object : net::NetDUN {
    std::string trap;
    void ErrorTrap(std::string_view text, std::string_view fn) override {
      NetDUN::ErrorTrap(text, fn);
      trap = std::string(text);
    }
  } d;
  d.SUPPRESSERRORMSG = 1;
  d.Init();
  d.GetDunEntries();
  ASSERT_EQ(d.DUNENTRIESQ->Records(), 1u);
  d.DUNENTRIESQ->Get(1);
  EXPECT_GT(d.Dial(), 0);
  rt::Event ev;
  for (int i = 0; i < 100 && d.trap.empty() && rt::NextEvent(ev, nettest::kWaitMs); ++i)
    d.TakeEvent(ev.number);
  EXPECT_EQ(d.trap,
            "Dial-up failed. Connecting to Device : Access denied because username and/or "
            "password is invalid on the domain");
  d.Kill();
  net::NetDUNSetBackend(nullptr);
  net::NetDUNResetForTest();
  rt::Detach();
  (void)me;
}

}  // namespace
