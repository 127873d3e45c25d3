// A received message stored as several copies, all of them or none: the SMTP server's store
// jobs and collection's. The copies are planned at the job's start and counted against the data
// folder's reserve (core/disk_reserve.h) before the first is written; each is written under a
// temporary name, after a failed one nothing more is written, and only once all are written do
// they become visible, together (core::SaveGroup, core/mail_store_group.h: a crash meanwhile
// leaves none of them after the next start), so that a retry stores each once.
//
// A job runs on a work pool's thread (StepCopies): while its copies wait for the mail store's
// shared commit the job is parked and the thread takes the next job; the commit's leader
// continues it (on a pool thread again when the end blocks). RunCopies runs one whole on the
// caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/disk_reserve.h"
#include "core/mail_store.h"
#include "core/mail_store_group.h"
#include "rt/spool_file.h"
#include "server/work_pool.h"

namespace server {

struct StoreCopy {
  std::string mailbox;  // " outbox" for the outbox
  std::string first;    // the envelope and headers before the message's bytes
  std::string to;       // the recipient the log names
  core::StoredMessage where;
};

class CopiesJob {
 public:
  virtual ~CopiesJob() = default;

  // The message without the CR LF before its end line; with a spool only its first bytes.
  std::string data;
  // A large message is in this file whole.
  std::shared_ptr<rt::SpoolFile> spool;
  uint8_t action = 0;  // core::TRQ_ACTION_*
  core::DiskReserve reserve = core::ProgramDiskReserve();
  // The room the copies take until they are on disk or taken back.
  core::RoomClaim room;

  int64_t Size() const { return spool ? spool->Size() : int64_t(data.size()); }

  // How far the job has got: copies [0, next) are written; once `placed`, they wait in `group`
  // for the shared commit, or are done.
  std::vector<StoreCopy> copies;
  size_t next = 0;
  bool planned = false;
  bool placed = false;
  bool failed = false;   // some copy could not be stored (none is left)
  bool no_room = false;  // refused before the first copy: the copies pass the reserve
  core::SaveGroup group;

  // Fills `copies`, in the order they are written.
  virtual void PlanCopies() = 0;
  // Told before each copy is written, and for a copy that could not be taken back (it is owed
  // to the next start).
  virtual void CopyBegins(const StoreCopy&) {}
  virtual void NotTakenBack(const StoreCopy&) {}
  // Every copy is on disk.
  virtual void Stored() {}
  // Stored() writes to disk itself: the job's end then runs on a pool thread, never on the
  // thread of a commit's leader (an SMTP store job's, say), which must not wait for it.
  virtual bool StoredBlocks() const { return false; }
};

// The job's copies, on the caller's thread.
void RunCopies(CopiesJob& job);

namespace copies_detail {
void Start(CopiesJob& job);
bool More(const CopiesJob& job);
int32_t Begin(CopiesJob& job);
void End(CopiesJob& job, int32_t result);
void Place(CopiesJob& job);
void Finish(CopiesJob& job);
}  // namespace copies_detail

// The job's copies on a thread of `pool` (Job derives from CopiesJob).
template <class Job>
void StepCopies(Job& job, WorkPool<Job>& pool) {
  namespace d = copies_detail;
  if (!pool.CanPark()) return RunCopies(job);
  d::Start(job);
  if (!job.placed) {
    while (d::More(job)) d::End(job, d::Begin(job));
    d::Place(job);
    if (job.group.Owed()) {
      // The commit's leader continues the job: its end on a pool thread when that blocks (a
      // record to remove, copies to take back, a Stored() that writes), else the owner's answer
      // at once.
      pool.Park(job);
      job.group.CommitLater([&job, &pool] {
        if (job.group.EndBlocks() || job.StoredBlocks()) {
          pool.Resume(job);
        } else {
          d::Finish(job);
          pool.Finish(job);
        }
      });
      return;  // the job is not this thread's any more
    }
  }
  d::Finish(job);
}

}  // namespace server
