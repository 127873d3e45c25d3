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
  // Each copy with its line of the record that makes the copies visible together.
  const int64_t each = job.Size() + int64_t(first) + core::kPlacingBytesPerCopy;
  if (!job.copies.empty() &&
      !core::RoomForCopies(int64_t(job.copies.size()), each, job.reserve, &job.room))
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
    return job.group.Add(c.mailbox, core::SpooledBody{job.spool->Fd(), job.spool->Size()},
                         core::TRQ_NonSystemMessage, core::TRQ_DontHaveToSendNow, c.first,
                         job.action);
  return job.group.Add(c.mailbox, StoreText(job.data), core::TRQ_NonSystemMessage,
                       core::TRQ_DontHaveToSendNow, c.first, job.action);
}

void End(CopiesJob& job, int32_t result) {
  if (result != 0)
    job.failed = true;
  else
    ++job.next;
}

void Place(CopiesJob& job) {
  job.placed = true;
  if (!job.group.Place()) job.failed = true;
}

// After the commit, or a failed copy. Blocking when the group's end does (EndBlocks).
void Finish(CopiesJob& job) {
  std::vector<core::StoredMessage> where;
  if (job.group.End(where)) {
    for (size_t i = 0; i < job.copies.size() && i < where.size(); ++i)
      job.copies[i].where = std::move(where[i]);
  } else {
    job.failed = true;
    for (size_t i = 0; i < job.copies.size() && i < where.size(); ++i) {
      job.copies[i].where = std::move(where[i]);
      if (!job.copies[i].where.file.empty()) job.NotTakenBack(job.copies[i]);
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
  while (d::More(job)) d::End(job, d::Begin(job));
  d::Place(job);
  if (job.group.Owed()) job.group.Commit();
  d::Finish(job);
}

}  // namespace server
