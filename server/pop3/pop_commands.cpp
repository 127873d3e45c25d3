// NOOP, CAPA, STAT, LIST, UIDL, DELE, RSET, unknown commands and QUIT. The session shows its
// messages 1..n as they were at login; a message marked by DELE is gone from every reply until
// RSET. All but QUIT are the session's own (pop_session.h), answered on whichever thread has it.
#include <cassert>
#include <memory>
#include <string>

#include "rt/fixed.h"
#include "server/pop3/pop_log.h"
#include "server/pop3/pop_number.h"
#include "server/pop3/pop_server.h"
#include "server/pop3/pop_session.h"
#include "server/pop3/pop_work.h"

namespace server {

std::string PopCommandWord(std::string_view line) {
  return rt::Upper(line.substr(0, line.find(' ')));
}

// The commands, each once: the server's own (the login and QUIT, answered on its thread) and the
// session's, answered on whichever thread has the session. A session command that needs a login
// says how it is refused before one, and whether that refusal counts as a bad command.
struct PopSession::CommandRow {
  const char* word;
  PopNext (*run)(PopSession& s, PopReplies& out, std::string_view arg);  // nullptr: the server's
  const char* before_login = nullptr;  // the refusal before the login; nullptr: allowed then
  bool counts_as_bad = false;          // the refusal counts towards kPOPBadCommandLimit
};

const PopSession::CommandRow* PopSession::FindCommand(std::string_view word) {
  static const CommandRow kCommands[] = {
      {"USER", nullptr},
      {"PASS", nullptr},
      {"QUIT", nullptr},
      {"NOOP",
       [](PopSession&, PopReplies& out, std::string_view) {
         out.Send("+OK\r\n");
         return PopNext::Go;
       },
       "-ERR Unrecognised command NOOP, must USER first"},
      {"CAPA", [](PopSession& s, PopReplies& out, std::string_view) { return s.Capa(out); }},
      {"STAT", [](PopSession& s, PopReplies& out, std::string_view) { return s.Stat(out); },
       "-ERR Unrecognised command STAT, must USER first"},
      {"LIST", [](PopSession& s, PopReplies& out, std::string_view a) { return s.List(out, a); },
       "-ERR Unrecognised command (LIST), must USER first", true},
      {"UIDL", [](PopSession& s, PopReplies& out, std::string_view a) { return s.Uidl(out, a); },
       "-ERR Unrecognised command (UIDL), must USER first", true},
      {"RETR",
       [](PopSession& s, PopReplies& out, std::string_view a) { return s.Retr(out, a, false); },
       "-ERR Unrecognised command (RETR), must USER first", true},
      {"TOP",
       [](PopSession& s, PopReplies& out, std::string_view a) { return s.Retr(out, a, true); },
       "-ERR Unrecognised command (TOP), must USER first", true},
      {"DELE", [](PopSession& s, PopReplies& out, std::string_view a) { return s.Dele(out, a); },
       "-ERR Unrecognised command (DELE) must USER first", true},
      {"RSET", [](PopSession& s, PopReplies& out, std::string_view) { return s.Rset(out); },
       "-ERR Unrecognised command (RSET), must USER first", true},
  };
  for (const CommandRow& c : kCommands)
    if (word == c.word) return &c;
  return nullptr;
}

bool PopSession::Answers(std::string_view line) const {
  if (const CommandRow* c = FindCommand(PopCommandWord(line))) return c->run != nullptr;
  return BADCOUNT + 1 < kPOPBadCommandLimit;
}

void PopSession::PassTo(PopHolder to) {
  [[maybe_unused]] const PopHolder was = holder.exchange(to, std::memory_order_acq_rel);
  assert(was != to && "a session passed on by a side that did not hold it");
}

PopNext PopSession::Command(PopReplies& out, std::string_view line) {
  assert(HeldBy(out.Side()) && "a session answered by a thread that does not hold it");
  const size_t blank = line.find(' ');
  const std::string_view arg = blank == std::string_view::npos ? "" : line.substr(blank + 1);
  if (const CommandRow* c = FindCommand(PopCommandWord(line)); c && c->run) {
    if (SERVERUSERPASSOKAY || !c->before_login) return c->run(*this, out, arg);
    if (c->counts_as_bad) return BadCommand(out, c->before_login);
    out.Send(std::string(c->before_login) + "\r\n");
    return PopNext::Go;
  }
  // An unknown command (or one of the server's, which never comes here). The reply names the
  // first four characters of the line, as the command word is known by.
  std::string shown(rt::Clip(rt::Upper(line.substr(0, 4))));
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) c = '?';
  return BadCommand(out, "-ERR Unrecognised command [" + shown + "]");
}

PopNext PopSession::BadCommand(PopReplies& out, const std::string& reply) {
  if (BADCOUNT + 1 >= kPOPBadCommandLimit)
    return out.Abort("Error. There have been " + std::to_string(BADCOUNT + 1) +
                     " commands. Aborting POP3 connection from " + ADDRESS);
  ++BADCOUNT;
  out.Send(reply + "\r\n");
  return PopNext::Go;
}

const core::MailDropMessage* PopSession::Visible(int64_t n) const {
  const auto& messages = DROP.Messages();
  if (!SERVERUSERPASSOKAY || n < 1 || n > int64_t(messages.size())) return nullptr;
  const core::MailDropMessage& m = messages[size_t(n - 1)];
  return m.marked ? nullptr : &m;
}

PopNext PopSession::Capa(PopReplies& out) {
  // RFC 2449 wants CAPA in both states. USER only before login; no LOGIN-DELAY (not enforced).
  std::string list = "+OK Capability list follows\r\nTOP\r\n";
  if (!SERVERUSERPASSOKAY) list += "USER\r\n";
  list += "RESP-CODES\r\nPIPELINING\r\nEXPIRE NEVER\r\nUIDL\r\nIMPLEMENTATION ";
  list += out.Site().implementation;
  list += "\r\n.\r\n";
  out.Send(list);
  return PopNext::Go;
}

PopNext PopSession::Stat(PopReplies& out) {
  STATUS = POP_STATUS_Listed;
  int64_t count = 0, bytes = 0;
  for (int64_t n = 1; n <= DROP.Count(); ++n) {
    if (!Visible(n)) continue;
    ++count;
    bytes += SIZES[size_t(n - 1)];
  }
  out.Send("+OK " + std::to_string(count) + " " + std::to_string(bytes) + "\r\n");
  return PopNext::Go;
}

PopNext PopSession::List(PopReplies& out, std::string_view arg) {
  STATUS = POP_STATUS_Listed;
  int64_t n = 0;
  const PopNumber kind = ParsePopNumber(arg, n);
  // Message numbers start at 1: a given 0 names no message, it does not ask for the listing.
  if (kind == PopNumber::Invalid || (kind == PopNumber::Given && n == 0)) {
    out.Send("-ERR Invalid number for LIST command\r\n");
    return PopNext::Go;
  }
  LASTFILEACCESSED = int32_t(n);
  if (kind == PopNumber::Given) {
    out.Send(Visible(n)
                 ? "+OK " + std::to_string(n) + " " + std::to_string(SIZES[size_t(n - 1)]) + "\r\n"
                 : std::string("-ERR Invalid number for LIST command\r\n"));
    return PopNext::Go;
  }
  int64_t count = 0, bytes = 0;
  std::string lines;
  for (int64_t i = 1; i <= DROP.Count(); ++i) {
    if (!Visible(i)) continue;
    const int64_t size = SIZES[size_t(i - 1)];
    ++count;
    bytes += size;
    lines += std::to_string(i) + " " + std::to_string(size) + "\r\n";
  }
  out.Send("+OK " + std::to_string(count) + " messages (" + std::to_string(bytes) + " octets)\r\n" +
           lines + ".\r\n");
  return PopNext::Go;
}

PopNext PopSession::Uidl(PopReplies& out, std::string_view arg) {
  int64_t n = 0;
  const PopNumber kind = ParsePopNumber(arg, n);
  if (kind == PopNumber::Invalid || (kind == PopNumber::Given && n == 0)) {
    out.Send("-ERR Invalid number (UIDL)\r\n");
    return PopNext::Go;
  }
  LASTFILEACCESSED = int32_t(n);
  auto uid = [](const core::MailDropMessage& m) { return std::string(rt::Clip(m.uidl)); };
  if (kind == PopNumber::Given) {
    const core::MailDropMessage* m = Visible(n);
    out.Send(m ? "+OK " + std::to_string(n) + " " + uid(*m) + "\r\n"
               : std::string("-ERR Invalid number (UIDL)\r\n"));
    return PopNext::Go;
  }
  std::string list = "+OK unique-id listing follows\r\n";
  for (int64_t i = 1; i <= DROP.Count(); ++i)
    if (const core::MailDropMessage* m = Visible(i))
      list += std::to_string(i) + " " + uid(*m) + "\r\n";
  list += ".\r\n";
  out.Send(list);
  return PopNext::Go;
}

PopNext PopSession::Dele(PopReplies& out, std::string_view arg) {
  int64_t n = 0;
  const core::MailDropMessage* m =
      ParsePopNumber(arg, n) == PopNumber::Given ? Visible(n) : nullptr;
  if (!m) {
    out.Send("-ERR Invalid number (DELE)\r\n");
    return PopNext::Go;
  }
  LASTFILEACCESSED = int32_t(n);
  DELETECALLED = 1;
  DROP.Mark(m->id);
  out.Send("+OK\r\n");
  return PopNext::Go;
}

PopNext PopSession::Rset(PopReplies& out) {
  DROP.ClearMarks();
  DELETECALLED = 0;
  out.Send("+OK\r\n");
  return PopNext::Go;
}

POPServer::Next POPServer::Quit(Row& row) {
  if (row.SERVERUSERPASSOKAY && row.DROP.MarkedCount() > 0) {
    Log(row, "QUIT received - starting delete sequence for " + row.ADDRESS +
                 " On SockID = " + std::to_string(row.SOCKID));
    // The view goes to the worker with its maildrop lock; it comes back should the expunge fail.
    auto job = std::make_unique<PopJob>();
    job->kind = PopJob::Kind::Expunge;
    job->drop = std::move(row.DROP);
    return StartJob(row, std::move(job));
  }
  QuitReply(row);
  return Next::Gone;
}

void POPServer::AnswerQuit(PopJob& job) {
  Row* row = Find(job.sockid);
  if (!row) return;
  job.answered = true;
  row->working = false;
  QuitReply(*row);
}

void POPServer::ExpungeDone(PopJob& job) {
  const int32_t deleted = job.deleted;
  if (deleted > 0 && OnMailBoxChanged) OnMailBoxChanged();
  if (job.answered) {
    // The files are gone; rows the step could not delete are dropped by the rebuild it asked for.
    if (deleted < 0)
      POPLog("[" + std::to_string(job.sockid) +
             "] Error. Could not delete Email information from Emails.tps file - for mailbox = " +
             job.drop.MailBox());
    if (job.drop.IsOpen()) core::GlobalMailStore().CloseMailDrop(job.drop);
    return;
  }
  // A client that left meanwhile gets no reply; its deletions stand all the same.
  Row* row = Find(job.sockid);
  if (!row) {
    POPLog("[" + std::to_string(job.sockid) + "] The client left before the reply to QUIT: " +
           (deleted >= 0 ? std::to_string(deleted) + " message(s) deleted"
                         : std::string("nothing deleted")));
    return;
  }
  if (deleted >= 0) {
    if (job.drop.IsOpen()) core::GlobalMailStore().CloseMailDrop(job.drop);
    QuitReply(*row);
    return;
  }
  // Nothing was deleted (the mailbox is gone); the session keeps its view and may QUIT again.
  const std::string mailbox = job.drop.MailBox();
  row->DROP = std::move(job.drop);
  int32_t count = 0;
  int64_t bytes = 0;
  if (!core::GlobalMailStore().Counters(mailbox, count, bytes)) {
    Reply(*row, "-ERR User not found");
  } else {
    Reply(*row, "-ERR [SYS/TEMP] Some deleted messages not removed, try QUIT again");
  }
  Log(*row, "Error. Could not delete the marked messages of mailbox " + mailbox);
  HandleLines(*row);
}

void POPServer::QuitReply(Row& row) {
  // The mailbox is free before the client hears +OK: a client that logs in again at once must
  // not find its own ended session holding it.
  if (row.DROP.IsOpen()) core::GlobalMailStore().CloseMailDrop(row.DROP);
  Reply(row, "+OK");
  Log(row, "QUIT received - closing the connection from " + row.ADDRESS +
               " On SockID = " + std::to_string(row.SOCKID));
  POPLog("------------------");
  CloseRow(row.SOCKID, false);
}

}  // namespace server
