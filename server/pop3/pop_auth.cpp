// USER and PASS: the login to a mailbox and the session's view of it.
#include <memory>
#include <string>

#include "core/app_store.h"
#include "core/globals.h"
#include "core/lock.h"
#include "rt/fixed.h"
#include "server/pop3/pop_message_file.h"
#include "server/pop3/pop_server.h"
#include "server/pop3/pop_work.h"
#include "server/server_log.h"

namespace server {
namespace {

constexpr size_t kMaxName = 80;  // SERVERUSERNAME and the stored names and passwords

// Whether `user` names a mailbox whose password is `password`. A blank stored password never
// matches: such a mailbox cannot be opened over POP3 (the system outbox has none).
bool PasswordMatches(const std::string& user, std::string_view password) {
  if (!core::ValidMailBoxName(user) || password.empty()) return false;
  core::GlobalLock lock;
  for (const core::MailBoxRecord& r : core::qMailBoxes.Rows()) {
    if (rt::Clip(r.MAILBOXNAME.View()) != user) continue;
    const std::string_view stored = rt::Clip(r.PASSWORD.View());
    return !stored.empty() && stored == password;
  }
  return false;
}

}  // namespace

POPServer::Next POPServer::User(Row& row, std::string_view arg) {
  if (row.STATUS != POP_STATUS_User) row.BADCOUNT = 0;
  row.STATUS = POP_STATUS_User;
  // A new USER ends a login: the session's marks are dropped, nothing is deleted; and the
  // deadline before a login holds again.
  if (row.SERVERUSERPASSOKAY) ArmLoginDeadline(row);
  row.SERVERUSERPASSOKAY = 0;
  row.DELETECALLED = 0;
  if (row.DROP.IsOpen()) core::GlobalMailStore().CloseMailDrop(row.DROP);
  row.SIZES.clear();
  std::string name = rt::Lower(rt::Trim(arg));
  // A longer name is kept cut to its field, for the log; no mailbox matches it.
  row.name_cut = name.size() > kMaxName;
  if (row.name_cut) name.resize(kMaxName);
  row.SERVERUSERNAME = name;
  Reply(row, "+OK User Accepted, PASSword required");
  return Next::Go;
}

POPServer::Next POPServer::Pass(Row& row, std::string_view arg) {
  if (row.STATUS != POP_STATUS_User) {
    row.STATUS = POP_STATUS_New;
    Reply(row, "-ERR Unrecognised command PASS, must USER first");
    CloseRow(row.SOCKID, false);
    return Next::Gone;
  }
  row.STATUS = POP_STATUS_Pass;
  const std::string& user = row.SERVERUSERNAME;
  // Refused without looking at the password; the refusal was logged when it began.
  if (guard_->Refused(row.ADDRESS, user)) {
    Reply(row, "-ERR Too many failed logins, try again later");
    CloseRow(row.SOCKID, false);
    return Next::Gone;
  }
  // The stored password has no trailing blanks; neither has a given one that can match.
  const std::string_view password = rt::Clip(arg);
  if (row.name_cut || !PasswordMatches(user, password)) {
    for (const std::string& line :
         GuardFailureLines(guard_->Failed(row.ADDRESS, user, password), row.ADDRESS, LogSafe(user)))
      Log(row, line);
    return RefuseLogin(row);
  }
  guard_->Succeeded(user);
  return OpenView(row, false);
}

POPServer::Next POPServer::RefuseLogin(Row& row, std::string_view reply, std::string_view why) {
  Reply(row, reply);
  // The password is never logged; the name is the peer's bytes.
  Log(row, why.empty() ? "Warning:***** Login Failed: [" + LogSafe(row.SERVERUSERNAME) + "]"
                       : std::string(why));
  CloseRow(row.SOCKID, false);
  return Next::Gone;
}

POPServer::Next POPServer::OpenView(Row& row, bool waited) {
  const std::string& user = row.SERVERUSERNAME;
  auto refuse = [&](std::string_view reply, std::string_view why) {
    return RefuseLogin(row, reply, why);
  };
  PendingRows();  // a mailbox whose QUIT was answered shows its rows gone
  switch (core::GlobalMailStore().OpenMailDrop(user, row.DROP)) {
    case core::kMailDropOk:
      break;
    case core::kMailDropChecking:
      if (!waited) {
        // Right after the start: the mailbox's rows are checked against its folder first.
        Log(row, "Login of [" + user + "] waits for the check of its mailbox after the start");
        auto job = std::make_unique<PopJob>();
        job->kind = PopJob::Kind::Check;
        job->mailbox = user;
        return StartJob(row, std::move(job));
      }
      return refuse("-ERR [SYS/TEMP] Mailbox is being checked after the start, try again later",
                    "Warning: Mailbox [" + user + "] was still being checked after the start");
    case core::kMailDropBusy:
      return refuse("-ERR [IN-USE] Mailbox is in use by another session",
                    "Warning: Mailbox [" + user + "] is in use by another session");
    case core::kMailDropUnknown:
      return RefuseLogin(row);
    default:
      return refuse("-ERR [SYS/TEMP] Mailbox cannot be read now, try again later",
                    "Error. Could not read the Emails table for mailbox " + user);
  }
  // Sizes as the client will count them: envelope left out, a final CR LF added where missing.
  // A message's row has its size when it was stored, or measured by the start's check; the
  // others not known from an earlier login are read on a worker. A file that cannot be read now
  // keeps its stored size; RETR reports the failure.
  row.SIZES.clear();
  auto job = std::make_unique<PopJob>();
  job->kind = PopJob::Kind::Sizes;
  for (const core::MailDropMessage& m : row.DROP.Messages()) {
    int64_t size = m.wire;
    if (size <= 0 && !sizes_.Known(m.file, m.size, m.uidl, size)) {
      size = m.size;
      job->at.push_back(row.SIZES.size());
      job->files.push_back(m.file);
      job->sizes.push_back(m.size);
    }
    row.SIZES.push_back(size);
  }
  if (!job->files.empty()) return StartJob(row, std::move(job));
  LoggedIn(row);
  return Next::Go;
}

void POPServer::SizesDone(PopJob& job) {
  Row* row = Find(job.sockid);
  if (!row) return;
  // The session's view has not changed while its commands waited.
  const auto& messages = row->DROP.Messages();
  for (size_t k = 0; k < job.at.size(); ++k) {
    if (!job.measured[k]) continue;
    const core::MailDropMessage& m = messages[job.at[k]];
    sizes_.Remember(m.file, m.size, m.uidl, job.sizes[k]);
    row->SIZES[job.at[k]] = job.sizes[k];
  }
  LoggedIn(*row);
  HandleLines(*row);
}

void POPServer::CheckDone(PopJob& job) {
  Row* row = Find(job.sockid);
  if (!row) return;
  if (OpenView(*row, true) == Next::Go) HandleLines(*row);
}

void POPServer::LoggedIn(Row& row) {
  const std::string& user = row.SERVERUSERNAME;
  int64_t bytes = 0;
  for (const int64_t size : row.SIZES) bytes += size;
  row.SERVERUSERPASSOKAY = 1;
  row.DELETECALLED = 0;
  row.LASTFILEACCESSED = 0;
  const std::string count = std::to_string(row.DROP.Count());
  Reply(row, "+OK " + user + " [" + row.DROP.MailBox() + "]  has " + count + " message(s) (" +
                 std::to_string(bytes) + " octets)");
  Log(row, "Login okay: " + user + " has " + count + " message(s) (" + std::to_string(bytes) +
               " octets)");
}

}  // namespace server
