// The SMTP client's dialogue through a scripted connection: each state's answer to each reply,
// the error protocol, and the paths between messages.
#include <gtest/gtest.h>

#include "fake_transport.h"
#include "net/codec/encoding.h"
#include "net/errors.h"
#include "rt/clock.h"

#include <utility>

namespace mailclient::test {
namespace {

const std::string kMsg = "From: Alice <a@x.org>\r\nTo: b@y.org\r\nSubject: s\r\n\r\nhello\r\n";

enum Flags { kNone = 0, kAuth = 1, kTls = 2 };

struct Row {
  int32_t state;
  const char* reply;
  int flags;
  std::string sent;   // commands (or data) that follow
  int32_t next;       // state after
  std::string error;  // ErrorTrap's text ("" = none)
  int32_t saved;      // the action it left (when there was an error)
  size_t queued;      // messages left
};

const std::string kFatal = "Fatal Error. The remote Email (SMTP) server sent error = ";
const std::string kAll = ". Will abort all messages in the DataQueue";
const std::string kMessage = "Error in this Message. The remote Email (SMTP) server sent error = ";
const std::string kNext = ". Will try and send next email";

TEST(EmailSendDialogue, EachStateAnswersEachReply) {
  const std::string user64 = net::NetBase64Encode("user");
  const std::string pass64 = net::NetBase64Encode("secret");
  const Row rows[] = {
      {0, "221 bye\r\n", kNone, "", 0, "", 0, 1},
      {0, "250 ok\r\n", kNone, "", 0, kFatal + "250 ok State = 0" + kAll, 3, 0},
      {71, "220 hi\r\n", kNone, "HELO x.org\r\n", 73, "", 0, 1},
      {71, "220 hi\r\n", kAuth, "EHLO x.org\r\n", 79, "", 0, 1},
      {71, "220 hi\r\n", kTls | kAuth, "EHLO x.org\r\n", 84, "", 0, 1},
      {71, "421 busy\r\n", kNone, "", 0, kFatal + "421 busy State = 71" + kAll, 3, 0},
      {84, "250 ok\r\n", kTls, "STARTTLS\r\n", 85, "", 0, 1},
      {84, "500 what\r\n", kTls, "", 0, kFatal + "500 what State = 84" + kAll, 3, 0},
      {85, "220 go\r\n", kTls, "", 86, "", 0, 1},
      {85, "454 no tls\r\n", kTls, "", 0, kFatal + "454 no tls State = 85" + kAll, 3, 0},
      {79, "250-x\r\n250 AUTH LOGIN\r\n", kAuth, "AUTH LOGIN\r\n", 80, "", 0, 1},
      {79, "502 no\r\n", kAuth, "", 0, kFatal + "502 no State = 79" + kAll, 3, 0},
      {80, "334 VXNlcm5hbWU6\r\n", kAuth, user64 + "\r\n", 81, "", 0, 1},
      {80, "504 no\r\n", kAuth, "", 0, kFatal + "504 no State = 80" + kAll, 3, 0},
      {81, "334 UGFzc3dvcmQ6\r\n", kAuth, pass64 + "\r\n", 73, "", 0, 1},
      {81, "535 bad\r\n", kAuth, "", 0, kFatal + "535 bad State = 81" + kAll, 3, 0},
      {73, "250 ok\r\n", kNone, "MAIL FROM: <a@x.org>\r\n", 74, "", 0, 1},
      {73, "235 ok\r\n", kAuth, "MAIL FROM: <a@x.org>\r\n", 74, "", 0, 1},
      {73, "235 ok\r\n", kNone, "", 0, kFatal + "235 ok State = 73" + kAll, 3, 0},
      {73, "535 bad\r\n", kAuth, "", 0, kFatal + "535 bad State = 73" + kAll, 3, 0},
      {74, "250 ok\r\n", kNone, "RCPT TO: <b@y.org>\r\n", 75, "", 0, 1},
      {74, "550 no\r\n", kNone, "", 0, kMessage + "550 no State = 74" + kNext, 1, 0},
      {75, "251 later\r\n", kNone, "DATA\r\n", 76, "", 0, 1},
      {75, "452 full\r\n", kNone, "", 0, kMessage + "452 full State = 75" + kNext, 1, 0},
      {76, "354 go\r\n", kNone, kMsg + ".\r\n", 77, "", 0, 1},
      {76, "554 no\r\n", kNone, "", 0, kMessage + "554 no State = 76" + kNext, 1, 0},
      {77, "250 queued\r\n", kNone, "QUIT\r\n", 0, "", 0, 0},
      {77, "552 big\r\n", kNone, "", 0, kMessage + "552 big State = 77" + kNext, 1, 0},
      {77, "25\r\n", kNone, "", 0, kMessage + "0  State = 77" + kNext, 1, 0},
      {99, "250 ok\r\n", kNone, "QUIT\r\n", 0, "Error. NetEmailSend - no state found. State = 99",
       1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.state) + " " + row.reply);
    FakeTransport t;
    Client c(t);
    if (row.flags & kAuth) {
      c.AUTHUSER = "user";
      c.AUTHPASSWORD = "secret";
    }
    if (row.flags & kTls) c.SECUREEMAILSTARTTLS = 1;
    t.open = true;
    c._STATE = NET_ES_MAILFROMSENT;  // a message in progress: SendMail only queues
    c.Queue(kMsg);
    c._STATE = row.state;
    c._LISTINDEX2 = row.state == NET_ES_RCPTTOSENT ? 1 : 0;
    c.Reply(row.reply);
    EXPECT_EQ(t.Take(), row.sent);
    EXPECT_EQ(c._STATE, row.next);
    if (row.error.empty()) {
      EXPECT_TRUE(c.errors.empty()) << c.errors.front();
    } else {
      ASSERT_EQ(c.errors.size(), 1u);
      EXPECT_EQ(c.errors[0], row.error);
      EXPECT_EQ(c.saved[0], row.saved);
    }
    EXPECT_EQ(c.QueuedMessages(), row.queued);
    EXPECT_EQ(c.messagesSent, row.state == 77 && row.sent == "QUIT\r\n" ? 1 : 0);
  }
}

// The greeting and HELO of a fresh connection, up to MAIL FROM.
void Greet(Client& c, FakeTransport& t) {
  c.Connected();
  c.Reply("220 mx ESMTP\r");  // CR and LF in two packets
  c.Reply("\n");
  c.Reply("250 hello\r\n");
}

TEST(EmailSendDialogue, SendsTwoMessagesOnOneConnectionWithRsetBetween) {
  FakeTransport t;
  Client c(t);
  const std::string second =
      "From: Mailer <>\r\nTo: \"One, Two\" <o@y.org>,, ;t@y.org\r\nCc: c@y.org\r\n"
      "Bcc: d@y.org\r\n\r\nbody\n.\nend\r\n";
  c.Queue(kMsg);
  c.Queue("MAIL FROM: <>\r\nRCPT TO: <r@z.org>\r\nDATA\r\n" + second);
  ASSERT_EQ(t.opens, std::vector<std::string>{"mx.example.net:25"});
  Greet(c, t);
  for (const char* r : {"250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n"}) c.Reply(r);
  EXPECT_EQ(t.Take(), "HELO x.org\r\nMAIL FROM: <a@x.org>\r\nRCPT TO: <b@y.org>\r\nDATA\r\n" +
                          kMsg + ".\r\nRSET\r\n");
  EXPECT_EQ(c.messagesSent, 1);
  // The second: the null sender, blank entries skipped, To then Cc then Bcc, and the stored
  // envelope not sent as data.
  for (const char* r : {"250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "250 ok\r\n",
                        "250 ok\r\n", "354 go\r\n", "250 queued\r\n"})
    c.Reply(r);
  EXPECT_EQ(t.Take(),
            "MAIL FROM: <>\r\nRCPT TO: <o@y.org>\r\nRCPT TO: <t@y.org>\r\nRCPT TO: <c@y.org>\r\n"
            "RCPT TO: <d@y.org>\r\nDATA\r\n"
            "From: Mailer <>\r\nTo: \"One, Two\" <o@y.org>,, ;t@y.org\r\nCc: c@y.org\r\n"
            "Bcc: d@y.org\r\n\r\nbody\r\n..\r\nend\r\n.\r\nQUIT\r\n");
  EXPECT_EQ(c.messagesSent, 2);
  EXPECT_TRUE(c.errors.empty());
  EXPECT_EQ(t.opens.size(), 1u);
  EXPECT_EQ(c._MESSAGEBYTESSENT, int64_t(kMsg.size() + second.size()));
  c.PeerClosed();  // after QUIT: silent
  EXPECT_TRUE(c.errors.empty());
}

TEST(EmailSendDialogue, ConnectsPerMessageWithMxAndAfterXMessages) {
  for (const bool mx : {true, false}) {
    SCOPED_TRACE(mx ? "_MX 1" : "RECONNECTAFTERXMSGS 1");
    FakeTransport t;
    Client c(t);
    c._MX = mx ? 1 : 0;
    c.RECONNECTAFTERXMSGS = mx ? 0 : 1;
    c.Queue(kMsg);
    c.Queue(kMsg);
    for (int i = 0; i < 2; ++i) {
      Greet(c, t);
      for (const char* r : {"250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n"}) c.Reply(r);
      EXPECT_TRUE(t.Take().ends_with(".\r\nQUIT\r\n"));
    }
    EXPECT_EQ(t.opens.size(), 2u);
    EXPECT_EQ(t.closes, 2);
    EXPECT_EQ(c.mxOpens, mx ? 2 : 0);
    EXPECT_EQ(c.messagesSent, 2);
    EXPECT_EQ(c.QueuedMessages(), 0u);
  }
}

TEST(EmailSendDialogue, KeepsTheConnectionOpenAndIdleWhenAsked) {
  FakeTransport t;
  Client c(t);
  c.OPTIONSKEEPCONNECTIONOPEN = 1;
  c.Queue(kMsg);
  Greet(c, t);
  for (const char* r : {"250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n", "250 ok\r\n"})
    c.Reply(r);
  EXPECT_TRUE(t.Take().ends_with(".\r\nRSET\r\n"));
  EXPECT_EQ(c._STATE, NET_ES_CONNECTEDANDIDLE);
  c.Reply("250 stray\r\n");  // idle with nothing queued: ignored
  EXPECT_EQ(c._STATE, NET_ES_CONNECTEDANDIDLE);
  c.Queue(kMsg);
  EXPECT_EQ(t.Take(), "RSET\r\n");
  for (const char* r :
       {"250 ok\r\n", "250 ok\r\n", "250 ok\r\n", "354 go\r\n", "250 queued\r\n", "250 ok\r\n"})
    c.Reply(r);
  EXPECT_TRUE(t.Take().starts_with("MAIL FROM: <a@x.org>\r\n"));
  EXPECT_EQ(c._STATE, NET_ES_CONNECTEDANDIDLE);
  EXPECT_EQ(c.messagesSent, 2);
  EXPECT_EQ(t.opens.size(), 1u);
  // An idle notice with the queue empty: the connection is given up, no record to remove.
  c.Idle();
  EXPECT_EQ(c.errors.size(), 1u);
  EXPECT_EQ(c._STATE, NET_ES_NOTCONNECTED);
  EXPECT_EQ(c.QueuedMessages(), 0u);
}

TEST(EmailSendDialogue, ADerivedErrorTrapDecidesTheOutcome) {
  // Action 1 changed to 2: the message stays queued and the connection stays.
  FakeTransport t;
  Client c(t);
  c.beforeErrorTrap = [](Client& me) {
    if (me._AFTERERRORACTION == NET_ES_ACTION_MESSAGELOST)
      me._AFTERERRORACTION = NET_ES_ACTION_WRONGCALL;
  };
  c.Queue(kMsg);
  Greet(c, t);
  c.Reply("550 no such user\r\n");
  EXPECT_EQ(c.saved, std::vector<int32_t>{NET_ES_ACTION_WRONGCALL});
  EXPECT_EQ(c.serverErrors, std::vector<int32_t>{550});
  EXPECT_EQ(c.SERVERERRORNUM, 0);
  EXPECT_EQ(c.QueuedMessages(), 1u);
  EXPECT_EQ(t.aborts, 0);

  // Unchanged, the message is dropped and the next one gets a new connection.
  FakeTransport t2;
  Client d(t2);
  d.Queue(kMsg);
  d.Queue(kMsg);
  Greet(d, t2);
  d.Reply("550 no such user\r\n");
  EXPECT_EQ(d.saved, std::vector<int32_t>{NET_ES_ACTION_MESSAGELOST});
  EXPECT_EQ(d.QueuedMessages(), 1u);
  EXPECT_EQ(t2.aborts, 1);
  EXPECT_EQ(t2.opens.size(), 2u);
}

TEST(EmailSendDialogue, LostConnectionsAndRefusedOpens) {
  {  // _MX 0: the queue is lost with the connection.
    FakeTransport t;
    Client c(t);
    c.Queue(kMsg);
    Greet(c, t);
    c.PeerClosed();
    EXPECT_EQ(c.errors, std::vector<std::string>{"The remote Email (SMTP) server closed the "
                                                 "connection or a dial-up connection closed"});
    EXPECT_EQ(c.QueuedMessages(), 0u);
    EXPECT_EQ(c._STATE, NET_ES_NOTCONNECTED);
  }
  {  // _MX 1: the derived class is asked for the next server at once.
    FakeTransport t;
    Client c(t);
    c._MX = 1;
    c.Queue(kMsg);
    Greet(c, t);
    c.PeerClosed();
    EXPECT_EQ(c.mxOpens, 2);
    EXPECT_EQ(c.QueuedMessages(), 1u);
  }
  {  // A refused open names the server kind.
    FakeTransport t;
    Client c(t);
    c.Queue(kMsg);
    t.opening = false;
    c.ERROR = net::NETERR_OpenFailed;
    c.WINSOCKERROR = net::WSAECONNREFUSED;
    c.ErrorTrap("The requested connection could not be opened.", "NetSimple.TakeEvent");
    EXPECT_TRUE(c.errorStrings[0].starts_with(
        "Could not open a connection to the remote Email (SMTP) Server."));
    EXPECT_EQ(c.QueuedMessages(), 0u);
  }
}

TEST(EmailSendDialogue, WaitsTenMinutesForTheReplyToTheFinalDot) {
  rt::ScopedManualClock clock;
  FakeTransport t;
  Client c(t);
  c.Queue(kMsg);
  Greet(c, t);
  for (const char* r : {"250 ok\r\n", "250 ok\r\n", "354 go\r\n"}) c.Reply(r);
  ASSERT_EQ(c._STATE, NET_ES_MESSAGESENT);
  for (int i = 0; i < 6; ++i) {  // idle notices every 90 s up to 540 s
    clock->Advance(90000);
    c.Idle();
  }
  clock->Advance(59000);
  c.Idle();
  EXPECT_TRUE(c.errors.empty());
  EXPECT_EQ(c._STATE, NET_ES_MESSAGESENT);
  clock->Advance(1000);
  c.Idle();
  EXPECT_EQ(c.ERROR, -57);
  EXPECT_EQ(c.errors, std::vector<std::string>{
                          kMessage +
                          "0 Idle Timeout - Warning connection has been idle for more than 90 "
                          "seconds. Connection will be closed State = 77" +
                          kNext});
  EXPECT_EQ(c.QueuedMessages(), 0u);

  // Elsewhere an idle notice counts at once.
  FakeTransport t2;
  Client d(t2);
  d.Queue(kMsg);
  Greet(d, t2);
  d.Idle();
  EXPECT_EQ(d.errors.size(), 1u);
}

TEST(EmailSendDialogue, RefusesPlainTextAfterTheAnswerToStartTls) {
  for (const bool later : {false, true}) {
    FakeTransport t;
    Client c(t);
    c.SECUREEMAILSTARTTLS = 1;
    c.Queue(kMsg);
    c.Connected();
    c.Reply("220 hi\r\n");
    c.Reply("250 ok\r\n");
    if (later) {
      c.Reply("220 go\r\n");
      EXPECT_EQ(t.tlsSwitches, 1);
      c.Reply("250 injected\r\n");  // before the handshake has ended
    } else {
      c.Reply("220 go\r\n250 injected\r\n");
      EXPECT_EQ(t.tlsSwitches, 0);
    }
    ASSERT_EQ(c.errors.size(), 1u);
    EXPECT_EQ(c.errors[0],
              "Fatal Error. The remote Email (SMTP) server sent data before the secure "
              "connection was made. State = " +
                  std::string(later ? "86" : "85") + kAll);
    EXPECT_EQ(t.aborts, 1);
    EXPECT_EQ(c.QueuedMessages(), 0u);
  }
  // The handshake's end starts the dialogue again with EHLO or HELO.
  FakeTransport t;
  Client c(t);
  c.SECUREEMAILSTARTTLS = 1;
  c.Queue(kMsg);
  Greet(c, t);
  c.Reply("220 go\r\n");
  t.Take();
  c.Packet(net::NET_SimpleOpenDone, "");
  EXPECT_EQ(t.Take(), "HELO x.org\r\n");
  EXPECT_EQ(c._STATE, NET_ES_HELOSENT);
}

TEST(EmailSendDialogue, RefusesBadAddressesAndValuesThatWouldAddCommands) {
  FakeTransport t;
  Client c(t);
  const std::string long_to = std::string(300, 'a') + "@y.org";
  c.Queue("From: a@x.org\r\nTo: ok@y.org, " + long_to + "\r\n\r\nx");
  c.Queue(kMsg);
  Greet(c, t);
  c.Reply("250 ok\r\n");
  c.Reply("250 ok\r\n");
  EXPECT_EQ(c.errors, std::vector<std::string>{"Invalid address"});
  EXPECT_EQ(t.Take(), "HELO x.org\r\nMAIL FROM: <a@x.org>\r\nRCPT TO: <ok@y.org>\r\nRSET\r\n");
  c.Reply("250 ok\r\n");
  EXPECT_EQ(t.Take(), "MAIL FROM: <a@x.org>\r\n");

  for (std::string NetEmailSend::*field :
       {&NetEmailSend::HELO, &NetEmailSend::AUTHUSER, &NetEmailSend::AUTHPASSWORD}) {
    FakeTransport t2;
    Client d(t2);
    d.*field = "x\r\nRCPT TO: <victim@z.org>";
    d.Queue(kMsg);
    EXPECT_EQ(d.ERROR, net::NETERR_BadParameters);
    EXPECT_EQ(d.QueuedMessages(), 0u);
    EXPECT_TRUE(t2.opens.empty());
  }

  // No sender at all.
  FakeTransport t3;
  Client e(t3);
  e.Queue("To: b@y.org\r\n\r\nx");
  Greet(e, t3);
  EXPECT_EQ(e.errors, std::vector<std::string>{"Invalid from address found in data queue"});
  EXPECT_EQ(e.HELO, "helo_is_blank");
}

TEST(EmailSendDialogue, MarksCredentialsWhileTheyAreSent) {
  FakeTransport t;
  Client c(t);
  c.AUTHPASSWORD = "secret";  // only a password: the user name sent is empty
  std::vector<std::pair<std::string, bool>> seen;
  t.onSend = [&](std::string_view b) { seen.emplace_back(std::string(b), c.SendingCredentials()); };
  c.Queue(kMsg);
  Greet(c, t);  // the 250 answers EHLO
  c.Reply("334 VXNlcm5hbWU6\r\n");
  c.Reply("334 UGFzc3dvcmQ6\r\n");
  c.Reply("235 ok\r\n");
  const std::vector<std::pair<std::string, bool>> want = {
      {"EHLO x.org\r\n", false},
      {"AUTH LOGIN\r\n", false},
      {"\r\n", true},
      {net::NetBase64Encode("secret") + "\r\n", true},
      {"MAIL FROM: <a@x.org>\r\n", false}};
  EXPECT_EQ(seen, want);
}

TEST(EmailSendDialogue, GivesUpOnARepliesPast64KB) {
  FakeTransport t;
  Client c(t);
  c.Queue(kMsg);
  c.Connected();
  for (int i = 0; i < 1000 && c.errors.empty(); ++i)
    c.Reply("220-" + std::string(96, 'x') + "\r\n");
  ASSERT_EQ(c.errors.size(), 1u);
  EXPECT_EQ(c.errors[0],
            "Error in this Message. The remote Email (SMTP) server sent a reply longer than 65536 "
            "bytes. State = 71" +
                kNext);
  EXPECT_EQ(t.aborts, 1);
  EXPECT_EQ(c.QueuedMessages(), 0u);
}

TEST(EmailSendDialogue, ModeTwoNeedsASenderAndBadModesAreRefused) {
  FakeTransport t;
  Client c(t);
  c.TOLIST = "b@y.org";
  c.SendMail(2);
  EXPECT_EQ(c.errors,
            std::vector<std::string>{"No From Field specified when sending Email (SMTP)"});
  c.SendMail(3);
  EXPECT_EQ(c.errors.back(), "Incorrect Mode parameter passed to function.");
  EXPECT_EQ(c.errors.size(), 2u);
  EXPECT_EQ(c.QueuedMessages(), 0u);
  EXPECT_TRUE(t.opens.empty());
  c.FROM = "a@x.org";
  c.SendMail(2);  // built and queued
  EXPECT_EQ(c.errors.size(), 2u);
  EXPECT_EQ(c.QueuedMessages(), 1u);
  c.SetRequiredMessageSize(-1, 0, 0);
  EXPECT_EQ(c.ERROR, -42);
  c.SetRequiredMessageSize(10, 2, 0);
  EXPECT_EQ(c.ERROR, 0);
  EXPECT_EQ(c.WHOLEMESSAGE.size(), 10u);
}

// A message to 125 and then 2000 recipients, each answered 250: every RCPT is sent in order,
// and the list entries looked at per recipient stay within twice as many (the list is split
// once, not counted and split from its start for each recipient).
TEST(EmailSendDialogue, ALongRecipientListIsWalkedOnce) {
  const int sizes[] = {125, 2000};
  double per_recipient[2] = {};
  for (int k = 0; k < 2; ++k) {
    FakeTransport t;
    Client c(t);
    std::string to, rcpts;
    for (int i = 0; i < sizes[k]; ++i) {
      const std::string a = "r" + std::to_string(i) + "@y.org";
      to += (i ? ", \"R " : "\"R ") + std::to_string(i) + "\" <" + a + ">";
      rcpts += "RCPT TO: <" + a + ">\r\n";
    }
    const uint64_t before = AddressEntriesVisited();
    c.Queue("From: a@x.org\r\nTo: " + to + "\r\nCc: c@y.org,\r\n\r\nbody\r\n");
    Greet(c, t);
    for (int i = 0; i <= sizes[k] + 1; ++i) c.Reply("250 ok\r\n");  // MAIL, each RCPT
    per_recipient[k] = double(AddressEntriesVisited() - before) / sizes[k];
    EXPECT_EQ(t.Take(),
              "HELO x.org\r\nMAIL FROM: <a@x.org>\r\n" + rcpts + "RCPT TO: <c@y.org>\r\nDATA\r\n");
    EXPECT_TRUE(c.errors.empty());
  }
  EXPECT_LE(per_recipient[1], 2 * per_recipient[0]) << per_recipient[0] << " " << per_recipient[1];
}

}  // namespace
}  // namespace mailclient::test
