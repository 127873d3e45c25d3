// CAPA, STAT, LIST, UIDL, DELE, RSET and QUIT. The session shows its messages 1..n as they were
// at login; a message marked by DELE is gone from every reply until RSET.
#include <memory>
#include <string>

#include "core/brand.h"
#include "rt/fixed.h"
#include "server/pop_log.h"
#include "server/pop_number.h"
#include "server/pop_server.h"
#include "server/pop_work.h"

namespace server {

const core::MailDropMessage* POPServer::Visible(const Row& row, int64_t n) const {
  const auto& messages = row.DROP.Messages();
  if (!row.SERVERUSERPASSOKAY || n < 1 || n > int64_t(messages.size())) return nullptr;
  const core::MailDropMessage& m = messages[size_t(n - 1)];
  return m.marked ? nullptr : &m;
}

POPServer::Next POPServer::Capa(Row& row) {
  // RFC 2449 wants CAPA in both states. USER only before login; no LOGIN-DELAY (not enforced).
  std::string list = "+OK Capability list follows\r\nTOP\r\n";
  if (!row.SERVERUSERPASSOKAY) list += "USER\r\n";
  list += "RESP-CODES\r\nPIPELINING\r\nEXPIRE NEVER\r\nUIDL\r\nIMPLEMENTATION ";
  list += rt::Clip(core::GlobalBrand().INFO.FULLNAME.View());
  list += "\r\n.\r\n";
  SendTo(row, list);
  return Next::Go;
}

POPServer::Next POPServer::Stat(Row& row) {
  if (!row.SERVERUSERPASSOKAY) {
    Reply(row, "-ERR Unrecognised command STAT, must USER first");
    return Next::Go;
  }
  row.STATUS = POP_STATUS_Listed;
  int64_t count = 0, bytes = 0;
  for (int64_t n = 1; n <= row.DROP.Count(); ++n) {
    if (!Visible(row, n)) continue;
    ++count;
    bytes += row.SIZES[size_t(n - 1)];
  }
  Reply(row, "+OK " + std::to_string(count) + " " + std::to_string(bytes));
  return Next::Go;
}

POPServer::Next POPServer::List(Row& row, std::string_view arg) {
  if (!row.SERVERUSERPASSOKAY)
    return BadCommand(row, "-ERR Unrecognised command (LIST), must USER first");
  row.STATUS = POP_STATUS_Listed;
  int64_t n = 0;
  const PopNumber kind = ParsePopNumber(arg, n);
  // Message numbers start at 1: a given 0 names no message, it does not ask for the listing.
  if (kind == PopNumber::Invalid || (kind == PopNumber::Given && n == 0)) {
    Reply(row, "-ERR Invalid number for LIST command");
    return Next::Go;
  }
  row.LASTFILEACCESSED = int32_t(n);
  if (kind == PopNumber::Given) {
    Reply(row, Visible(row, n)
                   ? "+OK " + std::to_string(n) + " " + std::to_string(row.SIZES[size_t(n - 1)])
                   : std::string("-ERR Invalid number for LIST command"));
    return Next::Go;
  }
  int64_t count = 0, bytes = 0;
  std::string lines;
  for (int64_t i = 1; i <= row.DROP.Count(); ++i) {
    if (!Visible(row, i)) continue;
    const int64_t size = row.SIZES[size_t(i - 1)];
    ++count;
    bytes += size;
    lines += std::to_string(i) + " " + std::to_string(size) + "\r\n";
  }
  SendTo(row, "+OK " + std::to_string(count) + " messages (" + std::to_string(bytes) +
                  " octets)\r\n" + lines + ".\r\n");
  return Next::Go;
}

POPServer::Next POPServer::Uidl(Row& row, std::string_view arg) {
  if (!row.SERVERUSERPASSOKAY)
    return BadCommand(row, "-ERR Unrecognised command (UIDL), must USER first");
  int64_t n = 0;
  const PopNumber kind = ParsePopNumber(arg, n);
  if (kind == PopNumber::Invalid || (kind == PopNumber::Given && n == 0)) {
    Reply(row, "-ERR Invalid number (UIDL)");
    return Next::Go;
  }
  row.LASTFILEACCESSED = int32_t(n);
  auto uid = [](const core::MailDropMessage& m) { return std::string(rt::Clip(m.uidl)); };
  if (kind == PopNumber::Given) {
    const core::MailDropMessage* m = Visible(row, n);
    Reply(row, m ? "+OK " + std::to_string(n) + " " + uid(*m)
                 : std::string("-ERR Invalid number (UIDL)"));
    return Next::Go;
  }
  std::string list = "+OK unique-id listing follows\r\n";
  for (int64_t i = 1; i <= row.DROP.Count(); ++i)
    if (const core::MailDropMessage* m = Visible(row, i))
      list += std::to_string(i) + " " + uid(*m) + "\r\n";
  list += ".\r\n";
  SendTo(row, list);
  return Next::Go;
}

POPServer::Next POPServer::Dele(Row& row, std::string_view arg) {
  if (!row.SERVERUSERPASSOKAY)
    return BadCommand(row, "-ERR Unrecognised command (DELE) must USER first");
  int64_t n = 0;
  const core::MailDropMessage* m =
      ParsePopNumber(arg, n) == PopNumber::Given ? Visible(row, n) : nullptr;
  if (!m) {
    Reply(row, "-ERR Invalid number (DELE)");
    return Next::Go;
  }
  row.LASTFILEACCESSED = int32_t(n);
  row.DELETECALLED = 1;
  row.DROP.Mark(m->id);
  Reply(row, "+OK");
  return Next::Go;
}

POPServer::Next POPServer::Rset(Row& row) {
  if (!row.SERVERUSERPASSOKAY)
    return BadCommand(row, "-ERR Unrecognised command (RSET), must USER first");
  row.DROP.ClearMarks();
  row.DELETECALLED = 0;
  Reply(row, "+OK");
  return Next::Go;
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

void POPServer::ExpungeDone(PopJob& job) {
  // A client that left meanwhile gets no reply; its deletions stand all the same.
  const int32_t deleted = job.removed ? core::GlobalMailStore().ExpungeMarkedRows(job.drop) : -1;
  if (deleted > 0 && OnMailBoxChanged) OnMailBoxChanged();
  Row* row = Find(job.sockid);
  if (!row) {
    POPLog("[" + std::to_string(job.sockid) + "] The client left before the reply to QUIT: " +
           (deleted >= 0 ? std::to_string(deleted) + " message(s) deleted"
                         : std::string("nothing deleted")));
    return;
  }
  if (deleted >= 0) {
    QuitReply(*row);
    return;
  }
  // Nothing was renumbered; the session keeps its view and may QUIT again.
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
  Reply(row, "+OK");
  Log(row, "QUIT received - closing the connection from " + row.ADDRESS +
               " On SockID = " + std::to_string(row.SOCKID));
  POPLog("------------------");
  CloseRow(row.SOCKID, false);
}

}  // namespace server
