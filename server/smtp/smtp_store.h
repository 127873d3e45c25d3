// Storing a received message: one copy per mailbox (one outbox copy per external address, or
// one for all of them in together mode), each with its envelope, Return-Path and Received
// header, each durable before the server answers. Runs on a store thread (StepCopies) or inline
// (RunCopies), server/store_copies.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/find_types.h"
#include "core/mail_store.h"
#include "rt/record.h"
#include "rt/spool_file.h"
#include "rt/thread.h"
#include "server/smtp/smtp_session.h"
#include "server/store_copies.h"
#include "server/work_pool.h"

namespace server {

struct SMTPStoreJob : CopiesJob {
  SMTPStoreJob() { action = core::TRQ_ACTION_SMTPServer; }

  int32_t sockid = 0;
  std::vector<RecipientQueue> rcpts;  // sorted by mailbox, then name
  std::string from, helo, ip;
  std::string hostName, ipList, fullName;
  std::string date;       // of the Received headers
  bool together = false;  // external copies kept in one outbox message
  rt::Queue<core::AutoResponseQueueType> responses;

  int64_t heldBytes = 0;  // counted in the server's message bytes while the job runs

  bool sendSoon = false;  // an outbox copy was stored

  void PlanCopies() override;
  void CopyBegins(const StoreCopy& c) override;
  void NotTakenBack(const StoreCopy& c) override;
  void Stored() override;
};

// The log line of a message that could not be written to its spool (`error`: the errno).
std::string SpoolFailedText(int error);

// Undoes the dot-stuffing in place: CR LF ".." becomes CR LF ".", and ".." at the start ".".
void UnstuffDots(std::string& data);

// "Received: ..." for one recipient (`name`), or the combined form without the "for" line
// when `name` is empty.
std::string ReceivedHeader(const SMTPStoreJob& job, std::string_view name);

// A few threads that run store jobs and post each finished job back to its owner's thread.
class SMTPStorePool : public WorkPool<SMTPStoreJob> {
 public:
  explicit SMTPStorePool(int32_t threads)
      : WorkPool(threads, "smtp store", [this](SMTPStoreJob& job) { StepCopies(job, *this); }) {}
};

}  // namespace server
