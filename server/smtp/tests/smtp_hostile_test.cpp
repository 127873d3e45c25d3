// Hostile and unlucky clients over loopback: a client that vanishes in the middle of its data,
// 450 connections at once, a slow client beside a fresh one, commands sent ahead of the reply
// to a message being stored, a client that never reads its replies, one that goes on sending
// after the server closed, and an idle client on the injected clock.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <map>
#include <memory>

#include "core/globals.h"
#include "core/options.h"
#include "net/tests/manual_ticks.h"
#include "rt/clock.h"
#include "server/smtp/smtp_dialogue.h"
#include "server/smtp/tests/smtp_test_host.h"
#include "server/tests/send_queue.h"

namespace {

using smtptest::Client;

// A server that counts the packets it has taken, by type (on its thread).
class CountingServer : public server::SMTPServer {
 public:
  using SMTPServer::SMTPServer;
  void Process() override {
    const int32_t type = PACKET.PACKETTYPE;
    SMTPServer::Process();
    ++taken[type];
  }
  std::map<int32_t, int64_t> taken;
};

class Hostile : public smtptest::SMTPTest {
 protected:
  void SetUp() override {
    SMTPTest::SetUp();
    AddDomain("example.com");
  }
  // One whole transaction; true when the message was acknowledged.
  static bool SendOne(Client& c, const std::string& body) {
    if (c.Cmd("MAIL FROM:<s@remote.example>").substr(0, 3) != "250") return false;
    if (c.Cmd("RCPT TO:<alpha@example.com>").substr(0, 3) != "250") return false;
    if (c.Cmd("DATA").substr(0, 3) != "354") return false;
    return c.Cmd(body + "\r\n.") == "250 Message received okay\r\n";
  }
  // Starts the server from the options, as the program does, with the given idle limit (and
  // deadline for a first MAIL: 0 leaves a silent client to the idle limit); `made` stands in
  // for a plain server.
  void StartWithIdleLimit(int32_t seconds, int64_t before_mail_ms = 60 * 1000,
                          std::unique_ptr<server::SMTPServer> made = nullptr) {
    core::GlobalOptions.SMTPSERVERIDLETIMEOUT = seconds;
    thread = std::make_unique<smtptest::ServerThread>();
    smtp = made ? std::move(made) : std::make_unique<server::SMTPServer>(&host);
    smtp->before_mail_ms = before_mail_ms;
    thread->Add(smtp.get());
    thread->Run([&] {
      core::GlobalOptions.SMTPSERVERIP = "127.0.0.1";
      core::GlobalOptions.SMTPServerPort = 0;
      ASSERT_EQ(smtp->Start(), 0);
      port = smtp->BoundPort();
    });
  }
};

TEST_F(Hostile, AClientThatVanishesMidDataLeavesNothingStored) {
  StartServer();
  for (bool reset : {false, true}) {
    Client c(port);
    ASSERT_FALSE(c.Reply().empty());
    ASSERT_EQ(c.Cmd("MAIL FROM:<s@remote.example>").substr(0, 3), "250");
    ASSERT_EQ(c.Cmd("RCPT TO:<alpha@example.com>").substr(0, 3), "250");
    ASSERT_EQ(c.Cmd("DATA").substr(0, 3), "354");
    c.Send("Subject: half\r\n\r\n" + std::string(100000, 'h') + "\r\n.");  // no final CR LF
    if (reset) c.Send(std::string(1, '\r'));
    c.Close();
    ASSERT_TRUE(WaitIdle());
  }
  EXPECT_TRUE(Messages("alpha").empty());
  EXPECT_TRUE(Logged("Client Closed Connection"));
}

TEST_F(Hostile, AllTheConnectionsOneHolderMayTakeAreGreetedAtOnceAndAFreshOneIsServedAfter) {
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  if (l.rlim_cur < 2048 && l.rlim_max >= 2048) {
    l.rlim_cur = 2048;
    ::setrlimit(RLIMIT_NOFILE, &l);
  }
  // 450 from loopback (the per-address limit is not what this test is about): the tenth of the
  // slots is kept for addresses that hold none, and every loopback address is this one holder.
  StartServer(2, [](server::SMTPServer& s) { s.max_connections_per_address = 500; });
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 450; ++i) clients.push_back(std::make_unique<Client>(port));
  int greeted = 0;
  for (auto& c : clients) greeted += c->Reply().starts_with("220 ");
  EXPECT_EQ(greeted, 450);
  // One more, from another loopback address, finds no slot it may take: hung up on at once.
  Client held(port, 0, "127.0.1.1");
  EXPECT_TRUE(held.ClosedByServer());
  for (int i = 0; i < 450; i += 2) clients[size_t(i)]->Cmd("QUIT");
  clients.clear();
  ASSERT_TRUE(WaitIdle());
  Client fresh(port);
  ASSERT_TRUE(fresh.Reply().starts_with("220 "));
  EXPECT_TRUE(SendOne(fresh, "after the crowd"));
  EXPECT_EQ(Messages("alpha").size(), 1u);
  EXPECT_EQ(thread->Get([&] { return core::GlobalStats.MAXSMTPCONS; }), 450);
}

// 600 connections that never read, from twelve loopback addresses, are one holder's: 50 are
// served, the rest refused. The refused ones must not stay open on the server's side, where
// they would fill the port's overall limit (a client from another host then still gets its
// slot: the e2e test in a network namespace).
TEST_F(Hostile, RefusedConnectionsCloseAtOnceAndEveryLoopbackAddressIsOneHolder) {
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  if (l.rlim_cur < 4096 && l.rlim_max >= 4096) {
    l.rlim_cur = 4096;
    ::setrlimit(RLIMIT_NOFILE, &l);
  }
  StartServer();
  std::vector<std::unique_ptr<Client>> flood;
  for (int a = 1; a <= 12; ++a)
    for (int i = 0; i < 50; ++i)
      flood.push_back(
          std::make_unique<Client>(port, 2048, ("127.0.3." + std::to_string(a)).c_str()));
  // The rest are closed by the server: with the refusal line, or reset at once when more
  // refusals wait for the server than the port has slots.
  int greeted = 0, refused = 0, closed = 0;
  for (auto& c : flood) {
    const std::string first = c->Reply(10000);
    if (first.starts_with("220 ")) {
      ++greeted;
      continue;
    }
    refused += first.starts_with("421 ");
    closed += (first.empty() || first.starts_with("421 ")) && c->ClosedByServer(10000);
  }
  EXPECT_EQ(greeted, 50);
  EXPECT_EQ(closed, 550);
  EXPECT_GE(refused, 450);
  EXPECT_EQ(thread->Get([&] { return smtp->Connections().size(); }), 50u);
}

TEST_F(Hostile, ASlowClientHoldsUpNobodyAndLosesNothing) {
  StartServer();
  Client slow(port);
  ASSERT_FALSE(slow.Reply().empty());
  ASSERT_EQ(slow.Cmd("MAIL FROM:<slow@remote.example>").substr(0, 3), "250");
  ASSERT_EQ(slow.Cmd("RCPT TO:<alpha@example.com>").substr(0, 3), "250");
  ASSERT_EQ(slow.Cmd("DATA").substr(0, 3), "354");
  const std::string body = "Subject: slow\r\n\r\nbyte by byte\r\n";
  for (size_t i = 0; i < body.size() / 2; ++i) slow.Send(body.substr(i, 1));
  // Meanwhile three fresh clients are served in full.
  for (int i = 0; i < 3; ++i) {
    Client fast(port);
    ASSERT_FALSE(fast.Reply().empty());
    EXPECT_TRUE(SendOne(fast, "fast " + std::to_string(i)));
  }
  for (size_t i = body.size() / 2; i < body.size(); ++i) slow.Send(body.substr(i, 1));
  slow.Send(".\r\n");
  EXPECT_EQ(slow.Reply(), "250 Message received okay\r\n");
  const auto m = Messages("alpha");
  ASSERT_EQ(m.size(), 4u);
  EXPECT_TRUE(m[3].ends_with("\r\nSubject: slow\r\n\r\nbyte by byte"));
}

TEST_F(Hostile, CommandsSentAheadWaitForTheStoredMessagesReply) {
  StartServer(2);
  Client c(port);
  ASSERT_FALSE(c.Reply().empty());
  std::string burst;
  for (int i = 0; i < 5; ++i)
    burst += "MAIL FROM:<s@remote.example>\r\nRCPT TO:<alpha@example.com>\r\nDATA\r\nmessage " +
             std::to_string(i) + "\r\n.\r\n";
  c.Send(burst + "QUIT\r\n");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(c.Reply(), "250 <s@remote.example>... Sender okay\r\n");
    EXPECT_EQ(c.Reply(), "250 <alpha@example.com>... Recipient okay\r\n");
    EXPECT_EQ(c.Reply(), "354 Start mail input, end with <CRLF>.<CRLF>\r\n");
    EXPECT_EQ(c.Reply(), "250 Message received okay\r\n") << i;
  }
  EXPECT_EQ(c.Reply(), "221 Tarnbeck Devev Udizev SMTP Server Closing Connection\r\n");
  EXPECT_TRUE(c.ClosedByServer());
  ASSERT_TRUE(WaitIdle());
  const auto m = Messages("alpha");
  ASSERT_EQ(m.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(m[size_t(i)].ends_with("message " + std::to_string(i)));
}

// Replies wait in the server's send queue only up to the window: a client that pipelines
// commands and never reads costs a window of replies and a little of its commands, then its
// connection; a client that reads only once the window is full still gets every reply of a
// burst, in order.
TEST_F(Hostile, RepliesNobodyReadsStayWithinTheSendWindowAndPipelinedRepliesComeInOrder) {
  // The watch looks at the queues after each event of the server's thread: the sessions stay
  // on that thread, so that every reply is queued by an event the watch follows.
  StartServer(2, [](server::SMTPServer& s) { s.answer_on_io_threads = false; });
  auto watch = std::make_shared<servertest::QueueWatch>();
  server::SMTPServer* s = smtp.get();
  thread->AfterEachEvent([watch, s] { watch->Note(*s); });
  // Past the window by one reply at most (its bytes and bookkeeping).
  const int64_t bound = server::kSendWindow + net::Net_MaxBinData + 8 * server::kQueuedItemCost;
  constexpr int kSmallBuffer = 16384;  // little waits in the kernel
  {
    Client reader(port, kSmallBuffer);
    ASSERT_FALSE(reader.Reply().empty());
    thread->Run([s] { servertest::ShrinkSendBuffers(*s); });
    const std::string round = "HELP\r\nNOOP\r\n";
    const std::string replies = reader.Cmd("HELP") + reader.Cmd("NOOP");
    // Less input than a waiting connection may hold, with about fourteen times as much in
    // replies.
    const size_t rounds = server::kMaxPendingWhileWaiting * 7 / 8 / round.size();
    reader.Send(servertest::Repeat(round, rounds) + "QUIT\r\n");
    EXPECT_TRUE(watch->WaitFor(server::kSendWindow, smtptest::kWaitMs));
    EXPECT_TRUE(reader.ClosedByServer());
    const std::string got = reader.Unread();
    const std::string expected = servertest::Repeat(replies, rounds) +
                                 "221 Tarnbeck Devev Udizev SMTP Server Closing Connection\r\n";
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "replies out of order or lost";
    EXPECT_LE(watch->Most(), bound);
  }
  // A client that floods one command and reads nothing: the server closes its connection.
  auto flood = [&](const std::string& line) {
    watch->Reset();
    Client c(port, kSmallBuffer);
    ASSERT_FALSE(c.Reply().empty());
    thread->Run([s] { servertest::ShrinkSendBuffers(*s); });
    c.Send(servertest::Repeat(line, (2 << 20) / line.size()));
    EXPECT_TRUE(c.ClosedByServer());
  };
  flood("HELP\r\n");
  EXPECT_TRUE(Logged("Error. Buffer too small to hold data in transit (A)"));
  EXPECT_GE(watch->Most(), server::kSendWindow);
  EXPECT_LE(watch->Most(), bound);
  EXPECT_TRUE(WaitIdle());

  // Tiny replies fill the window by their number too: a window's worth of NOOP replies is a
  // few hundred, not a window's worth of their bytes.
  flood("NOOP\r\n");
  EXPECT_GE(watch->Most(), server::kSendWindow);
  EXPECT_LE(watch->Most(), bound);
  EXPECT_LE(watch->MostItems(), server::kSendWindow / server::kQueuedItemCost + 8);
  EXPECT_TRUE(WaitIdle());
}

// The same on the sessions' I/O threads: a burst of commands whose replies pass the window
// still gets every reply in order, and a flood nobody reads ends its connection.
TEST_F(Hostile, OnTheIOThreadsPipelinedRepliesComeInOrderAndAFloodEndsTheSession) {
  StartServer();
  constexpr int kSmallBuffer = 16384;
  {
    Client reader(port, kSmallBuffer);
    ASSERT_FALSE(reader.Reply().empty());
    const std::string replies = reader.Cmd("HELP") + reader.Cmd("NOOP");
    const size_t rounds = server::kMaxPendingWhileWaiting * 7 / 8 / 12;
    reader.Send(servertest::Repeat("HELP\r\nNOOP\r\n", rounds) + "QUIT\r\n");
    EXPECT_TRUE(reader.ClosedByServer());
    const std::string got = reader.Unread();
    const std::string expected = servertest::Repeat(replies, rounds) +
                                 "221 Tarnbeck Devev Udizev SMTP Server Closing Connection\r\n";
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "replies out of order or lost";
  }
  Client c(port, kSmallBuffer);
  ASSERT_FALSE(c.Reply().empty());
  server::SMTPServer* s = smtp.get();
  thread->Run([s] { servertest::ShrinkSendBuffers(*s); });
  c.Send(servertest::Repeat("HELP\r\n", (2 << 20) / 6));
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_TRUE(Logged("Error. Buffer too small to hold data in transit (A)"));
  EXPECT_TRUE(WaitIdle());
}

TEST_F(Hostile, AnIdleClientIsDroppedOnTheInjectedClock) {
  rt::ScopedManualClock& clock = clocks.Manual();
  StartWithIdleLimit(90, 0);
  Client c(port);
  ASSERT_FALSE(c.Reply().empty());
  ASSERT_EQ(c.Cmd("NOOP"), "250 Cool.\r\n");
  for (int i = 0; i < 80 && !Logged("Connection idle for 90 seconds"); ++i) {
    clock->Advance(2000);
    thread->WaitFor([&] { return smtp->Connections().empty(); }, 50);
  }
  EXPECT_TRUE(c.ClosedByServer());
  EXPECT_TRUE(Logged("Connection idle for 90 seconds - will be closed."));
}

// A session the server ends itself ends with its last reply, after every reply queued before
// it, whatever the client does once the server has closed: what it sends then is dropped, and
// the idle limit passing on the closing connection changes nothing. (Either, taken for a
// connection the server does not know, would abort it and drop the queued replies with it.)
// The client reads nothing until the end and both socket buffers are small, so the replies
// wait in the server's own queue. Two closes: the 421 of the minute for a first MAIL, given on
// the server's thread while replies fill the send window (the commands left wait for them), and
// a QUIT after replies short of the window (a lone session's commands are answered on its I/O
// thread).
TEST_F(Hostile, TheLastReplyOfASessionSurvivesWhatTheClientDoesAfterTheServerClosed) {
  nettest::ManualTicks& ticks = clocks.Ticks(smtptest::kWaitMs);
  auto made = std::make_unique<CountingServer>(&host);
  CountingServer* s = made.get();
  StartWithIdleLimit(90, 60 * 1000, std::move(made));
  auto watch = std::make_shared<servertest::QueueWatch>();
  thread->AfterEachEvent([watch, s] { watch->Note(*s); });
  auto taken = [&](int32_t type) { return thread->Get([&] { return s->taken[type]; }); };
  auto took_more = [&](int32_t type, int64_t than) {
    return thread->WaitFor([&] { return s->taken[type] > than; });
  };
  struct Case {
    const char* name;
    size_t helps;  // HELP commands sent at once, unread
    std::string quit;
    std::string last;
  };
  const Case cases[] = {
      {"the minute for a first MAIL", 1000, "",
       "421 No message within the time allowed, closing connection\r\n"},
      {"QUIT", 120, "QUIT\r\n", "221 Tarnbeck Devev Udizev SMTP Server Closing Connection\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    watch->Reset();
    Client c(port, 4096);
    ASSERT_FALSE(c.Reply().empty());
    const std::string help = c.Cmd("HELP");
    thread->Run([s] { servertest::ShrinkSendBuffers(*s); });
    c.Send(servertest::Repeat("HELP\r\n", k.helps) + k.quit);
    if (k.quit.empty()) {
      ASSERT_TRUE(watch->WaitFor(server::kSendWindow, smtptest::kWaitMs));
      ASSERT_TRUE(ticks.Advance(61 * 1000));
    }
    ASSERT_TRUE(thread->WaitFor([&] { return smtp->Connections().empty(); }));
    // The close's reply waits behind replies the client has not read.
    int64_t items = 0, cost = 0;
    thread->Run([&] { servertest::QueuedTotals(*s, items, cost); });
    ASSERT_GT(items, 0);
    const int64_t data = taken(net::NET_SimpleDataPacket);
    c.Send("NOOP\r\n");
    ASSERT_TRUE(took_more(net::NET_SimpleDataPacket, data));
    ASSERT_FALSE(Logged("Blocked connection being aborted"));
    // A write the reactor still makes into the client's last bit of window counts as activity
    // and starts the idle time again: the clock moves on once more then (three times at most,
    // well within the layer's closing limit).
    const int64_t idle = taken(net::NET_SimpleIdleTimeout);
    bool idled = false;
    for (int i = 0; i < 3 && !idled; ++i) {
      ASSERT_TRUE(ticks.Advance(90 * 1000));
      idled = took_more(net::NET_SimpleIdleTimeout, idle);
    }
    ASSERT_TRUE(idled);
    EXPECT_TRUE(c.ClosedByServer());
    EXPECT_FALSE(c.WasReset());
    const std::string got = c.Unread();
    ASSERT_TRUE(got.ends_with(k.last))
        << got.size() << " bytes, ending "
        << smtptest::Visible(got.substr(got.size() - std::min<size_t>(got.size(), 80)));
    const size_t replies = got.size() - k.last.size();
    EXPECT_EQ(replies % help.size(), 0u);
    if (!k.quit.empty()) {
      EXPECT_EQ(replies, k.helps * help.size());
    }
    EXPECT_TRUE(got.substr(0, replies) == servertest::Repeat(help, replies / help.size()))
        << "replies lost or out of order";
  }
  for (const std::string& t : LogTexts()) {
    EXPECT_EQ(t.find("Blocked connection being aborted"), std::string::npos) << t;
    EXPECT_EQ(t.find("Error looking up Socket Queue"), std::string::npos) << t;
  }
}

// A client that trickles a command every half idle limit never goes idle: its session still
// ends at twenty idle limits, on the injected clock. (Each command's reply says the server has
// read it before the clock moves on: the session's reads are on its I/O thread.)
TEST_F(Hostile, ASessionThatTricklesCommandsEndsAtTwentyIdleLimits) {
  nettest::ManualTicks& ticks = clocks.Ticks(smtptest::kWaitMs);
  StartWithIdleLimit(2);
  Client c(port);
  ASSERT_FALSE(c.Reply().empty());
  int64_t ms = 0;
  std::string reply = "250 Cool.\r\n";
  for (; ms <= 50000 && reply == "250 Cool.\r\n"; ms += 1000) {
    reply = c.Cmd("NOOP");
    ASSERT_TRUE(ticks.Advance(1000));
    thread->Run([] {});  // whatever the tick posted has been handled
  }
  EXPECT_EQ(reply, "421 Session time limit reached, closing connection\r\n");
  EXPECT_GE(ms, 39000);
  EXPECT_FALSE(Logged("Connection idle for"));
}

// The limit holds both ways, for a client silent since its greeting and for one whose last
// word was a command: a second under the limit it is kept; the tick that finds it silent for the
// whole limit closes it with the notice.
TEST_F(Hostile, TheIdleLimitKeepsAClientJustUnderItAndCutsItAtTheTickThatReachesIt) {
  nettest::ManualTicks& ticks = clocks.Ticks(smtptest::kWaitMs);
  StartWithIdleLimit(90, 0);
  auto rows = [&] { return thread->Get([&] { return smtp->Connections().size(); }); };
  const std::string notice = "Connection idle for 90 seconds - will be closed.";
  for (const char* last : {"greeting", "NOOP"}) {
    SCOPED_TRACE(last);
    Client c(port);
    ASSERT_FALSE(c.Reply().empty());
    if (std::string(last) == "NOOP") {
      ASSERT_EQ(c.Cmd("NOOP"), "250 Cool.\r\n");
    }
    ASSERT_TRUE(ticks.Advance(89000));
    thread->Run([] {});  // whatever the tick posted has been handled
    EXPECT_EQ(rows(), 1u);
    EXPECT_FALSE(Logged(notice));
    ASSERT_TRUE(ticks.Advance(1000));
    EXPECT_TRUE(c.ClosedByServer());
    EXPECT_TRUE(Logged(notice));
    EXPECT_EQ(rows(), 0u);
    std::lock_guard<std::mutex> g(logMutex);
    logRows.clear();
  }
}

// The minute for a first MAIL holds for a silent client too: the tick that reaches it gives the
// 421 and closes, a second earlier the session stays (silent since the greeting, or since
// EHLO); a session that gave its MAIL is not touched by it.
TEST_F(Hostile, ASilentClientGetsThe421AtTheMinuteForItsFirstMail) {
  nettest::ManualTicks& ticks = clocks.Ticks(smtptest::kWaitMs);
  StartWithIdleLimit(600);
  auto rows = [&] { return thread->Get([&] { return smtp->Connections().size(); }); };
  for (const char* said : {"", "EHLO quiet.example"}) {
    SCOPED_TRACE(said);
    Client c(port);
    ASSERT_FALSE(c.Reply().empty());
    if (*said) {
      ASSERT_EQ(c.Cmd(said).substr(0, 3), "250");
    }
    ASSERT_TRUE(ticks.Advance(60 * 1000));
    thread->Run([] {});  // whatever the tick posted has been handled
    EXPECT_EQ(rows(), 1u);
    ASSERT_TRUE(ticks.Advance(1000));
    EXPECT_EQ(c.Reply(), "421 No message within the time allowed, closing connection\r\n");
    EXPECT_TRUE(c.ClosedByServer());
    EXPECT_EQ(rows(), 0u);
  }
  EXPECT_TRUE(Logged("No MAIL command within 60 seconds of the connection - will be closed."));
  Client c(port);
  ASSERT_FALSE(c.Reply().empty());
  ASSERT_EQ(c.Cmd("MAIL FROM:<s@remote.example>").substr(0, 3), "250");
  ASSERT_TRUE(ticks.Advance(61 * 1000));
  thread->Run([] {});
  EXPECT_EQ(c.Cmd("RCPT TO:<alpha@example.com>").substr(0, 3), "250");
  EXPECT_EQ(rows(), 1u);
}

}  // namespace
