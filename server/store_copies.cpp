#include "server/store_copies.h"

#include "core/email_common.h"

namespace server {
namespace {

// The text handed to the store: it takes one final CR LF (and an end line) off what it is
// given, so the data goes with a CR LF after it unless that would cost it its own end.
std::string_view StoreText(const std::string& dataWithCrLf) {
  const std::string_view full = dataWithCrLf;
  const std::string_view bare = full.substr(0, full.size() - 2);
  return core::StoredTail(full) == bare ? full : bare;
}

}  // namespace

namespace copies_detail {

void Start(CopiesJob& job) {
  if (job.planned) return;
  job.planned = true;
  if (!job.spool) job.data += "\r\n";
  job.PlanCopies();
  size_t first = 0;
  for (const StoreCopy& c : job.copies) first = std::max(first, c.first.size());
  if (!job.copies.empty() &&
      !core::RoomForCopies(int64_t(job.copies.size()), job.Size() + int64_t(first), job.reserve,
                           &job.room))
    job.failed = job.no_room = true;
}

bool More(const CopiesJob& job) {
  return !job.failed && job.next < job.copies.size();
}

int32_t Begin(CopiesJob& job) {
  const StoreCopy& c = job.copies[job.next];
  job.CopyBegins(c);
  // A spooled message is stored as its bytes stand: the same bytes StoreText leaves.
  if (job.spool)
    return core::GlobalMailStore().BeginSave(
        c.mailbox, core::SpooledBody{job.spool->Fd(), job.spool->Size()},
        core::TRQ_NonSystemMessage, core::TRQ_DontHaveToSendNow, c.first, job.action, job.saving);
  return core::GlobalMailStore().BeginSave(c.mailbox, StoreText(job.data),
                                           core::TRQ_NonSystemMessage, core::TRQ_DontHaveToSendNow,
                                           c.first, job.action, job.saving);
}

void End(CopiesJob& job, int32_t result) {
  if (result != 0)
    job.failed = true;
  else
    ++job.next;
}

// After the last copy, or a failed one. Blocking only after a failure (the copies are taken
// back).
void Finish(CopiesJob& job) {
  if (job.failed) {
    for (size_t i = job.next; i-- > 0;) {
      const StoreCopy& c = job.copies[i];
      if (!core::GlobalMailStore().RemoveStored(c.mailbox, c.where)) job.NotTakenBack(c);
    }
  }
  // The copies are on disk, where the free space counts them, or gone.
  job.room.Release();
  if (!job.failed) job.Stored();
}

}  // namespace copies_detail

void RunCopies(CopiesJob& job) {
  namespace d = copies_detail;
  d::Start(job);
  while (d::More(job)) {
    int32_t r = d::Begin(job);
    if (job.saving.Owed()) {
      core::GlobalMailStore().Commit(job.saving);
      r = core::GlobalMailStore().EndSave(job.saving, &job.copies[job.next].where);
    }
    d::End(job, r);
  }
  d::Finish(job);
}

}  // namespace server
