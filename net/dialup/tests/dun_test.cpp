// The dial-up object and its layer over the stand-in backend: a dial's progress, connection and
// failure reach the owner's thread as events; the timer's check finishes dials and notices lines
// that come and go; hang-ups, entry operations, listing failures and the texts.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/dialup/dun.h"
#include "net/dialup/dun_backend.h"
#include "net/dialup/dun_standin.h"
#include "net/tests/manual_ticks.h"
#include "net/tests/net_test_util.h"
#include "rt/thread.h"

namespace {

// A dial-up object that records what it is told.
class Recording : public net::NetDUN {
 public:
  Recording() { SUPPRESSERRORMSG = 1; }
  void ConnectionsChanged(int32_t n) override { changes.push_back(n); }
  void ErrorTrap(std::string_view text, std::string_view fn) override {
    NetDUN::ErrorTrap(text, fn);
    traps.push_back(std::string(text) + " | " + std::string(fn) + " | " + ERRORSTRING.Str());
  }
  std::vector<int32_t> changes;
  std::vector<std::string> traps;
};

class DUN : public nettest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    Ticks();  // the timer's check runs only when a test moves the clock
    me_ = rt::Attach("dun-owner");
    net::NetDUNResetForTest();
    net::NetDUNSetBackend(standin_);
    standin_->AddEntry("Provider", {"bob", "****************", "", 44, "20", "5550100"});
    standin_->AddEntry("Backup", {"amy", "secret", "WORK", 0, "", ""});
  }
  void TearDown() override {
    for (auto& o : objects_) o->Kill();
    net::NetDUNSetBackend(nullptr);
    net::NetDUNResetForTest();
    rt::Detach();
    LayerTest::TearDown();
  }
  Recording& Make() {
    objects_.push_back(std::make_unique<Recording>());
    objects_.back()->Init();
    return *objects_.back();
  }
  // Hands every event waiting for this thread to the objects.
  void Pump() {
    rt::Event ev;
    while (rt::NextEvent(ev, 0))
      for (auto& o : objects_) o->TakeEvent(ev.number);
  }
  // The dial of the entry named, with `number` in place of its own.
  int32_t DialEntry(Recording& d, const char* entry, const char* number = "") {
    d.GetDunEntries();
    d.DUNENTRIESQ->Find([&](const net::Net_DUNEntriesQType& e) { return e.ENTRYNAME == entry; });
    d.DUNENTRIESQ->rec.PHONENUMBER = number;
    return d.Dial();
  }

  std::shared_ptr<net::DUNStandIn> standin_ = std::make_shared<net::DUNStandIn>();
  std::vector<std::unique_ptr<Recording>> objects_;
  rt::ThreadNo me_ = 0;
};

TEST_F(DUN, EntriesAndDevicesAreListedSortedWithTheSavedValues) {
  standin_->AddDevice("modem", "/dev/ttyUSB0");
  standin_->AddDevice("modem", "/dev/ttyS0");
  Recording& d = Make();
  d.GetDunEntries();
  ASSERT_EQ(d.DUNENTRIESQ->Records(), 2u);
  const net::Net_DUNEntriesQType& backup = d.DUNENTRIESQ->At(1);
  const net::Net_DUNEntriesQType& provider = d.DUNENTRIESQ->At(2);
  EXPECT_EQ(backup.ENTRYNAME, "Backup");
  EXPECT_EQ(backup.PASSWORD, "secret");
  EXPECT_EQ(backup.DOMAIN, "WORK");
  EXPECT_EQ(provider.USERNAME, "bob");
  EXPECT_EQ(provider.PASSWORD, "");  // the placeholder of a saved password
  EXPECT_EQ(provider.PHONENUMBER, "");
  EXPECT_EQ(provider.LOCALPHONENUMBER, "5550100");
  EXPECT_EQ(provider.COUNTRYCODE, 44);
  d.GetDevices();
  ASSERT_EQ(d.DEVICESQ->Records(), 2u);
  EXPECT_EQ(d.DEVICESQ->At(1).DEVICENAME, "/dev/ttyS0");
  EXPECT_EQ(d.ERROR, 0);
}

// Progress steps and the connection reach the owner as events; the first check after the line
// is up finishes the dial once; a line that drops later is noticed by the next check.
TEST_F(DUN, ADialThatConnectsIsFollowedToTheEnd) {
  nettest::ManualTicks& ticks = Ticks();
  Recording& d = Make();
  const int32_t h = DialEntry(d, "Provider", "0123");
  ASSERT_GT(h, 0);
  ASSERT_EQ(standin_->Dials().size(), 1u);
  const net::DUNDialParams p = standin_->Dials()[0].second;
  EXPECT_EQ(p.entry, "Provider");
  EXPECT_EQ(p.phone, "0123");
  EXPECT_EQ(p.user, "bob");
  EXPECT_EQ(p.password, "");  // blank: the entry's own is used
  EXPECT_EQ(DialEntry(d, "Provider"), 0) << "a second dial while the first is held";
  EXPECT_EQ(d.ERROR, net::NETERR_DUNBusy);
  EXPECT_NE(d.traps.back().find("Could not dial | NetDUN.Dial | Could not dial. The error number "
                                "was -45 which means The DUN Object is busy opening another DUN "
                                "connection."),
            std::string::npos)
      << d.traps.back();

  standin_->Progress(h, net::DUN_StateConnectDevice);
  Pump();
  standin_->Progress(h, net::DUN_StateConnected);
  Pump();
  EXPECT_EQ(d.changes, (std::vector<int32_t>{0, 1}));
  d.GetConnection();
  ASSERT_EQ(d.CONNECTIONSQ->Records(), 1u);
  EXPECT_EQ(d.CONNECTIONSQ->At(1).IP, "10.64.0.2");
  EXPECT_EQ(d.CONNECTIONSQ->At(1).STATESTR, "Connected");

  ASSERT_TRUE(ticks.Advance(1000));
  Pump();
  ASSERT_TRUE(ticks.Advance(1000));
  Pump();
  EXPECT_EQ(d.changes, (std::vector<int32_t>{0, 1, 1})) << "one notice of the finished dial";
  // The dial is let go while the line stays: another dial may start.
  const int32_t h2 = DialEntry(d, "Backup");
  EXPECT_GT(h2, 0);
  standin_->Progress(h2, net::DUN_StateAuthenticate, 691);
  Pump();

  standin_->Drop(h);
  ASSERT_TRUE(ticks.Advance(1000));
  Pump();
  EXPECT_EQ(d.changes.back(), 0);
  EXPECT_TRUE(d.traps.size() == 2);
}

// A dial that fails is reported once through ErrorTrap with its state and error texts, hung up,
// and listed exactly once more as the library's own row.
TEST_F(DUN, ADialThatFailsIsReportedOnceAndListedOnceMore) {
  Recording& d = Make();
  const int32_t h = DialEntry(d, "Provider");
  standin_->Progress(h, net::DUN_StateAuthenticate);
  Pump();
  d.changes.clear();
  d.traps.clear();
  standin_->Progress(h, net::DUN_StateAuthenticate, 691);
  EXPECT_EQ(standin_->HungUp(), (std::vector<int32_t>{h}));
  Pump();
  ASSERT_EQ(d.traps.size(), 1u);
  EXPECT_EQ(d.traps[0],
            "Dial-up failed. Authenticating : Access denied because username and/or password is "
            "invalid on the domain | NetDUN.TakeEvent | Dial-up failed. Authenticating : Access "
            "denied because username and/or password is invalid on the domain.");
  EXPECT_EQ(d.LASTERROR.LASTERROR, 691);
  EXPECT_EQ(d.ERROR, 0);
  EXPECT_TRUE(d.changes.empty());
  // TakeEvent's own refresh showed the failed dial; the next one does not.
  d.GetConnection();
  EXPECT_EQ(d.CONNECTIONSQ->Records(), 0u);
  // A fresh dial may start; removing the object later does not hang the failed one up again.
  EXPECT_GT(DialEntry(d, "Provider"), 0);
}

TEST_F(DUN, TheFailedDialRowShowsItsStateAndErrorOnce) {
  Recording& d = Make();
  const int32_t h = DialEntry(d, "Provider");
  net::Net_DUNConnectionsQueue list;
  standin_->Progress(h, net::DUN_StateConnectDevice, 680);
  ASSERT_EQ(net::NetDUNGetConnections(list), 0);
  ASSERT_EQ(list.Records(), 1u);
  EXPECT_EQ(list.At(1).WIRELACEONLYDATA, 1);
  EXPECT_EQ(list.At(1).HANDLE, h);
  EXPECT_EQ(list.At(1).ERRORSTR, "There is no dial tone");
  EXPECT_EQ(list.At(1).STATESTR, "Connecting to Device");
  ASSERT_EQ(net::NetDUNGetConnections(list), 0);
  EXPECT_EQ(list.Records(), 0u);
}

// Lines that come and go without a dial of ours reach every registered object; the count passed
// is that of connected lines, not of rows.
TEST_F(DUN, EveryObjectHearsOfLinesThatComeAndGo) {
  nettest::ManualTicks& ticks = Ticks();
  Recording& a = Make();
  Recording& b = Make();
  const int32_t pending = DialEntry(a, "Provider");  // listed, not connected
  const int32_t foreign = standin_->AddForeign("Someone else's");
  ASSERT_TRUE(ticks.Advance(1000));
  Pump();
  EXPECT_EQ(a.changes, (std::vector<int32_t>{1}));
  EXPECT_EQ(b.changes, (std::vector<int32_t>{1}));
  ASSERT_TRUE(ticks.Advance(1000));
  Pump();
  EXPECT_EQ(b.changes.size(), 1u) << "no change, no notice";
  standin_->Drop(foreign);
  ASSERT_TRUE(ticks.Advance(1000));
  Pump();
  EXPECT_EQ(b.changes, (std::vector<int32_t>{1, 0}));
  EXPECT_TRUE(standin_->Listed(pending));
}

// Removing an object hangs up the dial it holds, unless its failure was hung up already.
TEST_F(DUN, KillHangsUpTheHeldDialOnce) {
  Recording& a = Make();
  Recording& b = Make();
  const int32_t ha = DialEntry(a, "Provider");
  const int32_t hb = DialEntry(b, "Backup");
  standin_->Progress(hb, net::DUN_StateConnectDevice, 678);
  a.Kill();
  b.Kill();
  EXPECT_EQ(standin_->HungUp(), (std::vector<int32_t>{hb, ha}));
  int32_t handle = 7;
  EXPECT_EQ(net::NetDUNDialRAS("Provider", "", "", "", "", a._THREAD, a._EVENT, handle),
            net::NETERR_DUNNotRegistered);
  EXPECT_EQ(handle, 0);
}

TEST_F(DUN, HangUpAndEntryOperations) {
  Recording& d = Make();
  // Nothing listed: nothing done, nothing reported.
  d.HangUp();
  d.EditDunEntry();
  d.DeleteDunEntry();
  d.RenameDunEntry("x");
  EXPECT_EQ(d.ERROR, 0);
  EXPECT_TRUE(d.traps.empty());

  const int32_t h = DialEntry(d, "Provider");
  d.GetConnection();
  d.HangUp();
  EXPECT_EQ(d.ERROR, 0);
  EXPECT_EQ(standin_->HungUp(), (std::vector<int32_t>{h}));
  EXPECT_GT(DialEntry(d, "Provider"), 0) << "the hang-up let the dial go";

  const struct {
    const char* to;
    int32_t error;
  } renames[] = {{"a/b", 123}, {"Backup", 183}, {"Fresh", 0}};
  for (const auto& r : renames) {
    d.GetDunEntries();
    d.DUNENTRIESQ->Get(2);  // Provider, then Fresh
    d.RenameDunEntry(r.to);
    EXPECT_EQ(d.ERROR, r.error) << r.to;
  }
  d.GetDunEntries();
  EXPECT_EQ(d.DUNENTRIESQ->At(2).ENTRYNAME, "Fresh");
  d.NewDunEntry();
  EXPECT_EQ(d.ERROR, net::DUN_ErrNotSupported);
  EXPECT_EQ(d.traps.back().substr(0, 47), "Could not add a new entry to the dialup entries");
  d.DUNENTRIESQ->Get(1);
  d.DeleteDunEntry();
  d.GetDunEntries();
  EXPECT_EQ(d.DUNENTRIESQ->Records(), 1u);
}

// On a machine without dial-up networking every call gives -46, and each listing reports it once
// in the process, whichever object meets it. (The only test whose listings fail: the marks are
// the process's.)
TEST_F(DUN, AMissingServiceIsReportedOncePerListingPerProcess) {
  standin_->available = false;
  net::NetDUNSetBackend(standin_);
  Recording& a = Make();
  Recording& b = Make();
  for (Recording* d : {&a, &b, &a}) {
    d->GetConnection();
    EXPECT_EQ(d->ERROR, net::NETERR_DUNNotLoaded);
    d->GetDunEntries();
    d->GetDevices();
    EXPECT_EQ(d->ERROR, net::NETERR_DUNNotLoaded);
    EXPECT_EQ(d->Dial(), 0);
  }
  EXPECT_EQ(a.InterpretError(), "unknown DUN (DialUp) error");
  // Three listings reported once each the first time in the process, then never; every dial.
  static bool first = true;
  const size_t listings = first ? 3 : 0;
  first = false;
  ASSERT_EQ(a.traps.size(), listings + 2);
  EXPECT_EQ(b.traps.size(), 1u);
  if (listings > 0) {
    EXPECT_NE(a.traps[0].find("Could not get the list of current connections. (This error will "
                              "only be reported once)"),
              std::string::npos);
  }
}

TEST(DUNTexts, StatesErrorsAndTheObjectsTable) {
  const struct {
    int32_t n;
    const char* state;
    const char* error;
    const char* object;
  } cases[] = {
      {0, "", "", ""},
      {1, "Port Opened", "Unknown DUN Error [1]", "unknown DUN (DialUp) error"},
      {23, "Sub Entry Disconnected", "Unknown DUN Error [23]", "unknown DUN (DialUp) error"},
      {4097, "Retry Authentication", "Unknown DUN Error [4097]", "unknown DUN (DialUp) error"},
      {8192, "Connected", "Unknown DUN Error [8192]", "unknown DUN (DialUp) error"},
      {8193, "Disconnecting", "Unknown DUN Error [8193]", "unknown DUN (DialUp) error"},
      {600, "Unknown State [600]", "An operation is pending", " An operation is pending"},
      {633, "Unknown State [633]",
       "The port is already in use or is not configured for Remote Access dial out",
       " The port is already in use or is not configured for Remote Access dial out"},
      {711, "Unknown State [711]", "DUNMan initialization failure.  Check the event log",
       " RasMan initialization failure.  Check the event log"},
      {739, "Unknown State [739]",
       "The authentication protocol required by the remote server cannot use the Windows NT "
       "encrypted password.  Redial, entering the password explicitly",
       " The authentication protocol required by the remote server cannot use the Windows NT "
       "encrypted password.  Redial, entering the password explicitly"},
      {753, "Unknown State [753]",
       "The connection could not be disconnected because it was created by the Multi-Protocol "
       "Router",
       "unknown DUN (DialUp) error"},
      {123, "Unknown State [123]", "Invalid Entry Name", "Invalid Entry Name"},
      {-43, "Unknown State [-43]", "Unknown DUN Error [-43]",
       "No Phone Book Entry. You need a Phone Book Entry before you can dial"},
      {-44, "Unknown State [-44]", "Unknown DUN Error [-44]",
       "The DUN Object is not in the DLL queue"},
      {-45, "Unknown State [-45]", "Unknown DUN Error [-45]",
       "The DUN Object is busy opening another DUN connection"},
      {-46, "Unknown State [-46]", "Unknown DUN Error [-46]", "unknown DUN (DialUp) error"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(net::NetDUNStateText(c.n), c.state) << c.n;
    EXPECT_EQ(net::NetDUNErrorText(c.n), c.error) << c.n;
    net::NetDUN d;
    d.ERROR = c.n;
    EXPECT_EQ(d.InterpretError(), c.object) << c.n;
  }
  for (int32_t e = 600; e <= 753; ++e)
    EXPECT_EQ(net::NetDUNErrorText(e).find("Unknown DUN Error"), std::string::npos) << e;
  net::NetDUN d;
  d.SUPPRESSERRORMSG = 1;
  d.ErrorTrap("Plain words  ", "F");
  EXPECT_EQ(d.ERRORSTRING, "Plain words.");
}

}  // namespace
