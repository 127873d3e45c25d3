#include "delivery/send_manager.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "core/email_common.h"
#include "core/options.h"
#include "core/outbox.h"
#include "core/send_summary.h"
#include "core/status_records.h"
#include "core/stores.h"
#include "delivery/send_log.h"
#include "rt/mutex.h"

namespace delivery {
namespace {

int32_t g_live_managers = 0;  // under the process lock
// A manager ignored itself because another was live (under the process lock). With immediate
// sending each stored message starts a run: one stored while a run is under way would otherwise
// wait for the next trigger, the interval's if no other message comes.
bool g_asked_again = false;

rt::Mutex& SinkMutex() {
  static rt::Mutex m{rt::LockRank::kLeaf, "the send runs' transfer sink"};
  return m;
}
LastTransferSink& Sink() {
  static LastTransferSink s;
  return s;
}

std::function<bool()>& PopAvailable() {
  static std::function<bool()> f;
  return f;
}

constexpr int32_t kLastTransferSending = 1;  // the scheduler's ES_LastTransferSending
constexpr size_t kStatusSize = 16384;

}  // namespace

std::atomic<EmailSendManager*> GlobalEmailSendManager{nullptr};

void SetLastTransferSink(LastTransferSink sink) {
  rt::MutexGuard g(SinkMutex());
  Sink() = std::move(sink);
}

void SetPOPBeforeSMTPAvailable(std::function<bool()> available) {
  rt::MutexGuard g(SinkMutex());
  PopAvailable() = std::move(available);
}

int32_t LiveSendManagers() {
  core::GlobalLock g(core::kLockSendManager);
  return g_live_managers;
}

bool TakeRunAskedAgain() {
  core::GlobalLock g(core::kLockSendManager);
  return std::exchange(g_asked_again, false);
}

EmailSendManager::EmailSendManager(rt::ThreadNo thread) {
  {
    core::GlobalLock g(core::kLockSendManager);
    IgnoreMe = g_live_managers > 0 ? 1 : 0;
    // An ignored run is an ask to the live one; a run that starts counts the whole outbox.
    g_asked_again = IgnoreMe != 0;
    ++g_live_managers;
  }
  if (IgnoreMe) return;
  for (int i = 1; i <= ES_MAX_SENDINGWORKERS; ++i)
    DataArray[size_t(i)].Event = Event_EmailSendManager + i;
  Thread = thread;
  link_ = std::make_shared<SendRunLink>(thread);
}

EmailSendManager::~EmailSendManager() {
  if (!IgnoreMe) {
    core::GlobalEmailCommon().ManageDialUp(core::ES_DUN_SENDING_DONE, EmailsSentCount,
                                           EmailsFailedCount, EmailsToSkipCount);
    const std::string summary =
        core::SendCountText(EmailsSentCount, EmailsFailedCount, EmailsToSkipCount);
    // A worker that has reported is done; its thread only closes its window and saves its log.
    // Those still owing a report (a stopped run) are asked to close. Either way the threads are
    // waited for, so that none outlives the run it belongs to.
    if (CurrentWorkers > 0) {
      E_Log("Warning. EmailSendManager is closing, but there are still " +
                std::to_string(CurrentWorkers) + " worker threads.",
            core::ESLog_Warning);
      for (int i = 1; i <= ES_MAX_SENDINGWORKERS; ++i)
        if (DataArray[size_t(i)].StatusManager == ES_STATUS_Busy && DataArray[size_t(i)].worker)
          rt::PostCloseWindow(DataArray[size_t(i)].worker);
    }
    if (!link_->WaitForWorkers(kWorkerJoinMs))
      E_Log("Warning. EmailSendManager closed before all of its worker threads ended.",
            core::ESLog_Warning);
    const int32_t kind = _NothingToSend ? core::ESLOG_TextOnly : core::ESLog_Separator;
    E_Log("Finished: " + summary, kind);
    E_LogSave();
    E_Log("---------------------------", kind);
    Thread = 0;
  }
  core::GlobalLock g(core::kLockSendManager);
  --g_live_managers;
}

void EmailSendManager::ReadOptions() {
  if (IgnoreMe) return;
  int32_t threads = 0;
  {
    core::GlobalLock g(core::kLockSendManager);
    Cache_SendType = core::GlobalOptions.SendType;
    Cache_SendRelayPOPBeforeSMTP = core::GlobalOptions.SendRelayPOPBeforeSMTP;
    threads = core::GlobalOptions.SendMaxThreads;
  }
  if (threads > ES_MAX_SENDINGWORKERS) {
    threads = ES_MAX_SENDINGWORKERS;
    E_Log("Warning Max Sending Threads was set too high. Limiting it to " +
              std::to_string(ES_MAX_SENDINGWORKERS),
          core::ESLog_Error);
    {
      core::GlobalLock g(core::kLockSendManager);
      core::GlobalOptions.SendMaxThreads = threads;
    }
    core::xmlOptions.Save();
  } else if (threads < 1) {
    // No worker at all would leave every run waiting for ever ("All Workers are busy").
    threads = 1;
    E_Log("Warning Max Sending Threads was set too low. Limiting it to 1", core::ESLog_Error);
  }
  Cache_MaxSendingWorkers = threads;
  Last5 = Cache_MaxSendingWorkers;
}

void EmailSendManager::Init(std::string_view report_address) {
  if (IgnoreMe) return;
  InitDone = true;
  {
    core::GlobalLock g(core::kLockSendManager);
    E_Logging = core::GlobalOptions.ExtraLogToDebugView;
    E_CacheLogsShowDetailedLogs = core::GlobalOptions.LogsShowDetailedLogs;
  }
  E_ESReportEmail = std::string(report_address);
  _CheckToSendFeedback();
  core::EmailCommon& common = core::GlobalEmailCommon();
  common.ManageDialUp(core::ES_DUN_SENDING_BUSY, -1, -1, -1);
  int64_t count = 0;
  core::xmlMailBoxes.E_CountOutBoxRecords(count);
  EmailsOutgoingCount = int32_t(std::clamp<int64_t>(count, 0, INT32_MAX));
  EmailsLeftCount = EmailsOutgoingCount;
  if (EmailsOutgoingCount == 0) {
    E_Log("No Outgoing Emails to Send", core::ESLOG_TextOnly);
    _NothingToSend = 1;
    CloseWindow();
  } else if (common.E_GracefulCloseSending == 1) {
    common.E_GracefulCloseSending = 0;
  }
}

int32_t EmailSendManager::PrimeData() {
  core::GlobalLock g(core::kLockSendManager);
  return core::xmlOutboxEmails.E_PrimeDataForSending(EmailsToSkipCount);
}

void EmailSendManager::SendMails() {
  if (IgnoreMe) return;
  core::EmailCommon& common = core::GlobalEmailCommon();
  const std::string sent =
      "Sent " + std::to_string(EmailsSentCount) + " of " + std::to_string(EmailsOutgoingCount);
  common.SetStatus(core::ES_SendStatus,
                   EmailsFailedCount > 0
                       ? sent + " (" + std::to_string(EmailsFailedCount) + " failed to send)"
                       : sent);
  StatusString = "Top of SendMails " + std::to_string(CurrentWorkers) + " : " +
                 std::to_string(EmailsLeftCount) + "\r\n";
  if (EmailsOutgoingCount == 0) {
    _NothingToSend = 1;
    return;
  }
  if (!Primed) {
    const int32_t rc = PrimeData();
    Primed = 1;
    if (rc != 0) {
      E_Log("All Outgoing Emails must be ignored for now", core::ESLOG_TextOnly);
      _NothingToSend = 1;
      CloseWindow();
      return;
    }
    E_Log(std::to_string(EmailsLeftCount) +
              (EmailsLeftCount > 1 ? " emails to send" : " email to send"),
          core::ESLOG_Info);
  }
  if (common.E_GracefulCloseSending == 1) AbortAllSends = 1;
  if (AbortAllSends == 1) {
    EmailsFailedCount += EmailsLeftCount;
    EmailsLeftCount = 0;
  }
  if (Cache_SendType == core::kSendRelay && Cache_SendRelayPOPBeforeSMTP == 1 &&
      AfterPOPBeforeSMTP == 0) {
    std::string server;
    {
      core::GlobalLock g(core::kLockSendManager);
      server = core::GlobalOptions.SendRelayPOPBeforeSMTPServer.Str();
    }
    if (!WaitingForPOPBeforeSMTP) {
      E_Log("Will wait for POP Before SMTP on Server " + server, core::ESLOG_Info);
      std::function<bool()> pop_available;
      {
        rt::MutexGuard g(SinkMutex());
        pop_available = PopAvailable();
      }
      // Called outside the leaf mutex: it takes the process lock.
      if (!(pop_available && pop_available())) PostSelf(Event_EmailSendPOPAllDone);
    }
    WaitingForPOPBeforeSMTP = 1;
    return;
  }
  if (EmailsLeftCount == 0 && CurrentWorkers == 0) {
    EndOfBatchOrGoOn();
    return;
  }
  if (CurrentWorkers >= Cache_MaxSendingWorkers) {
    StatusString = "All Workers are busy\r\n";
    return;
  }
  if (EmailsLeftCount - CurrentWorkers <= 0) {
    StatusString = "Remaing emails are being processed\r\n";
    return;
  }
  for (int i = 1; i <= Cache_MaxSendingWorkers; ++i) {
    SendSlot& s = DataArray[size_t(i)];
    if (s.StatusManager != ES_STATUS_Free) continue;
    SlotMessage m;
    int32_t warning1 = 0, warning2 = 0, system_message = 0;
    const int32_t rc = core::xmlOutboxEmails.E_GetNextEmailToSend(
        m.EmailID, m.FileName, m.ePriority, warning1, warning2, m.eOnlyResendSS2000, m.Date, m.Time,
        system_message);
    if (rc != 0) {
      if (EmailsLeftCount > 0) EmailsLeftCount = CurrentWorkers;
      if (EmailsLeftCount == 0 && CurrentWorkers == 0) EndOfBatchOrGoOn();
      return;
    }
    m.eWarning1Sent = warning1;
    m.eWarning2Sent = warning2;
    m.eSystemMessage = system_message;
    s.message = std::move(m);
    s.StatusManager = ES_STATUS_Busy;
    s.StatusWorker = ES_STATUS_NeedToSend;
    s.SaveChanges = 0;
    s.LastTransfer = 0;
    s.AbortAllSends = 0;
    StatusString = "Starting Worker " + std::to_string(i) + "\r\n";
    link_->Arm(i);
    ++CurrentWorkers;
    if (!StartNewWorker(i)) {
      // Without its thread the slot would stay busy and the run would never end: the message
      // counts as failed this time and stays in the outbox.
      E_Log("Error. Could not start worker " + std::to_string(i), core::ESLog_Error);
      WorkerReport failed;
      failed.StatusWorker = ES_STATUS_Failed;
      link_->Report(i, failed);
    }
    PostSelf(Event_EmailSendManager);
    return;
  }
}

void EmailSendManager::EndOfBatchOrGoOn() {
  if (!GoOn()) EndOfBatch();
}

// Counts the outbox again and primes it at the next pass, as a new run would, when a run was
// asked for meanwhile and this one is not being stopped.
bool EmailSendManager::GoOn() {
  if (!TakeRunAskedAgain() || AbortAllSends == 1 ||
      core::GlobalEmailCommon().E_GracefulCloseSending == 1)
    return false;
  int64_t count = 0;
  core::xmlMailBoxes.E_CountOutBoxRecords(count);
  if (count <= 0) return false;
  EmailsLeftCount = int32_t(std::min<int64_t>(count, INT32_MAX));
  EmailsOutgoingCount =
      int32_t(std::min<int64_t>(int64_t(EmailsSentCount) + EmailsFailedCount + count, INT32_MAX));
  Primed = 0;
  PostSelf(Event_EmailSendManager);
  return true;
}

void EmailSendManager::EndOfBatch() {
  StatusString = "All Processing Complete\r\n";
  E_Log("End of Batch ---", core::ESLOG_TextOnly);
  CloseWindow();
}

bool EmailSendManager::StartNewWorker(int slot) {
  if (IgnoreMe) return false;
  SendSlot& s = DataArray[size_t(slot)];
  s.worker = StartWindowEmailSend(WorkerStart{slot, s.message, link_});
  return s.worker != 0;
}

void EmailSendManager::TakeEvent(int32_t event) {
  if (IgnoreMe) return;
  if (event == Event_EmailSendManager) {
    SendMails();
  } else if (event == Event_EmailSendPOPBeforeSMTPDone) {
    E_Log("POP Before SMTP Done", core::ESLOG_Info);
    AfterPOPBeforeSMTP = 1;
    WaitingForPOPBeforeSMTP = 0;
    PostSelf(Event_EmailSendManager);
  } else if (event == Event_EmailSendPOPAllDone) {
    if (WaitingForPOPBeforeSMTP == 1) {
      std::string server;
      {
        core::GlobalLock g(core::kLockSendManager);
        server = core::GlobalOptions.SendRelayPOPBeforeSMTPServer.Str();
      }
      E_Log("POP Before SMTP Error. We were waiting for the POP Collect, but the server (" +
                server +
                ") did not connect. Please check it is in the Collect Server list (In "
                "Tools-Option) and that it is spelt correctly.",
            core::ESLog_Error);
      StopWorkers();
      CloseWindow();
    }
  } else if (event > Event_EmailSendManager &&
             event <= Event_EmailSendManager + Cache_MaxSendingWorkers) {
    WorkerResult(event - Event_EmailSendManager);
    SendMails();
  } else if (event == rt::EVENT_Timer) {
    TimerCount += kTimerPeriod;
    if (TimerCount > 1000) {
      TimerCount = 0;
      SendMails();
    }
    CalcLastTransfer();
  }
}

void EmailSendManager::WorkerResult(int slot) {
  SendSlot& s = DataArray[size_t(slot)];
  // Only a busy slot has a report owed; a stray event changes nothing.
  if (s.StatusManager != ES_STATUS_Busy) return;
  const WorkerReport r = link_->Take(slot);
  s.StatusWorker = r.StatusWorker;
  s.AbortAllSends = r.AbortAllSends;
  s.SaveChanges = r.SaveChanges;
  if (r.SaveChanges) {
    s.message.ePriority = r.ePriority;
    s.message.eWarning1Sent = r.eWarning1Sent;
    s.message.eWarning2Sent = r.eWarning2Sent;
    s.message.eOnlyResendSS2000 = r.eOnlyResendSS2000;
  }
  const std::string worker = "Worker " + std::to_string(slot);
  std::string status;
  bool remove = false;
  switch (s.StatusWorker) {
    case ES_STATUS_Done:
      status = worker + " Done";
      remove = true;
      ++EmailsSentCount;
      if (Last5 > 0) --Last5;
      break;
    case ES_STATUS_Failed:
      status = worker + " Failed";
      ++EmailsFailedCount;
      break;
    case ES_STATUS_FailedNowDelete:
      status = worker + " FailedNowDelete";
      remove = true;
      ++EmailsFailedCount;
      break;
    default:
      status = "Error - unknown Worker response";
      break;
  }
  if (s.StatusWorker == ES_STATUS_Failed || s.StatusWorker == ES_STATUS_FailedNowDelete) {
    if (Last5 < Cache_MaxSendingWorkers) ++Last5;
    if (Last5 >= Cache_MaxSendingWorkers && s.AbortAllSends) {
      E_Log("Too many sending errors. Will abort all sends now.", core::ESLog_Error);
      AbortAllSends = 1;
    }
  }
  if (remove) {
    if (!r.Removed) core::xmlOutboxEmails.E_Delete(s.message.EmailID);
  } else if (s.SaveChanges) {
    core::xmlOutboxEmails.E_Update(s.message.EmailID, s.message.ePriority,
                                   s.message.eOnlyResendSS2000, uint8_t(s.message.eSystemMessage),
                                   s.message.eWarning1Sent, s.message.eWarning2Sent);
  }
  AddStatus(status);
  s.StatusWorker = 0;
  s.StatusManager = ES_STATUS_Free;
  s.AbortAllSends = 0;
  s.worker = 0;
  --CurrentWorkers;
  --EmailsLeftCount;
}

void EmailSendManager::AddStatus(const std::string& line) {
  StatusString = line + "\r\n" + StatusString;
  if (StatusString.size() > kStatusSize) StatusString.resize(kStatusSize);
}

void EmailSendManager::E_Log(std::string_view text, int32_t kind, std::string_view from,
                             std::string_view to, int32_t email_id, std::string_view server,
                             std::string_view server_ip) {
  AddSMTPClientLog(0, E_CacheLogsShowDetailedLogs, text, kind, from, to, email_id, server,
                   server_ip);
}

void EmailSendManager::_Wait(int number) {
  core::GlobalCriticalSection.Wait(number);
}

void EmailSendManager::_Release(int number) {
  core::GlobalCriticalSection.Release(number);
}

void EmailSendManager::CalcLastTransfer() {
  int32_t latest = 0;
  for (int i = 1; i <= ES_MAX_SENDINGWORKERS; ++i) {
    SendSlot& s = DataArray[size_t(i)];
    if (s.StatusManager != ES_STATUS_Busy) continue;
    s.LastTransfer = link_->LastTransfer(i);
    latest = std::max(latest, s.LastTransfer);
  }
  if (latest <= 0) return;
  LastTransferSink sink;
  {
    rt::MutexGuard g(SinkMutex());
    sink = Sink();
  }
  // Called outside the leaf mutex: the scheduler's clock takes the process lock.
  if (sink) sink(kLastTransferSending, latest);
}

void EmailSendManager::_CheckToSendFeedback() {}

void EmailSendManager::E_LogSave() {
  SaveSMTPClientLogAtRunEnd();
}

void EmailSendManager::Stop() {
  AbortAllSends = 1;
}

void EmailSendManager::PostSelf(int32_t event) const {
  if (const rt::ThreadNo t = Thread; t != 0) rt::Post(t, event);
}

}  // namespace delivery
