// The common helper object: how the servers and the delivery engine reach the application's
// global procedures, and the flags they share.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/find_types.h"
#include "core/lock.h"
#include "rt/record.h"
#include "rt/resumed_find.h"

namespace core {

// Dial-up states reported to ManageDialUp.
enum : int32_t {
  ES_DUN_SENDING_BUSY = 3,
  ES_DUN_SENDING_DONE = 4,
  ES_DUN_COLLECT_BUSY = 5,
  ES_DUN_COLLECT_DONE = 6,
};

// Events of the main window that this object posts.
enum : int32_t {
  ES_Event_DUN_CheckHangUp_Sending = 5166,
  ES_Event_DUN_CheckHangUp_Collecting = 5167,
};

// Which status line SetStatus changes.
enum : uint8_t { ES_SendStatus = 1 };

// Day number of 1 January 2000.
constexpr int32_t kDay2000 = 72687;

// The stored-message procedures that EmailCommon forwards to; the mail store installs them.
struct MailProcedures {
  std::function<int32_t(std::string_view mailbox, std::string_view text, uint8_t system_message,
                        uint8_t send_flag, std::string_view first_data, uint8_t action)>
      save_message;
  std::function<void(std::string_view alias, int32_t dont_use_postmaster, int32_t only_local,
                     rt::Queue<FindQueueType>& result, int32_t& reject, int32_t& type,
                     int32_t& done, int32_t depth, rt::Queue<AutoResponseQueueType>& responses)>
      find_mailboxes;
};

class EmailCommon {
 public:
  // Read by many threads; written as the comments say.
  std::atomic<int32_t> E_DUNSendCanClose{0};         // sending finished: the line may hang up
  std::atomic<int32_t> E_DUNCollectCanClose{0};      // the same for collecting
  std::atomic<int32_t> E_DUNThread{0};               // thread that gets the hang-up checks
  std::atomic<int32_t> E_MainThread{0};              // thread of the main window; 0 before it
  std::atomic<int32_t> E_MainDisplayStatusEvent{0};  // posted when the status line changes
  std::atomic<int32_t> E_GracefulClose{0};
  std::atomic<int32_t> E_GracefulCloseSending{0};
  std::atomic<int32_t> E_GracefulCloseCollecting{0};
  std::atomic<int32_t> E_NeedToReReadXML{0};
  std::atomic<int32_t> E_NeedToReReadEML{0};
  std::atomic<int32_t> E_NeedConnectionsIdle{0};

  virtual ~EmailCommon() = default;

  // Kilobytes of a byte count (::core::BytesToKB). No lock.
  virtual int64_t BytesToKB(int64_t bytes);
  // Seconds since 1 January 2000 (0 before it). After 31 December 2099 a notice is raised once
  // for this object; the value is still computed. No lock.
  virtual int64_t CalcSecondsSince2000(int32_t date, int32_t time);
  // Recipient resolution of `alias` (trailing blanks removed) at depth 0.
  virtual void FindMailBoxesQueue(std::string_view alias, int32_t dont_use_postmaster,
                                  int32_t only_local, rt::Queue<FindQueueType>& result,
                                  int32_t& reject, int32_t& type, int32_t& done,
                                  rt::Queue<AutoResponseQueueType>& responses);
  // Stores a message (0 stored or refused by the save hook, 1 not stored).
  virtual int32_t SaveMessage(std::string_view mailbox, std::string_view text,
                              uint8_t system_message, uint8_t send_flag,
                              std::string_view first_data, uint8_t action);
  virtual void ManageDialUp(int32_t status, int32_t done = -1, int32_t failed = -1,
                            int32_t skipped = -1);
  virtual void _Wait(int number = kLockEmailCommon);
  virtual void _Release(int number = kLockEmailCommon);
  // Sets the status line; the main window is told unless it has been told already and has not
  // yet shown the line (StatusShown): one redraw shows every change made before it.
  virtual void SetStatus(uint8_t which, std::string_view text);
  // Called by the main window before it reads the status line to show it.
  void StatusShown() { status_posted_ = false; }
  // 1-based start of the message after the envelope of a stored message file.
  virtual int64_t GetStartOfEmail(std::string_view text);
  virtual void SetReReadXML(int32_t value);
  virtual void SetReReadEML(int32_t value);

  // Installs the mail store's procedures (empty members leave the old ones).
  void SetMailProcedures(MailProcedures procs);

 private:
  MailProcedures procs_;
  std::atomic<bool> late_date_told_{false};
  std::atomic<bool> status_posted_{false};  // a status event waits for the main window
};

EmailCommon& GlobalEmailCommon();

// (bytes + 512) / 1024 with the fraction dropped, and 1 for a positive count that would give 0.
int64_t BytesToKB(int64_t bytes);

// 1-based position where the message starts after the envelope ("MAIL"/"RCPT" lines ended by
// CR LF, then "DATA" CR LF): 0 for an empty text, 1 when there is no complete envelope.
int64_t GetStartOfEmail(std::string_view text);
// The same for a text that grows at its end between calls: each call goes on where the last
// one stopped, so that every byte is looked at once however long the envelope's lines are.
struct EnvelopeScan {
  size_t line = 0;           // the start of the line not yet finished
  rt::ResumedFind line_end;  // the search for its CR LF
};
int64_t GetStartOfEmail(std::string_view text, EnvelopeScan& at);

}  // namespace core
