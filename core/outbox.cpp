#include "core/outbox.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "core/brand.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/mail_store_files.h"
#include "core/mail_store_rows.h"
#include "core/notice.h"
#include "core/options.h"
#include "rt/date.h"
#include "rt/durable.h"
#include "rt/safe_path.h"

namespace core {

rt::Queue<OutboxEmailRecord> qOutboxEmails;
std::atomic<int32_t> GlobalForceAllToSend{0};
std::atomic<int32_t> GlobalSendManagerWindows{0};
QuireXMLOutbox& xmlOutboxEmails = *new QuireXMLOutbox;  // never destroyed, never saved

const rt::RecordLayout& OutboxEmailRecord::Layout() {
  using R = OutboxEmailRecord;
  static const rt::RecordLayout l(
      "OutboxEmails", sizeof(R),
      {RT_FIELD(R, EMAILID), RT_FIELD(R, EPRIORITY), RT_FIELD(R, SIZE), RT_FIELD(R, DATE),
       RT_FIELD(R, TIME), RT_FIELD(R, FILENAME), RT_FIELD(R, EONLYRESENDSS2000),
       RT_FIELD(R, SENDFLAG), RT_FIELD(R, ESYSTEMMESSAGE), RT_FIELD(R, UIDL), RT_FIELD(R, DELME),
       RT_FIELD(R, EWARNING1SENT), RT_FIELD(R, EWARNING2SENT)});
  return l;
}

void InitOutboxStore() {
  GlobalLock g;
  xmlOutboxEmails.Init(qOutboxEmails, DataFile("EmailsListOutBox.xml"));
  xmlOutboxEmails.DIRTYBIT = 0;
}

namespace {

OutboxEmailRecord* FindRow(int32_t id) {
  for (OutboxEmailRecord& r : qOutboxEmails.Rows())
    if (r.EMAILID == id) return &r;
  return nullptr;
}

// The retry state of a kept message lives beside its file ("File0000001.retry" for
// "File0000001.eml"), so that a restart neither repeats a warning nor resets the back-off.
std::string RetryFile(std::string_view message_file) {
  std::string f(message_file);
  if (f.size() >= 4 && f.compare(f.size() - 4, 4, ".eml") == 0) f.resize(f.size() - 4);
  return f + ".retry";
}

struct RetryState {
  int32_t priority = 0, warning1 = 0, warning2 = 0, system_message = 0;
  int64_t resend = 0;
};

bool ReadRetryState(const std::string& message_file, RetryState& s) {
  std::string text;
  rt::ReadFileNoLinks(RetryFile(message_file), text, 4096);
  std::istringstream in(text);
  RetryState r;
  if (!(in >> r.priority >> r.resend >> r.warning1 >> r.warning2 >> r.system_message)) return false;
  if (r.priority < 0 || r.priority > 1000000 || r.resend < 0) return false;
  s = r;
  return true;
}

void WriteRetryState(const std::string& message_file, const RetryState& s) {
  char line[128];
  std::snprintf(line, sizeof line, "%d %lld %d %d %d\n", int(s.priority),
                static_cast<long long>(s.resend), int(s.warning1), int(s.warning2),
                int(s.system_message));
  const std::string target = RetryFile(message_file);
  rt::DurableFile f;
  int err = f.Open(target);
  if (err == 0) err = f.Write(line);
  if (err == 0) err = f.Commit();
  if (err != 0)
    AppTrace("Warning. The retry state could not be saved: " + std::string(std::strerror(err)) +
             " (" + target + ")");
}

// Removes the retry files whose message is gone.
void RemoveOrphanRetryFiles(const std::string& folder) {
  const int fd = rt::OpenFolderNoLinks(folder);
  DIR* d = fd < 0 ? nullptr : ::fdopendir(fd);
  if (!d) {
    if (fd >= 0) ::close(fd);
    return;
  }
  std::vector<std::string> orphans;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n.size() <= 6 || n.substr(n.size() - 6) != ".retry") continue;
    const std::string base = folder + "/" + std::string(n.substr(0, n.size() - 6));
    struct stat st {};
    if (rt::StatAtNoLinks(::dirfd(d), std::string(n.substr(0, n.size() - 6)) + ".eml", st) != 0)
      orphans.push_back(folder + "/" + std::string(n));
  }
  ::closedir(d);
  for (const std::string& f : orphans) rt::UnlinkNoLinks(f);
}

}  // namespace

int32_t QuireXMLOutbox::E_PrimeDataForSending(int32_t& skip) {
  GlobalLock g;
  const int64_t now = GlobalEmailCommon().CalcSecondsSince2000(rt::Today(), rt::ClockTime());
  const bool force = GlobalForceAllToSend != 0;
  const bool waits =
      GlobalOptions.SendType == kSendDirect || GlobalOptions.ConnectionType == kConnectionPermanent;
  skip = 0;
  bool found = false;
  for (OutboxEmailRecord& r : qOutboxEmails.Rows()) {
    if (r.SENDFLAG == 1 && r.EPRIORITY > 0 && (force || r.EPRIORITY < 4)) {
      // already marked: stays so
    } else if (waits && !force && r.EPRIORITY >= 4 && r.EONLYRESENDSS2000 > 0 &&
               r.EONLYRESENDSS2000 > now) {
      ++skip;  // its retry time has not come
    } else {
      r.SENDFLAG = 1;
      if (force && r.EPRIORITY >= 4) r.EPRIORITY = 3;
      if (r.EPRIORITY <= 0) r.EPRIORITY = 2;
    }
    if (r.SENDFLAG == 1) found = true;
  }
  GlobalForceAllToSend = 0;
  return found ? 0 : -1;
}

int32_t QuireXMLOutbox::E_GetNextEmailToSend(int32_t& id, std::string& file, int32_t& priority,
                                             int32_t& warning1, int32_t& warning2, int64_t& resend,
                                             int32_t& date, int32_t& time,
                                             int32_t& system_message) {
  GlobalLock g;
  for (OutboxEmailRecord& r : qOutboxEmails.Rows()) {
    if (r.SENDFLAG != 1) continue;
    r.SENDFLAG = 0;
    id = r.EMAILID;
    file = r.FILENAME.Str();
    priority = r.EPRIORITY;
    warning1 = r.EWARNING1SENT;
    warning2 = r.EWARNING2SENT;
    resend = r.EONLYRESENDSS2000;
    date = r.DATE;
    time = r.TIME;
    system_message = r.ESYSTEMMESSAGE;
    return 0;
  }
  return -1;
}

void QuireXMLOutbox::E_Delete(int32_t id) {
  std::string file;
  {
    GlobalLock g;
    if (!qOutboxEmails.Find([&](const OutboxEmailRecord& r) { return r.EMAILID == id; })) {
      AppTrace("Error. Could not locate EmailID in OutBoxEmails queue in function Delete()");
      return;
    }
    // The row goes first: no row may name a file that is gone.
    const OutboxEmailRecord row = qOutboxEmails.rec;
    file = row.FILENAME.Str();
    if (MailBoxRecord* box = mail_rows::FindMailBoxRow(ES_SYSTEM_OUTBOX)) {
      const int64_t bytes = box->TOTALBYTES - row.SIZE;
      mail_rows::SetCounters(*box, box->MESSAGECOUNT > 0 ? box->MESSAGECOUNT - 1 : 0,
                             bytes > 0 ? bytes : 0);
    }
    qOutboxEmails.Delete();
  }
  AppTrace("E_Delete: deleting outbox email " + std::to_string(id) + ", file " + file);
  // A delivered message must not be sent again after a restart: the deletion is synced, or the
  // file is owed to ToDel and left out of every rebuild. Both run outside the process lock.
  rt::UnlinkNoLinks(RetryFile(file));
  if (GlobalMailStore().DeleteMessageFile(file)) rt::SyncFolder(rt::FolderOf(file));
  AppTrace("E_Delete: outbox email " + std::to_string(id) + " deleted, file " + file);
}

void QuireXMLOutbox::E_Update(int32_t id, int32_t priority, int64_t resend, uint8_t system_message,
                              int32_t warning1, int32_t warning2) {
  std::string file;
  {
    GlobalLock g;
    OutboxEmailRecord* r = FindRow(id);
    if (!r) {
      AppTrace("Error. Could not locate EmailID in OutBoxEmails queue in function Update()");
      return;
    }
    r->EPRIORITY = priority;
    r->EONLYRESENDSS2000 = resend;
    r->ESYSTEMMESSAGE = system_message;
    r->EWARNING1SENT = warning1;
    r->EWARNING2SENT = warning2;
    file = r->FILENAME.Str();
  }
  // Written outside the lock; only the send manager's thread updates a row.
  WriteRetryState(file, RetryState{priority, warning1, warning2, system_message, resend});
}

int32_t QuireXMLOutbox::E_Add(std::string_view file, int64_t size, uint8_t system_message,
                              uint8_t send_flag) {
  GlobalLock g;
  const mail_files::FileInfo info = mail_files::Describe(std::string(file));
  OutboxEmailRecord r;
  r.EMAILID = ++id_counter_;
  ++id_counter_;
  r.EPRIORITY = 2;
  r.SIZE = size;
  r.DATE = info.date;
  r.TIME = info.time;
  r.FILENAME = file;
  r.SENDFLAG = send_flag;
  r.ESYSTEMMESSAGE = system_message;
  r.UIDL = info.uidl;
  qOutboxEmails.rec = r;
  qOutboxEmails.Add();
  return r.EMAILID;
}

void QuireXMLOutbox::E_LoadFromDisk() {
  LoadFromDisk([](const std::string& path) { return GlobalMailStore().InToDel(path); });
}

void QuireXMLOutbox::LoadFromDisk(const std::function<bool(const std::string&)>& skip) {
  GlobalLock g;
  if (GlobalSendManagerWindows != 0) {
    // Its workers hold ids of the present list; the next rebuild at an idle moment does it.
    AppTrace("The outbox is not rebuilt while a send run is active");
    return;
  }
  qOutboxEmails.Free();
  if (id_counter_ == 0) id_counter_ = 1;
  MailBoxRecord* box = mail_rows::FindMailBoxRow(ES_SYSTEM_OUTBOX);
  if (!box) {
    Notice("OutBox not found in qMailBoxes - Critical Error");
    return;
  }
  const std::string folder = MailBoxFolder(ES_SYSTEM_OUTBOX);
  int64_t count = 0, bytes = 0;
  for (const mail_files::Entry& e : mail_files::ListMessages(folder, skip)) {
    OutboxEmailRecord r;
    r.EMAILID = id_counter_++;
    r.FILENAME = folder + "/" + e.name;
    r.SIZE = e.info.size;
    r.DATE = e.info.date;
    r.TIME = e.info.time;
    r.UIDL = mail_files::RebuildUidl(e.info.uidl);
    if (RetryState st; ReadRetryState(r.FILENAME.Str(), st)) {
      r.EPRIORITY = st.priority;
      r.EONLYRESENDSS2000 = st.resend;
      r.EWARNING1SENT = st.warning1;
      r.EWARNING2SENT = st.warning2;
      r.ESYSTEMMESSAGE = st.system_message;
    }
    qOutboxEmails.rec = r;
    qOutboxEmails.Add();
    ++count;
    bytes += e.info.size;
  }
  mail_rows::SetCounters(*box, count, bytes);
  box->MAXEMAILID = int32_t(count);
  RemoveOrphanRetryFiles(folder);
}

int32_t QuireXMLOutbox::E_CountRecords() {
  GlobalLock g;
  return int32_t(qOutboxEmails.Records());
}

void QuireXMLOutbox::Reset() {
  GlobalLock g;
  qOutboxEmails.Free();
  id_counter_ = 0;
}

}  // namespace core
