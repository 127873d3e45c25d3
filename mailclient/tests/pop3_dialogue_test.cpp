// The POP3 client's dialogue against a scripted server in the test: the server keeps a mailbox,
// expunges at QUIT, and can cut its replies, refuse commands and drop the connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "mailclient/email_receive.h"
#include "mailclient/tests/fake_transport.h"
#include "mailclient/tests/file_size_limit.h"
#include "mailclient/tests/test_parser.h"
#include "net/types.h"
#include "rt/clock.h"
#include "rt/date.h"

namespace mailclient {
namespace {

using test::FakeTransport;

struct Stored {
  std::string uid, text;  // text with CR LF line ends, no end line
  bool deleted = false;
};

class ScriptedPop3 {
 public:
  std::vector<Stored> box;
  std::string password = "secret";
  std::set<std::string> refuse;  // verbs answered -ERR
  // "LIST" or "UIDL" without a number answered with these lines (each with its CR LF) instead.
  std::map<std::string, std::string> listing;
  size_t cut = 0;          // replies go out in pieces of this size (0 = whole)
  int64_t dropAfter = -1;  // the connection drops after this many bytes of a session
  std::vector<std::string> commands;
  std::string out;
  bool closing = false, dropped = false;
  int64_t sent = 0;

  void Connect() {
    sent = 0;
    closing = dropped = false;
    for (auto& m : box) m.deleted = false;  // a session that did not QUIT deletes nothing
    out = "+OK ready\r\n";
  }
  void Command(std::string_view bytes) {
    in_ += bytes;
    size_t lf;
    while ((lf = in_.find("\r\n")) != std::string::npos) {
      Handle(in_.substr(0, lf));
      in_.erase(0, lf + 2);
    }
  }

 private:
  std::vector<size_t> Live() const {
    std::vector<size_t> v;
    for (size_t i = 0; i < box.size(); ++i)
      if (!box[i].deleted) v.push_back(i);
    return v;
  }
  static std::string Stuff(const std::string& t) {
    std::string s;
    bool start = true;
    for (char c : t) {
      if (start && c == '.') s += '.';
      s += c;
      start = c == '\n';
    }
    return s;
  }
  void Handle(const std::string& cmd) {
    commands.push_back(cmd);
    const std::string verb = cmd.substr(0, cmd.find(' '));
    const std::string arg = cmd.find(' ') == std::string::npos ? "" : cmd.substr(cmd.find(' ') + 1);
    if (refuse.count(verb)) {
      out += "-ERR refused\r\n";
      return;
    }
    // Numbers hold for the session; a deleted message has none.
    const std::vector<size_t> live = Live();
    auto msg = [&](const std::string& a) -> Stored* {
      const size_t n = size_t(std::atoi(a.c_str()));
      return n >= 1 && n <= box.size() && !box[n - 1].deleted ? &box[n - 1] : nullptr;
    };
    if (verb == "USER" || verb == "NOOP") {
      out += "+OK\r\n";
    } else if (verb == "PASS") {
      out += arg == password ? "+OK logged in\r\n" : "-ERR [AUTH] Authentication failed.\r\n";
    } else if (verb == "STAT") {
      size_t bytes = 0;
      for (size_t i : live) bytes += box[i].text.size() + 2;
      out += "+OK " + std::to_string(live.size()) + " " + std::to_string(bytes) + "\r\n";
    } else if (verb == "LIST" || verb == "UIDL") {
      auto one = [&](size_t n) {
        const Stored& m = box[n - 1];
        return std::to_string(n) + " " +
               (verb == "LIST" ? std::to_string(m.text.size() + 2) : m.uid);
      };
      if (!arg.empty()) {
        if (!msg(arg)) {
          out += "-ERR no such message\r\n";
          return;
        }
        out += "+OK " + one(size_t(std::atoi(arg.c_str()))) + "\r\n";
        return;
      }
      out += "+OK\r\n";
      if (listing.count(verb))
        out += listing[verb];
      else
        for (size_t i : live) out += one(i + 1) + "\r\n";
      out += ".\r\n";
    } else if (verb == "RETR" || verb == "TOP") {
      Stored* m = msg(arg);
      if (!m) {
        out += "-ERR no such message\r\n";
        return;
      }
      std::string text = m->text + "\r\n";
      if (verb == "TOP") text = text.substr(0, text.find("\r\n\r\n") + 4);
      out += "+OK\r\n" + Stuff(text) + ".\r\n";
    } else if (verb == "DELE") {
      Stored* m = msg(arg);
      if (!m) {
        out += "-ERR no such message\r\n";
        return;
      }
      m->deleted = true;
      out += "+OK deleted\r\n";
    } else if (verb == "QUIT") {
      std::vector<Stored> kept;
      for (auto& m : box)
        if (!m.deleted) kept.push_back(m);
      box = kept;
      out += "+OK bye\r\n";
      closing = true;
    } else {
      out += "-ERR unknown\r\n";
    }
  }
  std::string in_;
};

// A client whose hooks record what they see, with its list fetched before kept by the test.
class Client : public NetEmailReceive {
 public:
  Client(FakeTransport& t, ScriptedPop3& s, Net_EmailsDoneBeforeQueue& store)
      : t_(t), s_(s), store_(store) {
    SUPPRESSERRORMSG = 1;
    SetTransport(&t);
    t.onSend = [this](std::string_view b) {
      if (SendingCredentials()) sawPassword = true;
      s_.Command(b);
    };
    Init(net::NET_SimpleClient);
    SERVER = "pop.example.net";
    USER = "u";
    PASSWORD = "secret";
  }
  ~Client() override { Kill(); }

  void Decide(int32_t reason) override {
    if (decide) decide(*this, reason);
  }
  void Done(int32_t, int32_t finished) override {
    if (finished == 1) {
      ++runsDone;
      return;
    }
    got.push_back(WHOLEMESSAGE.substr(0, size_t(WHOLEMESSAGELEN)));
    if (afterMessage) afterMessage(*this);
  }
  void ErrorTrap(std::string_view text, std::string_view fn) override {
    NetEmailReceive::ErrorTrap(text, fn);
    errors.push_back(ERRORSTRING.Str());
  }
  bool RoomToSpool(int64_t bytes) override { return !room || room(bytes); }
  void NoRoomToSpool(int64_t bytes) override { noRoom.push_back(bytes); }
  void LoadEmailsDoneBeforeQ() override { *EMAILSDONEBEFOREQ = store_; }
  void SaveEmailsDoneBeforeQ() override {
    store_ = *EMAILSDONEBEFOREQ;
    ++saves;
  }
  bool RememberFetched(const Net_EmailsListQType& r) override {
    if (!remember) return true;
    s_.commands.push_back("remember " + r.UID + " " + std::to_string(r.SIZE));
    return remember(r);
  }

  // Runs one GetMail to its end, the server answering.
  void Run(int32_t command = NET_EMAILDOWNLOAD) {
    GetMail(command);
    for (int i = 0; i < 100000; ++i) {
      if (t_.opening) {
        t_.opening = false;
        t_.open = true;
        s_.Connect();
        Packet(net::NET_SimpleOpenDone, "");
        continue;
      }
      if (!t_.open) return;
      if (!s_.out.empty()) {
        size_t n = s_.cut == 0 ? s_.out.size() : std::min(s_.cut, s_.out.size());
        bool drop = false;
        if (s_.dropAfter >= 0 && s_.sent + int64_t(n) >= s_.dropAfter) {
          n = size_t(s_.dropAfter - s_.sent);
          drop = true;
        }
        const std::string piece = s_.out.substr(0, n);
        s_.out.erase(0, n);
        s_.sent += int64_t(n);
        if (onPiece) onPiece();
        if (!piece.empty()) Packet(net::NET_SimpleDataPacket, piece);
        if (drop) {
          s_.dropAfter = -1;
          s_.out.clear();
          s_.dropped = true;
          PeerClosed();
        }
        continue;
      }
      if (s_.closing) {
        s_.closing = false;
        PeerClosed();
        continue;
      }
      return;  // nothing to say: the run waits (or is over)
    }
    ADD_FAILURE() << "the run did not end";
  }
  void Packet(int32_t type, std::string_view bytes) {
    ERROR = 0;
    PACKET.Clear();
    PACKET.SetData(bytes);
    PACKET.PACKETTYPE = type;
    Process();
  }
  void PeerClosed() {
    t_.open = false;
    ConnectionClosed();
  }

  std::function<void(Client&, int32_t)> decide;
  std::function<void(Client&)> afterMessage;
  std::function<void()> onPiece;      // before each piece of the server's bytes arrives
  std::function<bool(int64_t)> room;  // RoomToSpool's answer (empty: room for all)
  std::vector<int64_t> noRoom;        // NoRoomToSpool's bytes
  // RememberFetched's answer; when set, each call is noted among the server's commands.
  std::function<bool(const Net_EmailsListQType&)> remember;
  std::vector<std::string> got, errors;
  int runsDone = 0, saves = 0;
  bool sawPassword = false;

 private:
  FakeTransport& t_;
  ScriptedPop3& s_;
  Net_EmailsDoneBeforeQueue& store_;
};

std::vector<Stored> Box(int n) {
  std::vector<Stored> v;
  for (int i = 1; i <= n; ++i)
    v.push_back({"uid" + std::to_string(i),
                 "Subject: m" + std::to_string(i) + "\r\n\r\nbody " + std::to_string(i)});
  return v;
}

std::vector<std::string> Texts(const std::vector<Stored>& box) {
  std::vector<std::string> v;
  for (const auto& m : box) v.push_back(m.text);
  return v;
}

std::vector<std::string> Verbs(const std::vector<std::string>& cmds, const std::string& verb) {
  std::vector<std::string> v;
  for (const auto& c : cmds)
    if (c.rfind(verb, 0) == 0) v.push_back(c);
  return v;
}

struct Fixture : ::testing::Test {
  rt::ScopedManualClock clock;
  FakeTransport t;
  ScriptedPop3 s;
  Net_EmailsDoneBeforeQueue store;
};

using Pop3Dialogue = Fixture;

// Each command's reply has its own time: a provider that answers LIST and UIDL at once (tens of
// KB) and then trickles a message is cut at the RETR's time plus what the message's own bytes
// earn, not what the lists' bytes earned before.
TEST_F(Pop3Dialogue, EachCommandsRepliesEarnTimeForThatCommandOnly) {
  s.box = Box(3000);
  s.box[0].text = "Subject: slow\r\n\r\n" + std::string(20000, 's');
  s.cut = 100;
  Client c(t, s, store);
  c.OPTIONSCOMMANDTIMEOUT = 10;
  c.OPTIONSMINBYTESPERSECOND = 1000;  // a 100-byte piece earns 0.1 s
  int64_t retr_at = -1, cut_at = -1;
  c.onPiece = [&] {
    if (s.commands.empty() || s.commands.back().rfind("RETR", 0) != 0) return;
    if (retr_at < 0) retr_at = clock->MonoMs();
    clock->Advance(2000);  // the message trickles: a piece every 2 s
  };
  c.Run();
  for (const std::string& e : c.errors)
    if (e.find("Time limit") != std::string::npos && cut_at < 0) cut_at = clock->MonoMs();
  ASSERT_GE(retr_at, 0);
  ASSERT_GE(cut_at, 0) << "never cut";
  // 10 s and what at most seven pieces earn, within one step of 2 s.
  EXPECT_LE(cut_at - retr_at, 10000 + 700 + 2000);
  EXPECT_TRUE(c.got.empty());
}

TEST_F(Pop3Dialogue, DownloadsAndDeletesWhateverTheRepliesAreCutInto) {
  for (size_t cut : {0, 1, 2, 3, 7}) {
    s = ScriptedPop3();
    s.box = Box(3);
    s.box[1].text = "Subject: dots\r\n\r\n.leading\r\n..two\r\n.\r\nend";
    s.cut = cut;
    const auto want = Texts(s.box);
    Client c(t, s, store);
    c.OPTIONSDELETE = 1;
    c.Run();
    EXPECT_EQ(c.got, want) << "cut " << cut;
    EXPECT_TRUE(s.box.empty()) << "cut " << cut;
    EXPECT_EQ(c.runsDone, 1);
    EXPECT_TRUE(c.errors.empty()) << c.errors.front();
    EXPECT_EQ(Verbs(s.commands, "USER"), std::vector<std::string>{"USER u"});  // greeting once
    EXPECT_TRUE(c.sawPassword);
  }
}

// Replies of more than 64 KB read in pieces that end inside lines: a listing whose lines are
// taken one at a time, and a message with dots at its lines' starts. Every listed message is
// collected with its lines as they were.
TEST_F(Pop3Dialogue, RepliesPastSixtyFourKilobytesInPiecesThatEndMidLineKeepTheirLines) {
  std::string lines;
  for (int i = 0; i < 1500; ++i)
    lines += (i % 7 ? "line " : ".line ") + std::to_string(i) + " " + std::string(60, 'x') + "\r\n";
  for (size_t cut : {size_t(4093), size_t(net::Net_MaxBinData) - 3}) {  // as packets come
    SCOPED_TRACE("pieces of " + std::to_string(cut));
    s = ScriptedPop3();
    store.clear();
    s.box = Box(160);
    for (size_t i = 0; i < s.box.size(); ++i)  // a UIDL listing of 80 KB
      s.box[i].uid = std::to_string(i) + std::string(500, 'u');
    s.box[1].text = "Subject: long\r\n\r\n" + lines + "end";
    s.cut = cut;
    const auto want = Texts(s.box);
    Client c(t, s, store);
    c.OPTIONSUSEDONEBEFOREQ = 1;
    c.Run();
    ASSERT_TRUE(c.errors.empty()) << c.errors.front();
    ASSERT_EQ(c.got.size(), want.size()) << "the run stopped after " << s.commands.back();
    for (size_t i = 0; i < want.size(); ++i) EXPECT_TRUE(c.got[i] == want[i]) << "message " << i;
    EXPECT_EQ(Verbs(s.commands, "UIDL").size(), 1u);
  }
}

TEST_F(Pop3Dialogue, EmptyMailboxAndEmptyMessage) {
  {
    Client c(t, s, store);
    c.Run();
    EXPECT_EQ(c.runsDone, 1);
    EXPECT_TRUE(Verbs(s.commands, "LIST").empty());
  }
  s.box = {{"e", ""}};
  Client c(t, s, store);
  c.OPTIONSDELETE = 1;
  c.Run();
  EXPECT_EQ(c.got, std::vector<std::string>{""});
  EXPECT_TRUE(s.box.empty());
}

TEST_F(Pop3Dialogue, LeaveACopyFetchesNothingTwiceAndDeletesAfterTheHours) {
  s.box = Box(3);
  {
    Client c(t, s, store);
    c.OPTIONSUSEDONEBEFOREQ = 1;
    c.OPTIONSDELETEAFTERHOURS = 24;
    c.Run();
    EXPECT_EQ(c.got.size(), 3u);
  }
  EXPECT_EQ(store.size(), 3u);
  s.box.push_back({"uid4", "Subject: new\r\n\r\nx"});
  clock->Advance(23 * 3600 * 1000);
  for (int run = 0; run < 2; ++run) {  // a new object each time: a restart
    Client c(t, s, store);
    c.OPTIONSUSEDONEBEFOREQ = 1;
    c.OPTIONSDELETEAFTERHOURS = 24;
    c.Run();
    EXPECT_EQ(c.got,
              run == 0 ? std::vector<std::string>{s.box[3].text} : std::vector<std::string>{});
    EXPECT_EQ(s.box.size(), 4u);
  }
  clock->Advance(3600 * 1000);  // the first three are 24 hours old now
  s.commands.clear();
  Client c(t, s, store);
  c.OPTIONSUSEDONEBEFOREQ = 1;
  c.OPTIONSDELETEAFTERHOURS = 24;
  c.Run();
  EXPECT_TRUE(c.got.empty());
  EXPECT_TRUE(Verbs(s.commands, "RETR").empty());
  ASSERT_EQ(s.box.size(), 1u);
  EXPECT_EQ(s.box[0].uid, "uid4");
  ASSERT_EQ(store.size(), 1u);
  EXPECT_EQ(store[0].UID, "uid4");
}

TEST_F(Pop3Dialogue, BatchesReconnectAndReceiveEveryMessageOnce) {
  struct Case {
    int32_t leave, uidlOne;
  };
  for (Case k : {Case{0, 0}, Case{0, 1}, Case{1, 0}, Case{1, 1}}) {
    s = ScriptedPop3();
    store.clear();
    s.box = Box(5);
    const auto want = Texts(s.box);
    Client c(t, s, store);
    c.OPTIONSNEWBATCHEVERYXMESSAGES = 2;
    c.OPTIONSUIDLONEONLY = k.uidlOne;
    if (k.leave)
      c.OPTIONSUSEDONEBEFOREQ = 1;
    else
      c.OPTIONSDELETE = 1;
    c.Run();
    EXPECT_EQ(c.got, want) << k.leave << k.uidlOne;
    EXPECT_EQ(Verbs(s.commands, "QUIT").size(), 3u);
    EXPECT_EQ(Verbs(s.commands, "PASS").size(), 3u);
    EXPECT_EQ(s.box.size(), k.leave ? 5u : 0u);
    EXPECT_TRUE(c.errors.empty());
  }
}

TEST_F(Pop3Dialogue, UidlOneAfterAKeptAndADeleteOnlyMessage) {
  // Message 1 stays (fetched before, not old), 2 is deleted without download (old), then a
  // batch ends after each message: after the reconnects 4 and 5 are numbered 3 and 4.
  s.box = Box(5);
  const rt::Stamp now = rt::Now();
  store = {{int64_t(s.box[0].text.size() + 2), "uid1", now.date, now.time},
           {int64_t(s.box[1].text.size() + 2), "uid2", now.date - 2, now.time}};
  Client c(t, s, store);
  c.OPTIONSUSEDONEBEFOREQ = 1;
  c.OPTIONSDELETEAFTERHOURS = 24;
  c.OPTIONSUIDLONEONLY = 1;
  c.OPTIONSNEWBATCHEVERYXMESSAGES = 1;
  c.Run();
  EXPECT_EQ(c.got, (std::vector<std::string>{s.box[1].text, s.box[2].text, s.box[3].text}));
  EXPECT_TRUE(c.errors.empty());
  EXPECT_EQ(Verbs(s.commands, "DELE"), std::vector<std::string>{"DELE 2"});
  EXPECT_EQ(Verbs(s.commands, "RETR"), (std::vector<std::string>{"RETR 3", "RETR 3", "RETR 4"}));
  EXPECT_EQ(store.size(), 4u);
}

TEST_F(Pop3Dialogue, TheOwnerKeepsOrStopsAfterItSawTheMessage) {
  s.box = Box(3);
  Client c(t, s, store);
  c.OPTIONSDELETE = 1;
  c.afterMessage = [](Client& cl) {
    if (cl.got.size() == 1) cl.DECIDEACTION = NET_DECIDE_SKIP;  // not stored: keep it
    if (cl.got.size() == 2) cl.DECIDEACTION = NET_DECIDE_STOP;
  };
  c.Run();
  EXPECT_EQ(c.got.size(), 2u);
  EXPECT_TRUE(Verbs(s.commands, "DELE").empty());
  EXPECT_EQ(s.box.size(), 3u);
  EXPECT_EQ(c.runsDone, 1);
}

// While the owner stores a message the session sends nothing; what the server sends meanwhile
// is kept to a line's worth however much comes, and the next command ends the session instead
// of deleting the message.
TEST_F(Pop3Dialogue, BytesSentWhileTheOwnerStoresAreBoundedAndEndTheSession) {
  s.box = Box(2);
  Client c(t, s, store);
  c.OPTIONSDELETE = 1;
  c.afterMessage = [](Client& cl) {
    if (cl.got.size() == 1) cl.DECIDEACTION = NET_DECIDE_LATER;
  };
  c.Run();
  ASSERT_TRUE(c.AwaitingOwner());
  const std::string junk(64 << 10, 'j');
  for (int i = 0; i < 64; ++i) c.Packet(net::NET_SimpleDataPacket, junk);  // 4 MB
  EXPECT_LE(c.BytesHeld(), kMaxPop3Line);
  EXPECT_GT(c.BytesHeld(), 0u);
  EXPECT_TRUE(c.OwnerDecided(NET_DECIDE_DOWNLOAD));
  EXPECT_TRUE(Verbs(s.commands, "DELE").empty());
  EXPECT_FALSE(c.errors.empty());
  EXPECT_EQ(c.got.size(), 1u);
}

TEST_F(Pop3Dialogue, SkippedForSizeIsNotRecordedAsFetched) {
  s.box = Box(2);
  s.box[1].text += std::string(5000, 'x');
  for (int run = 0; run < 2; ++run) {
    Client c(t, s, store);
    c.OPTIONSUSEDONEBEFOREQ = 1;
    c.OPTIONSDELETEAFTERHOURS = 1;
    c.decide = [](Client& cl, int32_t reason) {
      if (cl.BYTES > 1000)
        cl.DECIDEACTION = reason == NET_DECIDE_LISTED ? NET_DECIDE_HEADERFIRST : NET_DECIDE_SKIP;
    };
    c.Run();
    EXPECT_EQ(c.got.size(), run == 0 ? 1u : 0u);
    clock->Advance(2 * 3600 * 1000);
  }
  EXPECT_EQ(s.box.size(), 1u);  // the first deleted after the hours, the big one left alone
  EXPECT_EQ(s.box[0].uid, "uid2");
  EXPECT_EQ(Verbs(s.commands, "TOP").size(), 2u);
}

// A spool the owner has no room for: every byte it would take is asked for first; once refused,
// the message is read to its end and let go, neither deleted nor kept, and the run goes on with
// the next.
// The piece refused may be the last, holding the end line: nothing more comes for it, and the
// run goes on at once instead of waiting for bytes until its time runs out.
TEST_F(Pop3Dialogue, ASpoolTheOwnerHasNoRoomForLetsItsMessageGoAndTheRunGoesOn) {
  struct Case {
    size_t cut;    // the server's pieces
    int64_t room;  // what the owner grants in all; below 0: the message's size less that
  };
  // Refused: a piece in the middle; the last piece only, in small and in the largest packets.
  for (const Case k :
       {Case{4096, 100 << 10}, Case{4096, -100}, Case{size_t(net::Net_MaxBinData), -100}}) {
    SCOPED_TRACE("pieces " + std::to_string(k.cut) + " room " + std::to_string(k.room));
    s = ScriptedPop3();
    s.box = Box(3);
    s.box[1].text += std::string(200 << 10, 'x');
    s.cut = k.cut;
    const std::string big = s.box[1].text;
    const int64_t room = k.room >= 0 ? k.room : int64_t(big.size()) + k.room;
    Client c(t, s, store);
    c.OPTIONSDELETE = 1;
    c.OPTIONSSPOOLFOLDER = ::testing::TempDir();
    c.OPTIONSSPOOLKEEP = 1000;
    int64_t granted = 0;
    bool last = false;  // the piece refused held the end line
    c.room = [&](int64_t bytes) {
      if (granted + bytes > room) {
        last = s.out.empty();
        return false;
      }
      granted += bytes;
      return true;
    };
    c.Run();
    EXPECT_TRUE(c.errors.empty()) << c.errors.front();
    EXPECT_EQ(c.got,
              (std::vector<std::string>{"Subject: m1\r\n\r\nbody 1", "Subject: m3\r\n\r\nbody 3"}));
    EXPECT_EQ(c.noRoom, std::vector<int64_t>{int64_t(big.size())});
    EXPECT_LE(granted, room);
    EXPECT_GT(granted, 0);
    EXPECT_EQ(last, k.room < 0);
    ASSERT_EQ(s.box.size(), 1u);  // the others deleted, not this one
    EXPECT_EQ(s.box[0].uid, "uid2");
    EXPECT_EQ(c.runsDone, 1);
  }
}

// A crash between a DELE and the QUIT that carries it out, or between two RETRs where copies
// stay, must find each stored message remembered: the owner is told before the provider hears
// anything more of it. One that cannot be remembered stays on the server and the run stops; the
// run's list keeps it, and the next run deletes it (or leaves it) without fetching it again.
TEST_F(Pop3Dialogue, EachStoredMessageIsRememberedBeforeItsDeleAndBeforeTheNextRetr) {
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "copies stay" : "deleted");
    s = ScriptedPop3();
    store.clear();
    s.box = Box(3);
    const std::string size2 = std::to_string(s.box[1].text.size() + 2);
    auto client = [&](int refuse) {
      auto c = std::make_unique<Client>(t, s, store);
      c->OPTIONSUSEDONEBEFOREQ = 1;
      c->OPTIONSDELETE = leave ? 0 : 1;
      c->remember = [refuse](const Net_EmailsListQType& r) {
        return r.UID != "uid" + std::to_string(refuse);
      };
      return c;
    };
    {
      auto c = client(2);  // the second cannot be remembered
      c->Run();
      EXPECT_EQ(c->got.size(), 2u);
      EXPECT_EQ(c->runsDone, 1);
    }
    std::vector<std::string> want = {"RETR 1",
                                     "remember uid1 " + std::to_string(Box(1)[0].text.size() + 2),
                                     "RETR 2", "remember uid2 " + size2, "QUIT"};
    if (!leave) want.insert(want.begin() + 2, "DELE 1");
    std::vector<std::string> seen;
    for (const std::string& cmd : s.commands)
      if (cmd.rfind("RETR", 0) == 0 || cmd.rfind("DELE", 0) == 0 || cmd.rfind("remember", 0) == 0 ||
          cmd == "QUIT")
        seen.push_back(cmd);
    EXPECT_EQ(seen, want);
    EXPECT_EQ(s.box.size(), leave ? 3u : 2u);
    ASSERT_EQ(store.size(), leave ? 2u : 1u);  // the refused one is in the run's list
    EXPECT_EQ(store.back().UID, "uid2");
    s.commands.clear();
    auto c = client(0);
    c->Run();
    EXPECT_EQ(c->got, std::vector<std::string>{"Subject: m3\r\n\r\nbody 3"});
    EXPECT_EQ(Verbs(s.commands, "RETR"), std::vector<std::string>{leave ? "RETR 3" : "RETR 2"});
    // Not fetched again (deleting what was fetched before is the owner's rule: the collector's).
    EXPECT_EQ(Verbs(s.commands, "DELE"),
              leave ? std::vector<std::string>{} : std::vector<std::string>{"DELE 2"});
    EXPECT_EQ(s.box.size(), leave ? 3u : 1u);
  }
}

TEST_F(Pop3Dialogue, ServerErrorsAreReportedAndCloseTheConnection) {
  struct Case {
    const char* verb;
    const char* error;
  };
  const Case cases[] = {
      {"PASS", "The POP (Email) Server returned error = [AUTH] Authentication failed.."},
      {"TOP", "The POP (Email) Server returned error = -ERR refused."},
      {"UIDL", "The POP (Email) Server returned error = refused."},
  };
  for (const auto& k : cases) {
    s = ScriptedPop3();
    s.box = Box(1);
    if (std::string(k.verb) == "PASS")
      s.password = "other";
    else
      s.refuse.insert(k.verb);
    Client c(t, s, store);
    c.decide = [](Client& cl, int32_t reason) {
      if (reason == NET_DECIDE_LISTED) cl.DECIDEACTION = NET_DECIDE_HEADERFIRST;
    };
    c.Run();
    EXPECT_EQ(c.errors, std::vector<std::string>{k.error}) << k.verb;
    EXPECT_FALSE(t.open);
    EXPECT_EQ(c.runsDone, 0);
  }
}

// Each message is parsed before the owner sees it (the header after TOP, all after RETR); a
// file of it that cannot be written ends the run with that one report, and the message stays.
TEST_F(Pop3Dialogue, MessagesAreParsedAndAFileThatCannotBeWrittenEndsTheRun) {
  const std::string dir = ::testing::TempDir() + "pop3_parse_" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  s.box = {{"a",
            "To: =?utf-8?q?Doe=2C_J?= <j@x>\r\nSubject: with file\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=B\r\n\r\n--B\r\n\r\nhello\r\n--B\r\n"
            "Content-Disposition: attachment; filename=a.txt\r\n\r\nfile\r\n--B--"},
           {"b", "Subject: uu\r\n\r\nbegin 644 full\r\n#86)C\r\nend"}};
  Client c(t, s, store);
  c.OPTIONSDELETE = 1;
  c.ATTACHMENTPATH = dir;
  std::vector<std::string> seen;
  // The second message's file may not grow (as on a full disk): its write fails.
  std::optional<test::FileSizeLimit> limit;
  c.decide = [&](Client& cl, int32_t reason) {
    if (reason == NET_DECIDE_LISTED) cl.DECIDEACTION = NET_DECIDE_HEADERFIRST;
    if (reason == NET_DECIDE_HEADER) seen.push_back("header " + cl.TOLIST + " " + cl.SUBJECT);
    if (reason == NET_DECIDE_HEADER && cl.SUBJECT == "uu") limit.emplace(1);
  };
  c.afterMessage = [&](Client& cl) {
    seen.push_back("done " + cl.MESSAGETEXT + " " + cl.ATTACHMENTLIST);
  };
  c.Run();
  limit.reset();
  EXPECT_EQ(seen, (std::vector<std::string>{"header \"Doe, J\" <j@x> with file", "done hello a.txt",
                                            "header  uu"}));
  EXPECT_EQ(test::ReadFile(dir + "/a.txt"), "file");
  ASSERT_EQ(c.errors.size(), 1u);
  EXPECT_EQ(c.errors[0].rfind("Error writing attached files from email (full) for sending", 0),
            0u);
  EXPECT_FALSE(t.open);
  EXPECT_EQ(Verbs(s.commands, "DELE"), std::vector<std::string>{"DELE 1"})
      << "the message that failed is not deleted";
  std::filesystem::remove_all(dir);
}

TEST_F(Pop3Dialogue, ADropMidMessageCostsNothing) {
  s.box = Box(3);
  const auto want = Texts(s.box);
  // The drop comes inside the second message's data, after the first was stored.
  {
    Client c(t, s, store);
    c.OPTIONSUSEDONEBEFOREQ = 1;
    c.afterMessage = [this](Client&) {
      if (s.dropAfter < 0 && !s.dropped) s.dropAfter = s.sent + 20;
    };
    c.Run();
    EXPECT_EQ(c.got, std::vector<std::string>{want[0]});
    EXPECT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(c.saves, 1);  // what was stored is recorded although the run failed
  }
  Client c(t, s, store);
  c.OPTIONSUSEDONEBEFOREQ = 1;
  c.Run();
  EXPECT_EQ(c.got, (std::vector<std::string>{want[1], want[2]}));
}

// A provider that cuts the connection in the middle of a line, then the same account's next
// connection: nothing of the cut connection's reading is left to the next, whose greeting is
// found and whose run collects every message.
TEST_F(Pop3Dialogue, AfterACutMidLineTheNextConnectionFindsItsGreetingAndCollects) {
  struct Case {
    const char* verb;  // the cut comes in this command's reply
    int64_t into;      // after this many bytes of it
  };
  // "+OK logged i": a status line cut past where the next greeting's line ends; "+OK", CR LF
  // and part of a listing's line.
  for (Case k : {Case{"PASS", 12}, Case{"UIDL", 60}}) {
    SCOPED_TRACE(k.verb);
    s = ScriptedPop3();
    store.clear();
    t.open = t.opening = false;  // whatever an earlier case left
    s.box = Box(3);
    s.box[0].uid = std::string(200, 'u');
    const auto want = Texts(s.box);
    Client c(t, s, store);
    c.OPTIONSUSEDONEBEFOREQ = 1;
    bool cut = false;
    const auto to_server = t.onSend;
    t.onSend = [&, to_server](std::string_view b) {
      to_server(b);
      if (!cut && b.starts_with(k.verb)) {
        cut = true;
        s.dropAfter = s.sent + k.into;  // the reply is all that waits to be sent
      }
    };
    c.Run();
    ASSERT_TRUE(s.dropped);
    EXPECT_TRUE(c.got.empty());
    EXPECT_EQ(c.errors.size(), 1u);
    c.Run();
    EXPECT_EQ(c.got, want);
    EXPECT_EQ(c.runsDone, 1);
    EXPECT_EQ(c.errors.size(), 1u) << c.errors.back();
    EXPECT_EQ(Verbs(s.commands, "PASS").size(), 2u);
    t.onSend = nullptr;
  }
}

TEST_F(Pop3Dialogue, ServerControlledSizesAreBounded) {
  // A listing of 1 GB reserves no gigabyte; a message past the limit is refused.
  s.box = Box(1);
  s.box[0].text += std::string(3000, 'y');
  Client c(t, s, store);
  c.OPTIONSMAXMESSAGEBYTES = 1000;
  c.OPTIONSDELETE = 1;
  c.Run();
  ASSERT_EQ(c.errors.size(), 1u);
  EXPECT_NE(c.errors[0].find("larger than 1000 bytes"), std::string::npos);
  EXPECT_EQ(s.box.size(), 1u);
  EXPECT_LT(c.WHOLEMESSAGE.capacity(), size_t(1) << 20);

  Client d(t, s, store);
  d.USER = "u\r\nDELE 1";
  d.Run();
  EXPECT_EQ(d.errors.size(), 1u);
  EXPECT_TRUE(t.opens.size() == 1);  // no connection for that one
}

TEST_F(Pop3Dialogue, ZeroSizedListingEndsWithTheFirstPacketOnlyWhenNothingFollows) {
  // The server lists 0 but sends the message: the client must wait for the end line.
  s.box = {{"z", "Subject: z\r\n\r\n+OK not a reply"}};
  Client c(t, s, store);
  c.OPTIONSDELETE = 1;
  c.decide = [](Client& cl, int32_t) { cl.BYTES = 0; };
  c.Run();
  EXPECT_EQ(c.got, std::vector<std::string>{"Subject: z\r\n\r\n+OK not a reply"});
  EXPECT_TRUE(c.errors.empty());
}

// The work of a listing and of the run through it grows with the provider's lines, not with
// their square: each shape at two sizes 16 apart, the larger within twice 16 times the smaller.
// The records visited are counted by the client (ListRecordsVisited).
TEST_F(Pop3Dialogue, ListingsOutOfOrderAndManySkippedMessagesCostLinearWork) {
  struct Shape {
    const char* name;
    // The LIST and UIDL replies' lines for n messages ("" = as the box has them).
    std::function<std::string(int)> list, uidl;
    bool skipAll;  // every message skipped at its decision, else the run ends after the lists
  };
  auto lines = [](int from, int to, const std::string& prefix) {
    std::string out;
    for (int i = from; from <= to ? i <= to : i >= to; i += from <= to ? 1 : -1)
      out += std::to_string(i) + " " + prefix + std::to_string(i) + "\r\n";
    return out;
  };
  const Shape shapes[] = {
      {"LIST n..1, UIDL 1..n", [&](int n) { return lines(n, 1, "1"); },
       [&](int n) { return lines(1, n, "u"); }, false},
      {"UIDL numbers LIST never gave", [&](int n) { return lines(1, n, "1"); },
       [&](int n) { return lines(n + 1, 2 * n, "x") + lines(1, n, "u"); }, false},
      {"every message skipped", nullptr, nullptr, true},
  };
  for (const Shape& shape : shapes) {
    uint64_t work[2] = {};
    for (int k = 0; k < 2; ++k) {
      const int n = k == 0 ? 1000 : 16000;
      SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(n));
      s = ScriptedPop3();
      s.box = Box(n);
      s.cut = 16000;  // a packet's most
      if (shape.list) s.listing["LIST"] = shape.list(n);
      if (shape.uidl) s.listing["UIDL"] = shape.uidl(n);
      Client c(t, s, store);
      c.OPTIONSJUSTGETEMAILSLISTQ = shape.skipAll ? 0 : 1;
      int decided = 0;
      c.decide = [&](Client& cl, int32_t) {
        ++decided;
        cl.DECIDEACTION = NET_DECIDE_SKIP;
      };
      c.Run();
      ASSERT_TRUE(c.errors.empty()) << c.errors.front();
      ASSERT_EQ(c.EMAILSLISTQ->size(), size_t(n));
      for (const Net_EmailsListQType& r : *c.EMAILSLISTQ)
        ASSERT_EQ(r.UID, (shape.uidl ? "u" : "uid") + std::to_string(r.ID));
      EXPECT_EQ(decided, shape.skipAll ? n : 0);
      work[k] = c.ListRecordsVisited();
    }
    EXPECT_LE(work[1], 2 * 16 * work[0]) << shape.name << ": " << work[0] << " then " << work[1];
  }
}

// A UIDL line names the message of its own number only: a number LIST did not give names no
// message, though a message listed past it would be the next found in the sorted numbers.
TEST_F(Pop3Dialogue, AUidlLineForANumberListDidNotGiveNamesNoMessage) {
  struct Case {
    const char* list;  // numbers listed
    const char* uidl;  // numbers given an id "u<n>"
    std::map<int32_t, std::string> ids;
  };
  const Case cases[] = {
      {"1 2 4", "1 2 3", {{1, "u1"}, {2, "u2"}, {4, ""}}},
      {"4 2 1", "3 2 1", {{1, "u1"}, {2, "u2"}, {4, ""}}},
      {"2 5 9", "1 3 4 6 9", {{2, ""}, {5, ""}, {9, "u9"}}},
  };
  auto lines = [](const std::string& numbers, const std::string& prefix) {
    std::string out, n;
    for (std::istringstream in(numbers); in >> n;) out += n + " " + prefix + n + "\r\n";
    return out;
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("LIST ") + k.list + ", UIDL " + k.uidl);
    s = ScriptedPop3();
    s.box = Box(9);
    s.listing["LIST"] = lines(k.list, "1");
    s.listing["UIDL"] = lines(k.uidl, "u");
    Client c(t, s, store);
    c.OPTIONSJUSTGETEMAILSLISTQ = 1;
    c.Run();
    ASSERT_TRUE(c.errors.empty()) << c.errors.front();
    std::map<int32_t, std::string> ids;
    for (const Net_EmailsListQType& r : *c.EMAILSLISTQ) ids[r.ID] = r.UID;
    EXPECT_EQ(ids, k.ids);
  }
}

// A unique id is kept to kMaxPop3Uid bytes as its line is read, and the record tells that it was
// cut; the bytes kept of a whole reply are bounded, past which the reply is refused.
TEST_F(Pop3Dialogue, LongUniqueIdsAreCutAsTheListingIsReadAndTheirSumIsBounded) {
  const std::string longId(4000, 'i');
  struct Case {
    int messages;
    size_t idBytes;
    int64_t budget;
    bool refused;
  };
  const Case cases[] = {
      {64, 4000, int64_t(kMaxPop3UidBytes), false},
      {1024, 4000, int64_t(kMaxPop3UidBytes), false},
      {64, kMaxPop3Uid, int64_t(kMaxPop3UidBytes), false},
      {64, 4000, 10 * int64_t(kMaxPop3Uid), true},
  };
  for (const Case& cs : cases) {
    SCOPED_TRACE(std::to_string(cs.messages) + " ids of " + std::to_string(cs.idBytes));
    s = ScriptedPop3();
    s.box = Box(cs.messages);
    s.cut = 16000;  // a packet's most
    for (int i = 1; i <= cs.messages; ++i) {
      std::string id = std::to_string(i) + "-";
      id += std::string(cs.idBytes - id.size(), 'i');
      s.box[size_t(i - 1)].uid = id;
    }
    Client c(t, s, store);
    c.OPTIONSJUSTGETEMAILSLISTQ = 1;
    c.OPTIONSMAXUIDBYTES = cs.budget;
    c.Run();
    if (cs.refused) {
      ASSERT_EQ(c.errors.size(), 1u);
      EXPECT_NE(c.errors[0].find("unique ids come to more than"), std::string::npos) << c.errors[0];
      continue;
    }
    ASSERT_TRUE(c.errors.empty()) << c.errors.front();
    size_t kept = 0;
    for (const Net_EmailsListQType& r : *c.EMAILSLISTQ) {
      kept += r.UID.capacity();
      EXPECT_EQ(r._UIDLENGTH, int32_t(cs.idBytes));
      EXPECT_EQ(r.UidCut(), cs.idBytes > kMaxPop3Uid);
      EXPECT_EQ(r.UID, s.box[size_t(r.ID - 1)].uid.substr(0, kMaxPop3Uid));
    }
    EXPECT_LE(kept, size_t(cs.messages) * (kMaxPop3Uid + 32));
  }
}

}  // namespace
}  // namespace mailclient
