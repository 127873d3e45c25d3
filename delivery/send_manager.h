// The send manager: one send run. It primes the outbox list, hands one message at a time to each
// free slot, starts a delivery worker per busy slot (at most Cache_MaxSendingWorkers, one per
// pass), takes the workers' reports, deletes what was delivered or given up, keeps the rest with
// its retry data, and ends the batch by closing its window.
//
// Every method runs on the manager's thread; its fields are that thread's. Workers reach it only
// through the run's SendRunLink (send_run.h) and the slot events they post. The manager outlives
// its workers: its destruction asks the running ones to close and waits for them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/lock.h"
#include "delivery/send_run.h"
#include "rt/thread.h"

namespace delivery {

// A slot of the manager (DataArray). The worker's half lives in the link until its report.
struct SendSlot {
  SlotMessage message;
  int32_t StatusWorker = 0;
  int32_t StatusManager = ES_STATUS_Free;
  int32_t AbortAllSends = 0;
  int32_t Event = 0;  // Event_EmailSendManager + slot
  int32_t SaveChanges = 0;
  int32_t LastTransfer = 0;
  rt::ThreadNo worker = 0;  // the worker's thread while busy
};

// Where the manager tells the scheduler that data moved (ES_LastTransferSending, clock time);
// the program installs it, since the scheduler belongs to the main window.
using LastTransferSink = std::function<void(int32_t type, int32_t clock)>;
void SetLastTransferSink(LastTransferSink sink);

// Whether the main window's POP3 collection will log in for POP before SMTP and post
// Event_EmailSendPOPBeforeSMTPDone / Event_EmailSendPOPAllDone; the collection installs it. Until
// one does, a run that must wait for that log-in ends at once with its error row instead of
// waiting for an event nobody posts.
void SetPOPBeforeSMTPAvailable(std::function<bool()> available);

class EmailSendManager {
 public:
  // `thread` receives the manager's events (normally the calling thread, its window's).
  explicit EmailSendManager(rt::ThreadNo thread = rt::Current());
  virtual ~EmailSendManager();
  EmailSendManager(const EmailSendManager&) = delete;
  EmailSendManager& operator=(const EmailSendManager&) = delete;

  // Reads SendType, SendRelayPOPBeforeSMTP and SendMaxThreads (held to 1..20; above 20 it is
  // logged and the options are saved with 20); Last5 := the worker count.
  void ReadOptions();

  virtual void SendMails();
  // Starts the delivery worker of a slot; false when no thread could be started.
  virtual bool StartNewWorker(int slot);
  // Every event of the manager's thread.
  virtual void TakeEvent(int32_t event);
  virtual void Init(std::string_view report_address = {});
  virtual int32_t PrimeData();
  virtual void E_Log(std::string_view text, int32_t kind, std::string_view from = {},
                     std::string_view to = {}, int32_t email_id = 0, std::string_view server = {},
                     std::string_view server_ip = {});
  virtual void _Wait(int number = core::kLockSendManager);
  virtual void _Release(int number = core::kLockSendManager);
  virtual void StopWorkers() {}
  virtual void CalcLastTransfer();
  // A usage report to the maker would need the report address, which stays blank unless someone
  // sets it; no run stores one: without consent no report leaves the machine.
  virtual void _CheckToSendFeedback();
  virtual void E_LogSave();

  // The stop button: no further worker starts; running ones finish.
  void Stop();

  // ---- state (the manager's thread) ----
  std::string E_ESReportEmail;
  std::array<SendSlot, ES_MAX_SENDINGWORKERS + 1> DataArray{};  // [1..20]
  std::string StatusString;
  std::atomic<rt::ThreadNo> Thread{0};
  int32_t Cache_MaxSendingWorkers = 1;
  int32_t Cache_SendType = 0;
  int32_t Cache_SendRelayPOPBeforeSMTP = 0;
  int32_t E_CacheLogsShowDetailedLogs = 0;
  int32_t E_Logging = 0;
  int32_t CurrentWorkers = 0;
  int32_t EmailsLeftCount = 0;
  int32_t EmailsOutgoingCount = 0;
  int32_t EmailsSentCount = 0;
  int32_t EmailsFailedCount = 0;
  int32_t EmailsToSkipCount = 0;
  int32_t AbortAllSends = 0;
  int32_t IgnoreMe = 0;
  int32_t Last5 = 0;
  int32_t Primed = 0;
  int32_t TimerCount = 0;
  int32_t AfterPOPBeforeSMTP = 0;
  int32_t WaitingForPOPBeforeSMTP = 0;
  int32_t _NothingToSend = 0;
  bool InitDone = false;  // Init ran (the window's one-time start)

  const std::shared_ptr<SendRunLink>& Link() const { return link_; }

  // The timer period the window gives the manager, in hundredths.
  static constexpr int32_t kTimerPeriod = 100;
  // How long the destruction waits for running workers after asking them to close.
  static constexpr int64_t kWorkerJoinMs = 30000;

 protected:
  void PostSelf(int32_t event) const;
  void CloseWindow() const { PostSelf(rt::EVENT_CloseWindow); }

 private:
  // Nothing left of the batch: a run asked for meanwhile goes on in this one, else the run ends.
  void EndOfBatchOrGoOn();
  bool GoOn();
  void EndOfBatch();
  void WorkerResult(int slot);
  void AddStatus(const std::string& line);
  std::shared_ptr<SendRunLink> link_;
};

// Managers alive in the process (the one-manager rule).
int32_t LiveSendManagers();

// Whether a run was asked for while one was under way (and ignored itself), and clears it: the
// live run sends what was stored meanwhile before it ends, and the run procedure starts again
// for an ask that came after the run's last look.
bool TakeRunAskedAgain();

// The manager of the current run, null when none (a second manager that must ignore itself is
// never published). Set and cleared under the process lock.
extern std::atomic<EmailSendManager*> GlobalEmailSendManager;

// The window procedure of a send run: builds the manager, runs the "Email Send Manager" window on
// the calling thread until the batch ends, then destroys the manager.
void WindowEmailSendManager();

// Starts the delivery worker for `start` on a thread of its own (the delivery worker's window);
// returns its thread number, 0 when none could be started.
rt::ThreadNo StartWindowEmailSend(WorkerStart start);

}  // namespace delivery
