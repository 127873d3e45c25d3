// Internals of the mail store: the group commit that makes new messages durable.
//
// A writer places its sealed file under the lock (number chosen, renamed without replacing),
// leaves the lock and joins the queue. One of the waiting writers leads: it fsyncs each distinct
// folder of the waiting files once, then adds every waiting Emails row in one durable
// transaction, and wakes the others. So the two fsyncs that make a message durable besides its
// own are shared by every message that waited meanwhile, and none of them runs under the
// process lock.
//
// A writer that has other work to do meanwhile (the SMTP store threads) hands its message over
// with CommitLater instead of waiting: the leader then runs the writer's continuation once the
// message is durable. Such a leader goes on while messages wait, so a writer that waits in
// Commit never has to lead more than the one batch that holds its own message.
//
// The leader never takes the process lock inside its transaction: a holder of that lock (the
// POP3 expunge, the rebuild) may be waiting for the table.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/table_files.h"

namespace core::mail_commit {

// One placed message waiting to become durable.
struct Pending {
  std::string path;     // the placed file (full path)
  bool record = false;  // add `row` to the Emails table (not for the outbox)
  EmailsRecord row;     // the row without its id (chosen in the transaction)

  // The outcome.
  int folder_error = 0;     // the folder fsync failed: the file is not known to be durable
  bool recorded = false;    // the row is committed
  int32_t id = 0;           // its id
  std::string table_error;  // why it is not (empty when refused by the store's hook)

  bool done = false;  // under the queue's mutex

  // CommitLater's continuation; run once, by the thread that committed, outside every lock.
  std::function<void()> then;
};

// Makes `p` durable. The caller either holds no level of the process lock (it joins the queue
// and waits) or holds it (it does the work alone rather than keep the whole process waiting
// behind other writers' batches, whose test hooks may want the lock). `t` is the caller's
// Emails table (nullptr: none could be opened; no row is added).
void Commit(Pending& p, EmailsTable* t);

// Makes `p` durable and then runs `p.then`, which may end `p`'s life. Returns at once when
// another writer leads and will take `p`; otherwise this thread leads (until nothing waits),
// and `p.then` may have run before the call returns. The caller must not touch `p` afterwards.
// `t` as for Commit.
void CommitLater(Pending& p, EmailsTable* t);

// Commit and CommitLater for several messages that must share one batch (the copies of one
// message: their rows are committed in one transaction, all or none). For CommitLater only the
// last one's `then` is run, once every one is durable.
void Commit(const std::vector<Pending*>& all, EmailsTable* t);
void CommitLater(const std::vector<Pending*>& all, EmailsTable* t);

}  // namespace core::mail_commit
