// The POP3 server's blocking work, done on worker threads while the session's further commands
// wait: the wire sizes of a login's messages, and the deletion of a QUIT's marked files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/mail_store.h"
#include "server/work_pool.h"

namespace server {

// How long a login waits for the start's check of its mailbox before it is told to come back.
constexpr int64_t kPopCheckWaitMs = 10000;

struct PopJob {
  enum class Kind { Sizes, Expunge, Check };
  Kind kind = Kind::Sizes;
  int32_t sockid = 0;

  // Sizes: the files whose wire sizes are not known yet (`at`: their places in the session's
  // view); `sizes` holds their stored sizes, replaced by the wire sizes of those that could be
  // read (`measured`).
  std::vector<size_t> at;
  std::vector<std::string> files;
  std::vector<int64_t> sizes;
  std::vector<bool> measured;

  // Check: waits (at most kPopCheckWaitMs) for the start's check of `mailbox`.
  std::string mailbox;

  // Expunge: the session's view, whose marked files the worker deletes; its rows go on the
  // owner's thread, which has the index open already, together with those of the other QUITs
  // done by then.
  core::MailDrop drop;
  bool removed = false;   // false: the mailbox is gone, nothing was deleted
  bool answered = false;  // the client had its "+OK" once the files were gone
  int32_t deleted = -1;  // the rows' step: messages deleted, -1 when it failed or did not run
};

void RunPopJob(PopJob& job);

class PopWorkPool : public WorkPool<PopJob> {
 public:
  explicit PopWorkPool(int32_t threads) : WorkPool(threads, "pop3 work", RunPopJob) {}
};

}  // namespace server
