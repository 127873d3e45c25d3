// What the POP3 server must never do: delete a message the client did not delete, let two
// sessions on one mailbox harm each other, or delete a message whose file cannot be read now.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/brand.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/stores.h"
#include "net/options.h"
#include "net/tests/manual_ticks.h"
#include "net/types.h"
#include "rt/clock.h"
#include "rt/durable.h"
#include "rt/thread.h"
#include "server/pop3/tests/pop_test_host.h"
#include "server/server_log.h"
#include "server/tests/send_queue.h"
#include "upgrade/upgrade.h"

namespace {

using poptest::PopClient;

class PopSafety : public poptest::PopHost {
 protected:
  void SetUp() override {
    PopHost::SetUp();
    SetPassword("alpha", "pw-alpha");
    for (int i = 1; i <= 3; ++i)
      files_.push_back(
          Store("alpha", "Subject: m" + std::to_string(i) + "\r\n\r\nbody " + std::to_string(i))
              .file);
  }
  // The UIDL listing of a session, "n uid" lines.
  static std::string Uidls(PopClient& c) {
    EXPECT_EQ(c.Cmd("UIDL"), "+OK unique-id listing follows");
    return c.Multi();
  }
  std::vector<std::string> files_;
};

TEST_F(PopSafety, ACallerRefusedByTheAddressRulesGetsNoGreetingAndNoRow) {
  {
    core::GlobalLock lock;
    core::GlobalOptions.IPRulesPOPDefault = 1;  // no rule allows 127.0.0.1
  }
  PopClient c(port_);
  EXPECT_EQ(c.Line(), "<closed>");
  EXPECT_TRUE(WaitLog("Warning: Address [127.0.0.1] (2130706433) disallowed."));
  EXPECT_EQ(ServerConnections(), 0u);
}

TEST_F(PopSafety, MarksOfASessionThatEndsWithoutQuitDeleteNothing) {
  // What the main window would show (kept alive for calls after the test body, at tear-down).
  auto shown = std::make_shared<std::vector<std::string>>();
  OnServer([&](server::POPServer& s) {
    s.OnConnectionsText = [shown](const std::string& text) { shown->push_back(text); };
  });
  {
    PopClient c(port_);
    ASSERT_TRUE(c.Login("alpha", "pw-alpha"));
    OnServer([&](server::POPServer&) {
      ASSERT_FALSE(shown->empty());
      EXPECT_EQ(shown->back(), "POP3 Server Connections: 1 / 1");
    });
    EXPECT_EQ(c.Cmd("DELE 1"), "+OK");
    EXPECT_EQ(c.Cmd("DELE 3"), "+OK");
  }  // the connection drops
  ASSERT_TRUE(WaitLog("Client Closing the connection"));
  EXPECT_EQ(Files("alpha").size(), 3u);
  EXPECT_EQ(Rows("alpha").size(), 3u);

  // The next session sees every message, unmarked, and the mailbox is free again.
  PopClient c(port_);
  ASSERT_TRUE(c.Login("alpha", "pw-alpha"));
  EXPECT_EQ(c.Cmd("STAT").substr(0, 6), "+OK 3 ");
}

TEST_F(PopSafety, QuitDeletesTheMarkedMessagesAndTheNextSessionSeesTheRestRenumbered) {
  std::string uidls_before;
  std::string list_before;
  {
    PopClient c(port_);
    ASSERT_TRUE(c.Login("alpha", "pw-alpha"));
    uidls_before = Uidls(c);
    EXPECT_EQ(c.Cmd("LIST"), "+OK 3 messages (69 octets)");
    list_before = c.Multi();
    EXPECT_EQ(c.Cmd("DELE 2"), "+OK");
    EXPECT_EQ(c.Cmd("QUIT"), "+OK");
    EXPECT_TRUE(c.WaitClosed());
  }
  // The files are gone before the "+OK"; the rows follow on the server's thread before it takes
  // any later login.
  EXPECT_EQ(Files("alpha"), (std::vector<std::string>{"File0000001.eml", "File0000003.eml"}));
  PopClient c(port_);
  ASSERT_TRUE(c.Login("alpha", "pw-alpha"));
  const auto rows = Rows("alpha");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_EQ(rows[1].id, 2);
  EXPECT_EQ(rows[1].file, files_[2]);
  int32_t count = 0;
  int64_t bytes = 0;
  ASSERT_TRUE(core::GlobalMailStore().Counters("alpha", count, bytes));
  EXPECT_EQ(count, 2);

  // UIDs follow their messages; the former message 3 is message 2 now.
  const std::string uid1 = uidls_before.substr(2, 17), uid3 = uidls_before.substr(44, 17);
  EXPECT_EQ(Uidls(c), "1 " + uid1 + "\r\n2 " + uid3 + "\r\n.\r\n");
  EXPECT_EQ(c.Cmd("LIST"), "+OK 2 messages (46 octets)");
  EXPECT_EQ(c.Multi(), "1 23\r\n2 23\r\n.\r\n");
  EXPECT_EQ(c.Cmd("RETR 2"), "+OK");
  EXPECT_EQ(c.Multi(), "Subject: m3\r\n\r\nbody 3\r\n.\r\n");
}

TEST_F(PopSafety, ASecondSessionOnTheSameMailboxIsRefusedAndNewMailWaitsForTheNextSession) {
  PopClient first(port_);
  ASSERT_TRUE(first.Login("alpha", "pw-alpha"));
  {
    PopClient second(port_);
    ASSERT_TRUE(second.Line().starts_with("+OK"));
    EXPECT_EQ(second.Cmd("USER alpha"), "+OK User Accepted, PASSword required");
    EXPECT_EQ(second.Cmd("PASS pw-alpha"), "-ERR [IN-USE] Mailbox is in use by another session");
    EXPECT_TRUE(second.WaitClosed());
  }
  // Mail arriving during the session neither shows nor shifts the session's numbers.
  const std::string late = Store("alpha", "Subject: late\r\n\r\nlate body").file;
  EXPECT_EQ(first.Cmd("STAT"), "+OK 3 69");
  EXPECT_EQ(first.Cmd("DELE 1"), "+OK");
  EXPECT_EQ(first.Cmd("RETR 3"), "+OK");
  EXPECT_EQ(first.Multi(), "Subject: m3\r\n\r\nbody 3\r\n.\r\n");
  EXPECT_EQ(first.Cmd("QUIT"), "+OK");
  EXPECT_TRUE(first.WaitClosed());

  PopClient again(port_);
  ASSERT_TRUE(again.Login("alpha", "pw-alpha"));
  const auto rows = Rows("alpha");
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].file, files_[1]);
  EXPECT_EQ(rows[1].file, files_[2]);
  EXPECT_EQ(rows[2].file, late);
  EXPECT_EQ(rows[2].id, 3);
  EXPECT_EQ(again.Cmd("RETR 3"), "+OK");
  EXPECT_EQ(again.Multi(), "Subject: late\r\n\r\nlate body\r\n.\r\n");
}

// A client that QUITs and logs in again as soon as it hears +OK finds its mailbox free: the
// ended session lets go of the mailbox before the +OK can reach the client. The server's thread
// is held right after it queued the +OK (at its log line of the QUIT, while the connection's row
// is still there); a login then, as the server makes it, gets the mailbox. The client's own
// login follows once the thread goes on.
TEST_F(PopSafety, AClientThatLogsInAgainOnHearingTheQuitsOkFindsItsMailboxFree) {
  struct Held {
    std::mutex m;
    std::condition_variable cv;
    bool armed = false;  // the next QUIT's line holds the server's thread
    bool at_quit = false, go_on = false;
  };
  auto held = std::make_shared<Held>();
  const server::SMTPLogCapture host = server::SetSMTPLogCapture(nullptr);
  server::SetSMTPLogCapture([host, held](const server::SMTPLogRow& row) {
    host(row);
    if (row.kind != 0 || row.text.find("QUIT received - closing the connection") == std::string::npos)
      return;
    std::unique_lock<std::mutex> g(held->m);
    if (!std::exchange(held->armed, false)) return;
    held->at_quit = true;
    held->cv.notify_all();
    held->cv.wait_for(g, std::chrono::milliseconds(poptest::kWaitMs), [&] { return held->go_on; });
  });
  const struct {
    const char* what;
    std::vector<std::string> commands;  // answered on one line each, before QUIT
  } cases[] = {
      {"right after the login", {}},
      {"after a listing and a deletion taken back", {"LIST 1", "DELE 2", "RSET"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PopClient first(port_);
    ASSERT_TRUE(first.Login("alpha", "pw-alpha"));
    for (const std::string& command : c.commands) EXPECT_EQ(first.Cmd(command).substr(0, 3), "+OK");
    {
      std::lock_guard<std::mutex> g(held->m);
      held->armed = true;
      held->at_quit = held->go_on = false;
    }
    first.Send("QUIT\r\n");
    int opened = -1;
    {
      std::unique_lock<std::mutex> g(held->m);
      ASSERT_TRUE(held->cv.wait_for(g, std::chrono::milliseconds(poptest::kWaitMs),
                                    [&] { return held->at_quit; }));
      core::MailDrop drop;
      opened = core::GlobalMailStore().OpenMailDrop("alpha", drop);
      core::GlobalMailStore().CloseMailDrop(drop);
      held->go_on = true;
      held->cv.notify_all();
    }
    EXPECT_EQ(opened, core::kMailDropOk) << "the ended session still holds the mailbox at +OK";
    EXPECT_EQ(first.Line(), "+OK");
    PopClient again(port_);
    EXPECT_TRUE(again.Login("alpha", "pw-alpha"));
    EXPECT_EQ(again.Cmd("QUIT"), "+OK");
    EXPECT_TRUE(first.WaitClosed());
    EXPECT_TRUE(again.WaitClosed());
  }
}

TEST_F(PopSafety, AMissingFileGivesTheNoticeAndAFileLockedByAnotherGivesATemporaryError) {
  ASSERT_EQ(::unlink(files_[1].c_str()), 0);  // taken by a virus scanner
  upgrade::SharedFile held;                   // another writer holds message 3, denying reads
  ASSERT_EQ(upgrade::ds_FileOpen(held, files_[2], upgrade::kReadWrite | upgrade::kDenyAll), 0);

  PopClient c(port_);
  ASSERT_TRUE(c.Login("alpha", "pw-alpha"));
  EXPECT_EQ(c.Cmd("RETR 2"), "+OK");
  const std::string notice = c.Multi();
  for (const std::string& line :
       {std::string("\r\nSubject: Email Reading Error (Email may have contained a virus): "
                    "Cannot open file.\r\n"),
        std::string("\r\nFrom: Postmaster<postmaster@example.com>\r\n"),
        std::string("\r\nMailBox: alpha\r\n"), "\r\nFileName: " + files_[1] + "\r\n\r\n.\r\n"})
    EXPECT_NE(notice.find(line), std::string::npos) << line << " in\n" << notice;
  EXPECT_TRUE(notice.starts_with("Received: from Postmaster (["));
  EXPECT_EQ(c.Cmd("RETR 3"), "-ERR [SYS/TEMP] Message 3 cannot be read now, try again later");
  EXPECT_EQ(c.Cmd("TOP 3 0"), "-ERR [SYS/TEMP] Message 3 cannot be read now, try again later");
  // Nothing marked. (A file that could not be read at login counts with its stored size.)
  EXPECT_TRUE(c.Cmd("STAT").starts_with("+OK 3 "));
  EXPECT_EQ(c.Cmd("QUIT"), "+OK");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(Files("alpha"), (std::vector<std::string>{"File0000001.eml", "File0000003.eml"}));
  EXPECT_EQ(Rows("alpha").size(), 3u);

  // Once the other writer lets go, message 3 is served.
  held.Close();
  PopClient d(port_);
  ASSERT_TRUE(d.Login("alpha", "pw-alpha"));
  EXPECT_EQ(d.Cmd("RETR 3"), "+OK");
  EXPECT_EQ(d.Multi(), "Subject: m3\r\n\r\nbody 3\r\n.\r\n");
}

// A mailbox folder that became something else after its messages were stored is named as a
// store into it names it; the messages are neither gone nor a virus: a temporary error, nothing
// marked, and read once the folder is back.
TEST_F(PopSafety, AMailboxFolderThatIsNoFolderIsNamedAndItsMessagesWait) {
  const std::string folder = Folder("alpha");
  const struct {
    const char* what;
    std::function<void()> make;
    const char* kind;
  } cases[] = {
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(folder.c_str(), 0600), 0); }, "a FIFO (named pipe)"},
      {"a file", [&] { core_test::WriteFile(folder, "not a folder"); }, "a file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::rename(folder, folder + ".away");
    c.make();
    PopClient a(port_);
    ASSERT_TRUE(a.Login("alpha", "pw-alpha"));
    EXPECT_EQ(a.Cmd("RETR 2"), "-ERR [SYS/TEMP] Message 2 cannot be read now, try again later");
    EXPECT_EQ(a.Cmd("TOP 1 0"), "-ERR [SYS/TEMP] Message 1 cannot be read now, try again later");
    EXPECT_TRUE(a.Cmd("STAT").starts_with("+OK 3 "));
    EXPECT_EQ(a.Cmd("QUIT"), "+OK");
    EXPECT_TRUE(a.WaitClosed());
    EXPECT_TRUE(WaitLog("Error. Could not open message file " + files_[1] +
                        " (the mailbox folder [" + folder + "] is " + c.kind + ", not a folder)"));
    const std::vector<std::string> log = Log();
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& l) {
      return l.find("not found") != std::string::npos;
    }));
    std::filesystem::remove(folder);
    std::filesystem::rename(folder + ".away", folder);
    PopClient b(port_);
    ASSERT_TRUE(b.Login("alpha", "pw-alpha"));
    EXPECT_EQ(b.Cmd("RETR 2"), "+OK");
    EXPECT_EQ(b.Multi(), "Subject: m2\r\n\r\nbody 2\r\n.\r\n");
    EXPECT_EQ(b.Cmd("QUIT"), "+OK");
    EXPECT_TRUE(b.WaitClosed());
  }
  EXPECT_EQ(Files("alpha").size(), 3u);
}

// A QUIT whose deletions cannot be carried out (the mailbox's row went away meanwhile) keeps the
// session and its marks: nothing is deleted, and a QUIT once the row is back deletes.
TEST_F(PopSafety, AQuitThatCannotDeleteKeepsTheSessionForAnotherQuit) {
  PopClient c(port_);
  ASSERT_TRUE(c.Login("alpha", "pw-alpha"));
  EXPECT_EQ(c.Cmd("DELE 2"), "+OK");
  core::MailBoxRecord row;
  {
    core::GlobalLock g;
    auto& rows = core::qMailBoxes.Rows();
    const auto it = std::find_if(rows.begin(), rows.end(), [](const core::MailBoxRecord& r) {
      return r.MAILBOXNAME == "alpha";
    });
    ASSERT_NE(it, rows.end());
    row = *it;
    rows.erase(it);
  }
  EXPECT_EQ(c.Cmd("QUIT"), "-ERR User not found");
  EXPECT_EQ(Files("alpha").size(), 3u);
  {
    core::GlobalLock g;
    core::qMailBoxes.Rows().push_back(row);
  }
  EXPECT_EQ(c.Cmd("STAT").substr(0, 6), "+OK 2 ") << "the mark stays";
  EXPECT_EQ(c.Cmd("QUIT"), "+OK");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(Files("alpha"), (std::vector<std::string>{"File0000001.eml", "File0000003.eml"}));
}

// The login's sizes and the QUIT's deletions are worked out on worker threads: commands sent
// behind them in one write wait for them and every reply comes in order; a client that leaves
// while its QUIT's files are being deleted loses nothing it kept, and its deletions stand.
TEST_F(PopSafety, CommandsBehindOffloadedWorkWaitForItAndALeavingClientsQuitStands) {
  {
    PopClient c(port_);
    ASSERT_TRUE(c.Line().starts_with("+OK"));
    c.Send("USER alpha\r\nPASS pw-alpha\r\nSTAT\r\nLIST 2\r\nRETR 1\r\nDELE 1\r\nQUIT\r\n");
    EXPECT_EQ(c.Line(), "+OK User Accepted, PASSword required");
    const std::string login = c.Line();
    EXPECT_TRUE(login.starts_with("+OK alpha [alpha]  has 3 message(s) (")) << login;
    const std::string stat = c.Line();
    EXPECT_TRUE(stat.starts_with("+OK 3 ")) << stat;
    EXPECT_NE(login.find("(" + stat.substr(6) + " octets)"), std::string::npos) << login;
    EXPECT_EQ(c.Line(),
              "+OK 2 " + std::to_string(std::string("Subject: m2\r\n\r\nbody 2\r\n").size()));
    EXPECT_EQ(c.Line(), "+OK");
    EXPECT_EQ(c.Multi(), "Subject: m1\r\n\r\nbody 1\r\n.\r\n");
    EXPECT_EQ(c.Line(), "+OK");
    EXPECT_EQ(c.Line(), "+OK");
    EXPECT_TRUE(c.WaitClosed());
  }
  EXPECT_EQ(Files("alpha"), (std::vector<std::string>{"File0000002.eml", "File0000003.eml"}));

  // The worker stops before the folder's sync until the client has gone.
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, go = false;
  rt::ScopedDurableHook hook([&](rt::DurableStep step, const std::string&) {
    if (step != rt::DurableStep::SyncFolder) return 0;
    std::unique_lock<std::mutex> l(m);
    reached = true;
    cv.notify_all();
    cv.wait_for(l, std::chrono::milliseconds(poptest::kWaitMs), [&] { return go; });
    return 0;
  });
  {
    PopClient c(port_);
    ASSERT_TRUE(c.Login("alpha", "pw-alpha"));
    EXPECT_EQ(c.Cmd("DELE 2"), "+OK");
    c.Send("QUIT\r\n");
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(
        cv.wait_for(l, std::chrono::milliseconds(poptest::kWaitMs), [&] { return reached; }));
  }  // the client leaves without the reply
  EXPECT_TRUE(WaitLog("Client Closing the connection"));
  {
    std::lock_guard<std::mutex> l(m);
    go = true;
  }
  cv.notify_all();
  // The mailbox is free again once the rows are gone; the kept message is numbered 1.
  EXPECT_TRUE(WaitLog("The client left before the reply to QUIT: 1 message(s) deleted"));
  PopClient d(port_);
  ASSERT_TRUE(d.Login("alpha", "pw-alpha"));
  EXPECT_TRUE(d.Cmd("STAT").starts_with("+OK 1 "));
  EXPECT_EQ(d.Cmd("RETR 1"), "+OK");
  EXPECT_EQ(d.Multi(), "Subject: m2\r\n\r\nbody 2\r\n.\r\n");
  EXPECT_EQ(Files("alpha"), (std::vector<std::string>{"File0000002.eml"}));
  EXPECT_EQ(Rows("alpha").size(), 1u);
}

// QUIT waits until the replies ahead of it are written; a client that hangs up meanwhile (here
// while a large message is still on its way) has sent its QUIT all the same, and its deletions
// stand.
TEST_F(PopSafety, AQuitWaitingForEarlierRepliesStandsWhenTheClientHangsUp) {
  Store("alpha", "Subject: large\r\n\r\n" + std::string(8 << 20, 'x'));
  {
    PopClient c(port_, 4096);
    ASSERT_TRUE(c.Login("alpha", "pw-alpha"));
    c.Send("RETR 4\r\nDELE 1\r\nQUIT\r\n");
    EXPECT_EQ(c.Line(), "+OK");  // the large message is coming; nothing more is read
    c.ShutdownSending();
    EXPECT_TRUE(WaitLog("Client Closing the connection"));
  }
  EXPECT_TRUE(WaitLog("The client left before the reply to QUIT: 1 message(s) deleted"));
  PopClient d(port_);
  ASSERT_TRUE(d.Login("alpha", "pw-alpha"));
  EXPECT_TRUE(d.Cmd("STAT").starts_with("+OK 3 "));
  EXPECT_EQ(Rows("alpha").size(), 3u);
  EXPECT_EQ(Files("alpha").size(), 3u);
  EXPECT_EQ(Files("alpha").front(), "File0000002.eml");
}

// A command line longer than 16384 bytes ends the connection, whether it is whole or the rest
// never comes.
TEST_F(PopSafety, ACommandLinePastTheLimitEndsTheConnection) {
  for (const char* end : {"", "\r\n"}) {
    PopClient c(port_);
    ASSERT_TRUE(c.Line().starts_with("+OK"));
    c.Send("NOOP " + std::string(server::kPOPMaxLine, 'x') + end);
    EXPECT_TRUE(c.WaitClosed());
  }
  EXPECT_TRUE(WaitLog("Error. Buffer too small to hold data in transit (A)", 2));
  EXPECT_EQ(ServerConnections(), 0u);
}

TEST_F(PopSafety, AnIdleSessionIsClosedWithoutDeletingAndRepeatedBadLoginsAreHeldOff) {
  rt::ScopedManualClock& clock = clocks_.Manual();
  {
    PopClient c(port_);
    ASSERT_TRUE(c.Login("alpha", "pw-alpha"));
    EXPECT_EQ(c.Cmd("DELE 1"), "+OK");
    // The reply reaches the client before the server's thread is done with it (it notes the
    // connection active after the write): let it finish before time moves.
    OnServer([](server::POPServer&) {});
    clock->Advance(601 * 1000);  // the host's idle limit is 600 s
    ASSERT_TRUE(WaitLog("Connection Idle. Closing it."));
    EXPECT_TRUE(c.WaitClosed());
  }
  EXPECT_EQ(Files("alpha").size(), 3u);

  // A phone retrying an old password counts once; distinct guesses count each.
  const int limit = server::PasswordGuard::kMaxFailures;
  for (int i = 0; i < limit + 1; ++i) {
    PopClient bad(port_);
    EXPECT_FALSE(bad.Login("alpha", i < limit ? "old-password" : "wrong"));
    EXPECT_TRUE(bad.WaitClosed());
  }
  EXPECT_TRUE(PopClient(port_).Login("alpha", "pw-alpha"));
  for (int i = 2; i < limit; ++i) {
    PopClient bad(port_);
    EXPECT_FALSE(bad.Login("alpha", "wrong" + std::to_string(i)));
    EXPECT_TRUE(bad.WaitClosed());
  }
  ASSERT_TRUE(WaitLog("failed logins from 127.0.0.1"));
  {
    PopClient refused(port_);
    ASSERT_TRUE(refused.Line().starts_with("+OK"));
    EXPECT_EQ(refused.Cmd("USER alpha"), "+OK User Accepted, PASSword required");
    EXPECT_EQ(refused.Cmd("PASS pw-alpha"), "-ERR Too many failed logins, try again later");
  }
  for (const std::string& line : Log())
    EXPECT_EQ(line.find("wrong"), std::string::npos) << "a password in the log: " << line;
  clock->Advance(server::PasswordGuard::kWindowMs);
  PopClient later(port_);
  EXPECT_TRUE(later.Login("alpha", "pw-alpha"));
}

// A failed login logs the name tried as its field holds it: a longer name cut to 80 characters
// (which logs in to no mailbox, not even the one its first 80 name), a control byte as "?".
TEST_F(PopSafety, AFailedLoginLogsTheNameTriedCutToItsFieldWithControlBytesShown) {
  const std::string eighty = "m" + std::string(79, 'x');
  SetPassword(eighty, "pw-long");
  struct Case {
    std::string user, password, logged;
  };
  const Case cases[] = {
      {std::string(100, 'N'), "pw", std::string(80, 'n')},
      {eighty + "tail", "pw-long", eighty},  // its first 80 characters name a mailbox
      {"Ev\x01il\x1b[31mname\x7f", "pw", "ev?il?[31mname?"},
  };
  for (const Case& c : cases) {
    PopClient client(port_);
    EXPECT_FALSE(client.Login(c.user, c.password)) << c.logged;
    EXPECT_TRUE(client.WaitClosed());
    EXPECT_TRUE(WaitLog("Warning:***** Login Failed: [" + c.logged + "]")) << c.logged;
  }
  for (const std::string& line : Log())
    for (const char ch : line)
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F) << "in: " << line;
  EXPECT_TRUE(PopClient(port_).Login(eighty, "pw-long"));
}

// Every loopback address is one holder of connections: of 420 from twenty-one of them, the 20
// one address may hold are served and the rest get their one line, a twenty-second loopback
// address among them (a client from another address meets its kept share: the e2e test in a
// network namespace). A connection that trickles a byte now and then without logging in is cut
// a minute after it opened, deleting nothing.
TEST_F(PopSafety, LoopbackIsOneHolderOfSlotsAndNobodyWaitsLongBeforeALogin) {
  rlimit l{};
  ::getrlimit(RLIMIT_NOFILE, &l);
  if (l.rlim_cur < 4096 && l.rlim_max >= 4096) {
    l.rlim_cur = 4096;
    ::setrlimit(RLIMIT_NOFILE, &l);
  }
  {
    std::vector<std::unique_ptr<PopClient>> flood;
    for (int a = 1; a <= 21; ++a)
      for (int i = 0; i < 20; ++i)
        flood.push_back(
            std::make_unique<PopClient>(port_, 0, ("127.0.4." + std::to_string(a)).c_str()));
    int greeted = 0, refused = 0;
    for (auto& c : flood) {
      const std::string line = c->Line();
      greeted += line.starts_with("+OK");
      refused += line == "-ERR [SYS/TEMP] Too many connections from your address";
    }
    EXPECT_EQ(greeted, 20);
    EXPECT_EQ(refused, 400);
    PopClient fresh(port_, 0, "127.0.4.22");
    EXPECT_EQ(fresh.Line(), "-ERR [SYS/TEMP] Too many connections from your address");
  }
  // The twenty sessions have ended before the next loopback client comes.
  ASSERT_TRUE(WaitLog("Client Closing the connection", 20));
  rt::ScopedManualClock& clock = clocks_.Manual();
  PopClient slow(port_);
  const std::string greeting = slow.Line();
  ASSERT_TRUE(greeting.starts_with("+OK")) << greeting;
  EXPECT_EQ(slow.Cmd("USER alpha"), "+OK User Accepted, PASSword required");
  for (int i = 0; i < 3; ++i) {
    OnServer([](server::POPServer&) {});
    clock->Advance(21 * 1000);
    slow.Send("N");
  }
  EXPECT_EQ(slow.Line(), "-ERR No login within the time allowed, closing connection");
  EXPECT_TRUE(slow.WaitClosed());
  EXPECT_TRUE(WaitLog("No login within the time allowed. Closing it."));
  EXPECT_EQ(Files("alpha").size(), 3u);
}

// A client over its address's limit that sends at once, before the server has taken its
// connection, gets its refusal line and the close: what it sent comes after the refusal and is
// dropped with the connection, not taken for a connection the server does not know (which would
// reset it and lose the line). The server's thread is kept busy until the connection and the
// client's CAPA both wait for it.
TEST_F(PopSafety, ARefusedClientThatSendsAtOnceGetsItsLineAndTheClose) {
  std::vector<std::unique_ptr<PopClient>> held;
  for (int i = 0; i < 20; ++i) {
    held.push_back(std::make_unique<PopClient>(port_));
    ASSERT_TRUE(held.back()->Line().starts_with("+OK"));
  }
  OnServer([](server::POPServer&) {});  // what the greetings left for the server has been taken
  std::latch busy(1);
  bool both_waited = false;
  std::jthread server([&] {
    OnServer([&](server::POPServer&) {
      const size_t before = rt::Pending();
      busy.count_down();
      const auto end =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(poptest::kWaitMs / 2);
      while (rt::Pending() < before + 2 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      both_waited = rt::Pending() >= before + 2;
    });
  });
  busy.wait();
  PopClient extra(port_);
  extra.Send("CAPA\r\n");
  server.join();
  ASSERT_TRUE(both_waited) << "the connection and its data did not both reach the server";
  EXPECT_EQ(extra.Line(), "-ERR [SYS/TEMP] Too many connections from your address");
  EXPECT_TRUE(extra.WaitClosed());
  EXPECT_TRUE(WaitLog("connections from 127.0.0.1 already. Closing the new one."));
  // The held sessions go on.
  EXPECT_EQ(held.front()->Cmd("USER alpha"), "+OK User Accepted, PASSword required");
  for (const std::string& line : Log())
    EXPECT_EQ(line.find("Error looking up Socket Queue"), std::string::npos) << line;
}

// The line a session ends with comes after every reply queued before it, whatever the client
// sends once the server has closed: those bytes are read and dropped. Taken for a connection
// the server does not know, they would reset it and drop the line with the queue.
TEST_F(PopSafety, TheLineASessionEndsWithSurvivesWhatTheClientSendsAfterTheClose) {
  nettest::ManualTicks& ticks = clocks_.Ticks(poptest::kWaitMs);
  auto watch = std::make_shared<servertest::QueueWatch>();
  struct Taken {
    std::mutex m;
    std::condition_variable cv;
    int64_t events = 0;
  };
  auto taken = std::make_shared<Taken>();
  AfterEachEvent([watch, taken](server::POPServer& s) {
    watch->Note(s);
    std::lock_guard<std::mutex> g(taken->m);
    ++taken->events;
    taken->cv.notify_all();
  });
  auto events = [taken] {
    std::lock_guard<std::mutex> g(taken->m);
    return taken->events;
  };
  PopClient c(port_, 4096);
  ASSERT_TRUE(c.Line().starts_with("+OK"));
  std::string capa = c.Cmd("CAPA");
  ASSERT_TRUE(capa.starts_with("+OK"));
  capa += "\r\n" + c.Multi();
  // Replies the client does not read wait in the server's own queue, up to the send window.
  OnServer([](server::POPServer& s) { servertest::ShrinkSendBuffers(s); });
  c.Send(servertest::Repeat("CAPA\r\n", 2000));
  ASSERT_TRUE(watch->WaitFor(server::kPOPSendWindow, poptest::kWaitMs));
  ASSERT_TRUE(ticks.Advance(61 * 1000));
  ASSERT_TRUE(WaitLog("No login within the time allowed. Closing it."));
  const int64_t before = events();
  c.Send("N");
  {
    std::unique_lock<std::mutex> g(taken->m);
    ASSERT_TRUE(taken->cv.wait_for(g, std::chrono::milliseconds(poptest::kWaitMs),
                                   [&] { return taken->events > before; }));
  }
  std::string got;
  for (std::string part; !(part = c.Some(1 << 20)).empty();) got += part;
  const std::string cut = "-ERR No login within the time allowed, closing connection\r\n";
  ASSERT_TRUE(got.ends_with(cut)) << got.size() << " bytes, ending "
                                  << got.substr(got.size() - std::min<size_t>(got.size(), 80));
  const size_t replies = got.size() - cut.size();
  EXPECT_EQ(replies % capa.size(), 0u);
  EXPECT_TRUE(got.substr(0, replies) == servertest::Repeat(capa, replies / capa.size()))
      << "replies lost or out of order";
  EXPECT_TRUE(c.WaitClosed());
  for (const std::string& line : Log())
    EXPECT_EQ(line.find("Error looking up Socket Queue"), std::string::npos) << line;
}

// The minute before a login holds for a silent client too, at the tick that reaches it and not
// a second earlier (silent since the greeting, or since USER); it never touches a session that
// has logged in: past the minute its DELE and QUIT still delete.
TEST_F(PopSafety, TheMinuteBeforeALoginEndsASilentClientAtItsTickAndSparesALoggedInSession) {
  nettest::ManualTicks& ticks = clocks_.Ticks(poptest::kWaitMs);
  const std::string cut = "-ERR No login within the time allowed, closing connection";
  for (const char* said : {"", "USER alpha"}) {
    SCOPED_TRACE(said);
    PopClient c(port_);
    ASSERT_TRUE(c.Line().starts_with("+OK"));
    if (*said) {
      ASSERT_EQ(c.Cmd(said), "+OK User Accepted, PASSword required");
    }
    ASSERT_TRUE(ticks.Advance(60 * 1000));
    OnServer([](server::POPServer&) {});  // whatever the tick posted has been handled
    EXPECT_EQ(ServerConnections(), 1u);
    ASSERT_TRUE(ticks.Advance(1000));
    EXPECT_EQ(c.Line(), cut);
    EXPECT_TRUE(c.WaitClosed());
    OnServer([](server::POPServer&) {});
    EXPECT_EQ(ServerConnections(), 0u);
  }
  PopClient c(port_);
  ASSERT_TRUE(c.Login("alpha", "pw-alpha"));
  ASSERT_TRUE(ticks.Advance(61 * 1000));
  OnServer([](server::POPServer&) {});
  EXPECT_EQ(c.Cmd("DELE 1"), "+OK");
  EXPECT_EQ(c.Cmd("QUIT"), "+OK");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(Files("alpha").size(), 2u);
  EXPECT_NE(::access(files_[0].c_str(), F_OK), 0) << "message 1 is still there";
}

// A USER after a login ends that login, and the minute before a login holds again (counted from
// the connection's start): a client that logged in, sends USER past the minute and then stays
// silent is ended at the next tick instead of keeping its slot until the idle limit.
TEST_F(PopSafety, AUserAfterALoginPutsTheMinuteBeforeALoginBack) {
  nettest::ManualTicks& ticks = clocks_.Ticks(poptest::kWaitMs);
  PopClient c(port_);
  ASSERT_TRUE(c.Login("alpha", "pw-alpha"));
  ASSERT_TRUE(ticks.Advance(90 * 1000));
  OnServer([](server::POPServer&) {});  // whatever the tick posted has been handled
  ASSERT_EQ(ServerConnections(), 1u);
  EXPECT_EQ(c.Cmd("DELE 1"), "+OK");
  ASSERT_EQ(c.Cmd("USER alpha"), "+OK User Accepted, PASSword required");
  ASSERT_TRUE(ticks.Advance(1000));
  ASSERT_EQ(c.Line(), "-ERR No login within the time allowed, closing connection");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_TRUE(WaitLog("No login within the time allowed. Closing it."));
  EXPECT_EQ(Files("alpha").size(), 3u);  // the login's mark went with it
}

// Each limit holds both ways on the injected clock. Idle: a second under the limit the session
// stays; the tick that reaches it ends it with the notice and deletes nothing. Failed logins:
// failures older than the window no longer count; the failure that reaches the limit within
// the window starts the refusal, which still holds a second before its end and is gone at it.
TEST_F(PopSafety, TheIdleLimitAndTheLoginRefusalHoldUntilTheirTimeAndNotLonger) {
  nettest::ManualTicks& ticks = clocks_.Ticks(poptest::kWaitMs);
  const std::string notice = "Connection Idle. Closing it.";
  {
    PopClient c(port_);
    ASSERT_TRUE(c.Login("alpha", "pw-alpha"));
    EXPECT_EQ(c.Cmd("DELE 1"), "+OK");
    ASSERT_TRUE(ticks.Advance(599 * 1000));  // the host's idle limit is 600 s
    OnServer([](server::POPServer&) {});     // whatever the tick posted has been handled
    EXPECT_EQ(ServerConnections(), 1u);
    for (const std::string& line : Log()) EXPECT_EQ(line.find(notice), std::string::npos);
    ASSERT_TRUE(ticks.Advance(1000));
    EXPECT_TRUE(WaitLog(notice));
    EXPECT_TRUE(c.WaitClosed());
  }
  EXPECT_EQ(Files("alpha").size(), 3u);

  const int limit = server::PasswordGuard::kMaxFailures;
  const int64_t window = server::PasswordGuard::kWindowMs;
  int guess = 0;
  auto fail = [&](int n) {
    for (int i = 0; i < n; ++i) {
      PopClient bad(port_);
      EXPECT_FALSE(bad.Login("alpha", "wrong" + std::to_string(++guess)));
      EXPECT_TRUE(bad.WaitClosed());
    }
  };
  auto refused = [&] {
    PopClient c(port_);
    EXPECT_TRUE(c.Line().starts_with("+OK"));
    EXPECT_EQ(c.Cmd("USER alpha"), "+OK User Accepted, PASSword required");
    const std::string reply = c.Cmd("PASS pw-alpha");
    if (reply == "-ERR Too many failed logins, try again later") return true;
    EXPECT_TRUE(reply.starts_with("+OK")) << reply;
    c.Cmd("QUIT");
    return false;
  };
  fail(limit - 1);
  ASSERT_TRUE(ticks.Advance(window));
  fail(1);  // the first of a new window
  EXPECT_FALSE(refused());
  fail(limit - 2);
  ASSERT_TRUE(ticks.Advance(window - 1000));
  fail(1);  // the limit, a second before the window that began with the first ends
  EXPECT_TRUE(refused());
  EXPECT_TRUE(WaitLog("failed logins from 127.0.0.1"));
  ASSERT_TRUE(ticks.Advance(window - 1000));
  EXPECT_TRUE(refused());
  ASSERT_TRUE(ticks.Advance(1000));
  EXPECT_FALSE(refused());
}

// Replies wait in the server's send queue only up to the window: a client that pipelines
// commands and never reads costs a window of replies and kPOPMaxPending of commands, then its
// connection; a client that reads only once the window is full still gets every reply of a
// burst four windows large, in order.
TEST_F(PopSafety, RepliesNobodyReadsStayWithinTheSendWindowAndPipelinedRepliesComeInOrder) {
  auto watch = std::make_shared<servertest::QueueWatch>();
  AfterEachEvent([watch](server::POPServer& s) { watch->Note(s); });
  // Past the window by one reply at most (its bytes and bookkeeping).
  const int64_t bound = server::kPOPSendWindow + net::Net_MaxBinData + 8 * server::kQueuedItemCost;
  constexpr int kSmallBuffer = 16384;  // little waits in the kernel
  {
    PopClient reader(port_, kSmallBuffer);
    ASSERT_TRUE(reader.Login("alpha", "pw-alpha"));
    OnServer([](server::POPServer& s) { servertest::ShrinkSendBuffers(s); });
    const std::string round = "LIST\r\nUIDL\r\nCAPA\r\n";
    reader.Send(round);
    std::string replies;
    for (int i = 0; i < 3; ++i) {
      replies += reader.Line() + "\r\n";
      replies += reader.Multi();
    }
    // Four windows of replies (the kernel holds little of them), from commands far below
    // kPOPMaxPending.
    const size_t rounds = 4 * server::kPOPSendWindow / replies.size() + 1;
    ASSERT_LT(rounds * round.size(), server::kPOPMaxPending / 8);
    reader.Send(servertest::Repeat(round, rounds) + "QUIT\r\n");
    // The server fills its queue on its own (nothing is read meanwhile).
    EXPECT_TRUE(watch->WaitFor(server::kPOPSendWindow, 4 * poptest::kWaitMs));
    std::string got;
    for (std::string part; !(part = reader.Some(1 << 20)).empty();) got += part;
    const std::string expected = servertest::Repeat(replies, rounds) + "+OK\r\n";
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "replies out of order or lost";
    EXPECT_LE(watch->Most(), bound);
  }
  watch->Reset();
  PopClient flood(port_, kSmallBuffer);
  ASSERT_TRUE(flood.Line().starts_with("+OK"));
  flood.Send(servertest::Repeat("CAPA\r\n", (2 << 20) / 6));  // answered before login too
  // The server first fills its queue as above, then reads a megabyte more of the flood: on a
  // loaded machine that takes as long (19 s seen at load 52).
  EXPECT_TRUE(
      WaitLog("Error. Buffer too small to hold data in transit (B)", 1, 4 * poptest::kWaitMs));
  EXPECT_TRUE(flood.WaitClosed());
  EXPECT_GE(watch->Most(), server::kPOPSendWindow);
  EXPECT_LE(watch->Most(), bound);
  EXPECT_EQ(ServerConnections(), 0u);
}

// A client that pipelines more than 64 KB of commands has every one answered, in order: while
// its replies wait, the commands pile up in the server's buffer and are then taken in one go up
// to a line still coming; the handled front is let go of, and the lines that come after it are
// found where they are, not looked for as far past them as the front was long.
TEST_F(PopSafety, CommandsPipelinedPastSixtyFourKilobytesAreEveryOneAnswered) {
  struct Received {
    std::mutex m;
    std::condition_variable cv;
    int64_t bytes = 0;
  };
  auto watch = std::make_shared<servertest::QueueWatch>();
  auto received = std::make_shared<Received>();
  const int64_t before = net::NetGetDLLStats().ALLBYTESRECEIVED;
  AfterEachEvent([watch, received, before](server::POPServer& s) {
    watch->Note(s);
    std::lock_guard<std::mutex> g(received->m);
    received->bytes = net::NetGetDLLStats().ALLBYTESRECEIVED - before;
    received->cv.notify_all();
  });
  PopClient c(port_, 16384);  // little of the replies waits in the kernel
  ASSERT_TRUE(c.Line().starts_with("+OK"));
  OnServer([](server::POPServer& s) { servertest::ShrinkSendBuffers(s); });
  // Short commands whose replies fill the send window: the server stops taking commands.
  const size_t short_ones = 4 * server::kPOPSendWindow / server::kQueuedItemCost;
  std::string sent = servertest::Repeat("USER a\r\n", short_ones);
  c.Send(sent);
  ASSERT_TRUE(watch->WaitFor(server::kPOPSendWindow, 4 * poptest::kWaitMs));
  // Then lines near the limit, more than 64 KB of them, and the start of one more.
  const std::string long_one = "USER " + std::string(server::kPOPMaxLine - 400, 'x') + "\r\n";
  constexpr size_t kLongOnes = 6;
  ASSERT_GT(kLongOnes * long_one.size(), size_t(65536));
  const std::string more = servertest::Repeat(long_one, kLongOnes) + "USER b";
  c.Send(more);
  sent += more;
  {
    // Every byte is in the server's hands before a reply is read (its reads come to the
    // server's thread before the notice that the replies have drained).
    std::unique_lock<std::mutex> g(received->m);
    ASSERT_TRUE(received->cv.wait_for(g, std::chrono::milliseconds(4 * poptest::kWaitMs), [&] {
      return received->bytes >= int64_t(sent.size());
    }));
  }
  const std::string accepted = "+OK User Accepted, PASSword required";
  size_t answered = 0;
  for (std::string line; answered < short_ones + kLongOnes && (line = c.Line()) == accepted;)
    ++answered;
  ASSERT_EQ(answered, short_ones + kLongOnes);
  // The line begun goes on; more lines past the limit's reach and QUIT follow.
  c.Send("b\r\n" + servertest::Repeat(long_one, kLongOnes) + "QUIT\r\n");
  answered = 0;
  for (std::string line; answered < 1 + kLongOnes && (line = c.Line()) == accepted;) ++answered;
  EXPECT_EQ(answered, 1 + kLongOnes);
  EXPECT_EQ(c.Line(), "+OK");
  EXPECT_TRUE(c.WaitClosed());
  for (const std::string& line : Log())
    EXPECT_EQ(line.find("Buffer too small"), std::string::npos) << line;
}

// Every connection that raises the highest count wants the statistics saved; a burst of them
// is saved once a second (a save writes and syncs the file before the greeting), with the
// process lock let go, and the stop saves what is owed.
TEST_F(PopSafety, ABurstOfConnectionsSavesTheStatisticsOnceASecondAndTheStopSavesTheRest) {
  rt::ScopedManualClock& clock = clocks_.Manual();
  clock->Advance(int64_t(1) << 40);  // far past a save made on the real clock by another test
  {
    core::GlobalLock lock;
    core::GlobalStats.MAXPOPCONS = core::GlobalStats.MAXPOPCONSWEEK = 0;
  }
  std::mutex m;
  int saves = 0, locked = 0;  // under m
  rt::ScopedDurableHook hook([&](rt::DurableStep step, const std::string& target) {
    if (!target.ends_with("Stats.xml")) return 0;
    std::lock_guard<std::mutex> g(m);
    saves += step == rt::DurableStep::Create;
    locked += rt::ProcessLock().HeldByMe();
    return 0;
  });
  auto counted = [&] {
    std::lock_guard<std::mutex> g(m);
    return saves;
  };
  const std::string stats = core::DataFile("Stats.xml");
  std::vector<std::unique_ptr<PopClient>> in;
  auto connect = [&](int n) {
    for (int i = 0; i < n; ++i) {
      in.push_back(std::make_unique<PopClient>(port_));
      ASSERT_TRUE(in.back()->Line().starts_with("+OK"));
    }
  };
  connect(5);
  EXPECT_EQ(counted(), 1);
  clock->Advance(1000);
  connect(1);
  EXPECT_EQ(counted(), 2);
  EXPECT_NE(core_test::ReadFile(stats).find("<maxpopcons>6</maxpopcons>"), std::string::npos);
  connect(2);
  EXPECT_EQ(counted(), 2);
  OnServer([](server::POPServer& s) { s.Kill(); });
  EXPECT_EQ(counted(), 3);
  EXPECT_NE(core_test::ReadFile(stats).find("<maxpopcons>8</maxpopcons>"), std::string::npos);
  std::lock_guard<std::mutex> g(m);
  EXPECT_EQ(locked, 0);
}

class PopCapped : public PopSafety {
 protected:
  void ConfigureServer(server::POPServer& s) override { s.max_connections = 3; }
};

// Connections past the limit are refused at once (POP3 clients cannot take the accepted
// connections the SMTP port needs); once one leaves, a new one is served.
TEST_F(PopCapped, ConnectionsPastTheLimitAreRefusedAndAFreshOneIsServedOnceOneLeaves) {
  std::vector<std::unique_ptr<PopClient>> in;
  for (int i = 0; i < 3; ++i) {
    in.push_back(std::make_unique<PopClient>(port_));
    ASSERT_TRUE(in.back()->Line().starts_with("+OK"));
  }
  PopClient over(port_);
  EXPECT_EQ(over.Line(), "<closed>");
  EXPECT_EQ(ServerConnections(), 3u);
  in[0]->Close();
  ASSERT_TRUE(WaitLog("Client Closing the connection"));
  PopClient fresh(port_);
  EXPECT_TRUE(fresh.Login("alpha", "pw-alpha"));
  EXPECT_EQ(fresh.Cmd("STAT").substr(0, 6), "+OK 3 ");
}

}  // namespace
