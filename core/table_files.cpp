#include "core/table_files.h"

#include <atomic>
#include <memory>

#include "core/brand.h"
#include "core/lock.h"
#include "core/notice.h"
#include "rt/thread.h"
#include "upgrade/upgrade_file.h"

namespace core {
namespace {

std::string& EmailsName() {
  static std::string* s = new std::string;
  return *s;
}

std::string& ToDelName() {
  static std::string* s = new std::string;
  return *s;
}

std::atomic<bool> g_run_application_called{false};
std::atomic<const std::atomic<uint8_t>*> g_upgrading{nullptr};
std::atomic<bool> g_running_as_service{false};

// The thread's tables; released with the thread if nothing closed them before.
thread_local std::unique_ptr<EmailsTable> t_emails;
thread_local std::unique_ptr<ToDelTable> t_todel;
// The thread's tables are owed but not opened yet: they open at their first use, so a thread
// that never touches them (a delivery worker) does not pay for opening them.
thread_local bool t_open_on_use = false;

void OpenOnUse() {
  if (!t_open_on_use) return;
  t_open_on_use = false;
  OpenThreadFileManagers();
}

// Opens a table, creating the file when missing. `rebuildable`: the table is made anew from
// the message folders at every start, so a file of another layout is replaced by a new one.
// A file registered with the upgrade library under `prefix` (ToDel) is converted when it was
// written with an older layout.
template <class T>
std::unique_ptr<T> OpenTable(std::vector<rt::KeyDef> keys, const std::string& label,
                             const std::string& name, bool durable, bool rebuildable,
                             std::string_view prefix = "") {
  const rt::TableDef def{&decltype(T::rec)::Layout(), keys, label};
  auto table = std::make_unique<T>(std::move(keys), label);
  table->SetName(name);
  rt::TableOptions options;
  options.durable = durable;
  int rc = prefix.empty() ? table->Open(options)
                          : upgrade::OpenUpgraded(*table, def, options, prefix);
  if (rebuildable &&
      (rc == rt::TABLE_InvalidRecordDeclaration || rc == rt::TABLE_InvalidDataFile)) {
    Notice("Table file " + name + " was made with another layout; it is made anew");
    rt::Table::Remove(name);
    rc = table->Open(options);
  }
  if (rc == rt::TABLE_KeysMustBeRebuilt) rc = table->BuildKeys();
  if (rc != rt::TABLE_NoError) {
    Notice("Could not open " + name + ": " + table->ErrorText() + " (" + std::to_string(rc) + ") " +
           table->DriverErrorText() +
           (TableBeingConverted() ? " (a table file was being converted meanwhile)" : ""));
    return nullptr;
  }
  return table;
}

int FieldNo(const rt::RecordLayout& l, const char* name) {
  return l.Find(name);
}

}  // namespace

std::vector<rt::KeyDef> EmailsKeys() {
  const rt::RecordLayout& l = EmailsRecord::Layout();
  const int box = FieldNo(l, "MAILBOXNAME");
  // Mailbox names compare without regard to case; file names exactly, as the file system
  // compares them.
  return {
      {kEmailsKeyMailBoxSendFlagPrioritySize,
       {box, -FieldNo(l, "SENDFLAG"), FieldNo(l, "PRIORITY"), FieldNo(l, "SIZE")},
       rt::KEY_Dup | rt::KEY_NoCase},
      {kEmailsKeyFileName, {FieldNo(l, "FILENAME")}, rt::KEY_Dup | rt::KEY_Opt},
      {kEmailsKeyMailBox, {box}, rt::KEY_Dup | rt::KEY_Opt | rt::KEY_NoCase},
      {kEmailsKeyMailBoxEmailID,
       {box, FieldNo(l, "EMAILID")},
       rt::KEY_Dup | rt::KEY_Opt | rt::KEY_NoCase},
  };
}

std::vector<rt::KeyDef> ToDelKeys() {
  return {
      {kToDelKeyFileName, {FieldNo(ToDelRecord::Layout(), "FILENAME")}, rt::KEY_Dup | rt::KEY_Opt}};
}

void KeepUpgradingFlag(const std::atomic<uint8_t>* flag) {
  g_upgrading = flag;
}

bool TableBeingConverted() {
  const std::atomic<uint8_t>* f = g_upgrading.load();
  return f && f->load() != 0;
}

void SetTableFileNames() {
  GlobalLock g;
  EmailsName() = DataFile("Emails.tps");
  ToDelName() = DataFile("ToDel.tps");
}

std::string EmailsFullName() {
  GlobalLock g;
  return EmailsName();
}

std::string ToDelFullName() {
  GlobalLock g;
  return ToDelName();
}

void OpenThreadFileManagers() {
  CloseThreadFileManagers();
  t_emails = OpenTable<EmailsTable>(EmailsKeys(), "Emails", EmailsFullName(), false, true);
  t_todel = OpenTable<ToDelTable>(ToDelKeys(), "ToDel", ToDelFullName(), true, false, "TOD");
}

void CloseThreadFileManagers() {
  t_open_on_use = false;
  t_emails.reset();
  t_todel.reset();
}

EmailsTable* ThreadEmails() {
  OpenOnUse();
  return t_emails.get();
}
ToDelTable* ThreadToDel() {
  OpenOnUse();
  return t_todel.get();
}

void SetRunApplicationCalled(bool called) {
  g_run_application_called = called;
}
void SetRunningAsService(bool service) {
  g_running_as_service = service;
}

void ThreadStartFiles() {
  if (rt::Current() != 1 && g_run_application_called) t_open_on_use = true;
}

void ThreadEndFiles() {
  if (g_running_as_service && rt::Current() == 1) return;
  if (g_run_application_called) CloseThreadFileManagers();
}

}  // namespace core
