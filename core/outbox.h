// The outbox list: one row per message waiting in "<data>/OutBox/", the delivery engine's work
// queue. It lives in memory only and is rebuilt from the folder by every LoadMailStore; its store
// object is bound to "EmailsListOutBox.xml" but never saved. Every method holds the process
// lock (the store's lock and GlobalCriticalSection are that one lock).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/table_records.h"
#include "rt/record.h"
#include "xmlstore/quire_xml.h"

namespace core {

struct OutboxEmailRecord {
  int32_t EMAILID = 0;    // unique while the program runs
  int32_t EPRIORITY = 0;  // 0 rebuilt, 2 new, 3 forced, 4 and above a retry
  int64_t SIZE = 0;       // file size in bytes
  int32_t DATE = 0;       // file date (day number)
  int32_t TIME = 0;       // file time (hundredths since midnight + 1)
  rt::CText<kPathSize> FILENAME;
  int64_t EONLYRESENDSS2000 = 0;  // not before this (seconds since 2000); 0 = any time
  int32_t SENDFLAG = 0;           // 1: due in the current send run, not yet taken
  int32_t ESYSTEMMESSAGE = 0;     // 1: a report, warning or notice of the server itself
  rt::Text<20> UIDL;
  int32_t DELME = 0;
  int32_t EWARNING1SENT = 0;
  int32_t EWARNING2SENT = 0;
  static const rt::RecordLayout& Layout();
};

extern rt::Queue<OutboxEmailRecord> qOutboxEmails;

// Set by the main window's command that sends everything in the next run; cleared by priming.
extern std::atomic<int32_t> GlobalForceAllToSend;
// Open send-manager windows; the outbox is not rebuilt while one is open (its workers hold ids).
extern std::atomic<int32_t> GlobalSendManagerWindows;

class QuireXMLOutbox : public xmlstore::QuireXML {
 public:
  // Marks the rows due in this run; skip := rows whose retry time has not come. 0 when a row
  // is marked, -1 when none is.
  virtual int32_t E_PrimeDataForSending(int32_t& skip);
  // Takes the first marked row (its mark is cleared): 0, or -1 when none is marked.
  virtual int32_t E_GetNextEmailToSend(int32_t& id, std::string& file, int32_t& priority,
                                       int32_t& warning1, int32_t& warning2, int64_t& resend,
                                       int32_t& date, int32_t& time, int32_t& system_message);
  // Deletes a row and its file (ToDel when the file cannot be deleted); the outbox counters
  // never go below 0. An unknown id changes nothing.
  virtual void E_Delete(int32_t id);
  virtual void E_Update(int32_t id, int32_t priority, int64_t resend, uint8_t system_message,
                        int32_t warning1, int32_t warning2);
  // A new row for a stored outbox file (priority 2); returns its id.
  virtual int32_t E_Add(std::string_view file, int64_t size, uint8_t system_message,
                        uint8_t send_flag);
  // Rebuilds the list from the folder, leaving out files still owed to ToDel.
  virtual void E_LoadFromDisk();
  virtual int32_t E_CountRecords();

  // E_LoadFromDisk with the files to leave out given by the caller.
  void LoadFromDisk(const std::function<bool(const std::string&)>& skip);
  int32_t IdCounter() const { return id_counter_; }
  // Back to the state of a new process (tests).
  void Reset();

 private:
  int32_t id_counter_ = 0;  // 1 after the first rebuild; only grows
};

extern QuireXMLOutbox& xmlOutboxEmails;

// Binds xmlOutboxEmails to qOutboxEmails and "EmailsListOutBox.xml" (never saved).
void InitOutboxStore();

}  // namespace core
