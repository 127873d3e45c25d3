// What a send run's manager and its delivery workers share: the event numbers, the slot and
// status codes, and the link through which a worker reports. A worker never writes the
// manager's slots: it leaves its result in the link and posts its slot's event; the manager
// takes the result on its own thread. The link is shared, so a worker that outlives its
// manager (a forced close) still reports into memory that exists.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "rt/mutex.h"
#include "rt/thread.h"

namespace delivery {

constexpr int ES_MAX_SENDINGWORKERS = 20;

// Events of the manager's thread.
enum : int32_t {
  Event_StartSendManager = rt::EVENT_User + 20,
  Event_EmailSendPOPBeforeSMTPDone = rt::EVENT_User + 198,
  Event_EmailSendPOPAllDone = rt::EVENT_User + 199,
  Event_EmailSendManager = rt::EVENT_User + 200,  // + slot (1..20): that worker has finished
};

// Events a worker posts to its own thread.
enum : int32_t {
  Event_WorkerStart = rt::EVENT_User + 50,
  Event_WorkerLookupMX = rt::EVENT_User + 51,
  Event_WorkerSend = rt::EVENT_User + 52,
  Event_WorkerTryNextServer = rt::EVENT_User + 53,
};

// Slot statuses: StatusManager Free/Busy, StatusWorker NeedToSend..FailedNowDelete.
enum : int32_t {
  ES_STATUS_Free = 0,
  ES_STATUS_Busy = 1,
  ES_STATUS_NeedToSend = 2,
  ES_STATUS_Done = 3,
  ES_STATUS_Failed = 4,
  ES_STATUS_FailedNowDelete = 5,
};

// What a failure means for the message being sent.
enum : int32_t {
  ES_ACTION_AbortThisServer = 1,
  ES_ACTION_AbortThisEmail = 2,
  ES_ACTION_AbortAllSends = 3,
};

// The outbox entry a slot holds, as handed to its worker.
struct SlotMessage {
  int32_t EmailID = 0;
  std::string FileName;
  int32_t ePriority = 0;
  int32_t eWarning1Sent = 0;
  int32_t eWarning2Sent = 0;
  int64_t eOnlyResendSS2000 = 0;
  int32_t Date = 0;
  int32_t Time = 0;
  int32_t eSystemMessage = 0;
};

// A worker's result: its status and the retry data it changed.
struct WorkerReport {
  int32_t StatusWorker = 0;  // ES_STATUS_Done, _Failed or _FailedNowDelete
  int32_t AbortAllSends = 0;
  int32_t ePriority = 0;
  int32_t eWarning1Sent = 0;
  int32_t eWarning2Sent = 0;
  int64_t eOnlyResendSS2000 = 0;
  int32_t SaveChanges = 0;  // 1: write the retry data back to the outbox list
  int32_t Removed = 0;      // 1: the worker took the message out of the outbox itself
};

class SendRunLink {
 public:
  explicit SendRunLink(rt::ThreadNo manager) : manager_(manager) {}

  rt::ThreadNo ManagerThread() const { return manager_; }

  // ---- worker side (any thread) ----
  // Keeps the report of `slot` (1..20) and posts the slot's event to the manager. Only the
  // first report of a worker start counts: false when one was made already.
  bool Report(int slot, const WorkerReport& report);
  // The slot's last network activity (clock time); read by the manager for the dial-up line.
  void Touch(int slot, int32_t clock);
  // A worker thread begins and ends; the manager waits for the ends.
  void WorkerBegins();
  void WorkerEnds();

  // ---- manager side (its thread) ----
  // A worker is about to start on `slot`: its report is still owed.
  void Arm(int slot);
  // The report of a slot whose event arrived; an unknown status when none was made.
  WorkerReport Take(int slot);
  int32_t LastTransfer(int slot) const;
  int Running() const;
  // Waits until no worker thread runs; false when `timeout_ms` passed first.
  bool WaitForWorkers(int64_t timeout_ms);

 private:
  static bool Valid(int slot) { return slot >= 1 && slot <= ES_MAX_SENDINGWORKERS; }
  const rt::ThreadNo manager_;
  mutable rt::Mutex m_{rt::LockRank::kLeaf, "a send run's worker reports"};
  rt::CondVar cv_{rt::LockRank::kAnyLock, "a send run's workers' ends"};
  struct Entry {
    bool armed = false;     // a report is owed
    bool reported = false;  // a report waits to be taken
    WorkerReport report;
  };
  std::array<Entry, ES_MAX_SENDINGWORKERS + 1> slots_{};
  std::array<std::atomic<int32_t>, ES_MAX_SENDINGWORKERS + 1> last_transfer_{};
  int running_ = 0;
};

// What a worker needs to start: its slot, the message, and the link to report through.
struct WorkerStart {
  int slot = 0;
  SlotMessage message;
  std::shared_ptr<SendRunLink> link;
};

}  // namespace delivery
