#include "core/mail_store_commit.h"

#include <cassert>
#include <climits>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "core/mail_store.h"
#include "core/mail_store_rows.h"
#include "rt/durable.h"
#include "rt/lock.h"
#include "rt/mutex.h"

namespace core::mail_commit {
namespace {

// The highest id in use in a mailbox (0 when it has none): the last record of the
// (mailbox, id) key at or before (mailbox, the largest id).
int32_t MaxEmailId(EmailsTable& t, std::string_view mailbox) {
  t.ClearBuffer();
  t.rec.MAILBOXNAME = mailbox;
  t.rec.EMAILID = INT32_MAX;
  if (t.SetFrom(kEmailsKeyNoMailBoxEmailID) != rt::TABLE_NoError ||
      t.Previous() != rt::TABLE_NoError)
    return 0;
  return rt::EqualNoCase(t.rec.MAILBOXNAME.View(), rt::Clip(mailbox)) ? t.rec.EMAILID : 0;
}

// Every file asks the hook for its own folder fsync; each distinct folder is synced once.
void SyncFolders(const std::vector<Pending*>& batch) {
  std::map<std::string, int> folders;
  for (Pending* p : batch) {
    p->folder_error = rt::AskDurableHook(rt::DurableStep::SyncFolder, p->path);
    if (p->folder_error == 0) folders.emplace(rt::FolderOf(p->path), 0);
  }
  for (auto& [folder, err] : folders) err = rt::SyncFolder(folder);
  for (Pending* p : batch)
    if (p->folder_error == 0) p->folder_error = folders[rt::FolderOf(p->path)];
}

// Adds the row of a placed file with an id above every id of its mailbox. A row that already
// names the file goes first: a rebuild may have listed the placed file, or a failed deletion
// left the row of an earlier file of that name.
bool AddRow(EmailsTable& t, Pending& p) {
  for (;;) {
    t.ClearBuffer();
    t.rec.FILENAME = p.path;
    const int e = t.Get(kEmailsKeyNoFileName);
    if (e == rt::TABLE_RecordNotFound) break;
    if (e != rt::TABLE_NoError || t.Delete() != rt::TABLE_NoError) return false;
  }
  p.id = MaxEmailId(t, p.row.MAILBOXNAME.View()) + 1;
  t.rec = p.row;
  t.rec.EMAILID = p.id;
  return t.Add() == rt::TABLE_NoError;
}

// The rows whose files are durable, in one durable transaction: all are committed or none.
void AddRows(const std::vector<Pending*>& batch, EmailsTable* t) {
  std::vector<Pending*> rows;
  for (Pending* p : batch) {
    if (p->folder_error != 0 || !p->record) continue;
    if (GlobalMailStore().AskHook(MailStoreStep::Record, p->path) == 0) rows.push_back(p);
  }
  if (rows.empty()) return;
  if (!t) {
    for (Pending* p : rows) p->table_error = "the table is not open";
    return;
  }
  bool ok = t->Begin() == rt::TABLE_NoError;
  for (size_t i = 0; ok && i < rows.size(); ++i) ok = AddRow(*t, *rows[i]);
  ok = ok && t->Commit() == rt::TABLE_NoError;
  if (!ok) {
    const std::string why = t->ErrorText() + " " + t->DriverErrorText();
    if (t->InTransaction()) t->Rollback();
    for (Pending* p : rows) {
      p->id = 0;
      p->table_error = why;
    }
    return;
  }
  for (Pending* p : rows) p->recorded = true;
}

void Run(const std::vector<Pending*>& batch, EmailsTable* t) {
  SyncFolders(batch);
  AddRows(batch, t);
}

struct Queue {
  rt::Mutex m{rt::LockRank::kCommitQueue, "the mail store's commit queue"};
  // The leader's batch and continuations: a waiter holds nothing but a server's lock.
  rt::CondVar cv{rt::LockRank::kCommitQueue, "the commit queue's leader"};
  std::vector<Pending*> waiting;
  bool leading = false;    // a leader is at work on a batch taken from `waiting`
  bool leads_all = false;  // and it goes on until nothing waits (a CommitLater leader)
};

Queue& TheQueue() {
  static Queue* q = new Queue;  // never destroyed: any thread may store to the end
  return *q;
}

// Takes the waiting messages as one batch (what arrives meanwhile waits for the next) and makes
// them durable; with `all`, batch after batch until nothing waits. Called and returns with `l`
// held and `q.leading` false.
void Lead(Queue& q, rt::UniqueGuard& l, EmailsTable* t, bool all) {
  q.leading = true;
  q.leads_all = all;
  do {
    std::vector<Pending*> batch;
    batch.swap(q.waiting);
    l.unlock();
    Run(batch, t);
    std::vector<std::function<void()>> later;
    l.lock();
    for (Pending* b : batch) {
      if (b->then)
        later.push_back(std::move(b->then));  // `b` may be gone once it has run
      else
        b->done = true;
    }
    q.cv.notify_all();
    if (!later.empty()) {
      l.unlock();
      for (std::function<void()>& f : later) f();
      l.lock();
    }
  } while (all && !q.waiting.empty());
  q.leading = false;
  q.leads_all = false;
  q.cv.notify_all();
}

}  // namespace

void Commit(Pending& p, EmailsTable* t) {
  Commit(std::vector<Pending*>{&p}, t);
}

void CommitLater(Pending& p, EmailsTable* t) {
  CommitLater(std::vector<Pending*>{&p}, t);
}

void Commit(const std::vector<Pending*>& all, EmailsTable* t) {
  if (all.empty()) return;
  if (rt::ProcessLock().HeldByMe()) {
    rt::IoUnderLock io(mail_rows::kSaveUnderLock);
    Run(all, t);
    return;
  }
  Queue& q = TheQueue();
  rt::UniqueGuard l(q.m);
  // Together: a leader takes them in one batch.
  q.waiting.insert(q.waiting.end(), all.begin(), all.end());
  const auto done = [&] {
    for (const Pending* p : all)
      if (!p->done) return false;
    return true;
  };
  while (!done()) {
    if (q.leading)
      q.cv.wait(l);
    else
      Lead(q, l, t, false);
  }
}

void CommitLater(const std::vector<Pending*>& all, EmailsTable* t) {
  assert(!all.empty() && all.back()->then);
  for (size_t i = 0; i + 1 < all.size(); ++i) assert(!all[i]->then);
  if (rt::ProcessLock().HeldByMe()) {
    {
      rt::IoUnderLock io(mail_rows::kSaveUnderLock);
      Run(all, t);
    }
    std::function<void()> then = std::move(all.back()->then);
    then();
    return;
  }
  Queue& q = TheQueue();
  rt::UniqueGuard l(q.m);
  q.waiting.insert(q.waiting.end(), all.begin(), all.end());
  // A leader of one batch leaves what arrives meanwhile: wait to take over from it.
  while (q.leading && !q.leads_all) q.cv.wait(l);
  if (q.leading || q.waiting.empty()) return;  // the leader takes them, or has committed them
  Lead(q, l, t, true);
}

}  // namespace core::mail_commit
