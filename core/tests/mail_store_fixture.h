// A data folder of its own for a mail-store test: the stores and the two tables bound to it, the
// mailboxes " outbox", "alpha" and "beta", and helpers to look at folders and the Emails table.
#pragma once

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/config_records.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/mail_store_files.h"
#include "core/notice.h"
#include "core/options.h"
#include "core/outbox.h"
#include "core/status_texts.h"
#include "core/table_files.h"
#include "rt/durable.h"
#include "rt/trace.h"
#include "store_fixture.h"

namespace core_test {

struct EmailRow {
  std::string mailbox;
  int32_t id;
  int64_t size;
  std::string file;
  std::string uidl;
  int32_t priority;
  bool operator==(const EmailRow&) const = default;
};

inline std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

class MailStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    core::CloseThreadFileManagers();
    core::SetTableFileNames();
    core::InitMailStore();
    core::xmlOutboxEmails.Reset();
    core::GlobalMailStore().SetHook(nullptr);
    core::GlobalForceAllToSend = 0;
    core::GlobalSendManagerWindows = 0;
    // The logs start empty in each test, whatever ran before it in the same process.
    core::GlobalPOPServerLog.clear();
    core::GlobalPOPClientLog.clear();
    core::GlobalLogData.clear();
    AddMailBox(core::ES_SYSTEM_OUTBOX);
    AddMailBox("alpha");
    AddMailBox("beta");
    // A capture runs under the trace's own lock: it takes no lock of the program's.
    trace_id_ = rt::AddTraceCapture([this](std::string_view line) {
      std::lock_guard<std::mutex> g(trace_m_);
      trace_.emplace_back(line);
    });
  }
  void TearDown() override {
    rt::RemoveTraceCapture(trace_id_);
    core::GlobalMailStore().SetHook(nullptr);
    rt::SetDurableHook(nullptr);
    core::CloseThreadFileManagers();
    StoreTest::TearDown();
  }

  static void AddMailBox(const std::string& name) {
    core::GlobalLock g;
    core::qMailBoxes.rec = core::MailBoxRecord{};
    core::qMailBoxes.rec.MAILBOXNAME = name;
    core::qMailBoxes.Add();
  }
  static core::MailBoxRecord Row(const std::string& name) {
    core::GlobalLock g;
    for (const core::MailBoxRecord& r : core::qMailBoxes.Rows())
      if (r.MAILBOXNAME == name) return r;
    return {};
  }
  static void SetMaxEmailId(const std::string& name, int32_t value) {
    core::GlobalLock g;
    for (core::MailBoxRecord& r : core::qMailBoxes.Rows())
      if (r.MAILBOXNAME == name) r.MAXEMAILID = value;
  }

  std::string Folder(const std::string& mailbox) const { return core::MailBoxFolder(mailbox); }

  // Stores text with an envelope for `mailbox`; returns where it went (file empty on failure).
  core::StoredMessage Store(const std::string& mailbox, const std::string& text,
                            const std::string& first = "MAIL FROM: <a@b.c>\r\nDATA\r\n",
                            int32_t* result = nullptr) {
    core::StoredMessage out;
    const int32_t r = core::GlobalMailStore().SaveMessage(mailbox, text, 0, 0, first,
                                                          core::TRQ_ACTION_SMTPServer, &out);
    if (result) *result = r;
    return out;
  }

  // Every Emails row of a mailbox in id order ("" = all rows in file order).
  static std::vector<EmailRow> Rows(const std::string& mailbox = "") {
    core::GlobalLock g;
    std::vector<EmailRow> out;
    core::EmailsTable* t = core::ThreadEmails();
    if (!t) core::OpenThreadFileManagers();
    t = core::ThreadEmails();
    if (!t) return out;
    t->Set(0);
    while (t->Next() == 0) {
      if (!mailbox.empty() && !(t->rec.MAILBOXNAME == mailbox)) continue;
      out.push_back(EmailRow{t->rec.MAILBOXNAME.Str(), t->rec.EMAILID, t->rec.SIZE,
                             t->rec.FILENAME.Str(), std::string(t->rec.UIDL.Raw()),
                             t->rec.PRIORITY});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const EmailRow& a, const EmailRow& b) { return a.id < b.id; });
    return out;
  }

  // file name -> the row's wire size, for every row of `mailbox`.
  static std::map<std::string, int64_t> WireSizes(const std::string& mailbox) {
    core::GlobalLock g;
    std::map<std::string, int64_t> out;
    core::EmailsTable* t = core::ThreadEmails();
    if (!t) return out;
    t->Set(0);
    while (t->Next() == 0)
      if (t->rec.MAILBOXNAME == mailbox)
        out[std::string(core::mail_files::BaseName(t->rec.FILENAME.Str()))] = t->rec.WIRESIZE;
    return out;
  }

  bool TraceHas(std::string_view text) {
    std::lock_guard<std::mutex> g(trace_m_);
    return std::any_of(trace_.begin(), trace_.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

  std::mutex trace_m_;
  std::vector<std::string> trace_;
  int trace_id_ = 0;
};

}  // namespace core_test
