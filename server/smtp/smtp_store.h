// Storing a received message: one copy per mailbox (one outbox copy per external address, or
// one for all of them in together mode), each with its envelope, Return-Path and Received
// header, each durable before the server answers. Runs on a store thread or inline.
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
#include "server/work_pool.h"

namespace server {

struct SMTPStoreJob {
  int32_t sockid = 0;
  std::string data;  // dot-unstuffed, without the CR LF before the end marker
  // A large message is in this file whole, and `data` holds only its first bytes.
  std::shared_ptr<rt::SpoolFile> spool;
  std::vector<RecipientQueue> rcpts;  // sorted by mailbox, then name
  std::string from, helo, ip;
  std::string hostName, ipList, fullName;
  std::string date;       // of the Received headers
  bool together = false;  // external copies kept in one outbox message
  rt::Queue<core::AutoResponseQueueType> responses;

  int64_t heldBytes = 0;  // counted in the server's message bytes while the job runs
  int64_t Size() const { return spool ? spool->Size() : int64_t(data.size()); }

  bool failed = false;    // some copy could not be stored
  bool sendSoon = false;  // an outbox copy was stored

  // The copies to store, planned at the job's start, and how far the job has got: copies
  // [0, next) are done; `saving` is the one that waits for the mail store's shared commit.
  struct Copy {
    std::string mailbox, first, to;  // `first`: the envelope and headers before the data
    core::StoredMessage where;
  };
  std::vector<Copy> copies;
  size_t next = 0;
  bool planned = false;
  core::PendingSave saving;
};

// The log line of a message that could not be written to its spool (`error`: the errno).
std::string SpoolFailedText(int error);

// Undoes the dot-stuffing in place: CR LF ".." becomes CR LF ".", and ".." at the start ".".
void UnstuffDots(std::string& data);

// "Received: ..." for one recipient (`name`), or the combined form without the "for" line
// when `name` is empty.
std::string ReceivedHeader(const SMTPStoreJob& job, std::string_view name);

// Stores every copy of the message; any thread. Sets `failed` and `sendSoon`.
void RunStoreJob(SMTPStoreJob& job);

class SMTPStorePool;
// RunStoreJob on a thread of `pool`: while a copy waits for the shared commit the job is parked
// and the thread takes the next job; the commit's continuation resumes or finishes it.
void StepStoreJob(SMTPStoreJob& job, SMTPStorePool& pool);

// A few threads that run store jobs and post each finished job back to its owner's thread.
class SMTPStorePool : public WorkPool<SMTPStoreJob> {
 public:
  explicit SMTPStorePool(int32_t threads)
      : WorkPool(threads, "smtp store", [this](SMTPStoreJob& job) { StepStoreJob(job, *this); }) {}
};

}  // namespace server
