#include "delivery/send_log.h"

#include <atomic>
#include <limits>

#include "core/lock.h"
#include "core/notice.h"
#include "core/status_records.h"
#include "core/stores.h"
#include "rt/clock.h"
#include "rt/date.h"

namespace delivery {
namespace {

constexpr int64_t kNeverSaved = std::numeric_limits<int64_t>::min();
std::atomic<int64_t> g_last_save_ms{kNeverSaved};  // when the last save began (MonoMs)

void Save() {
  if (const int rc = core::xmlLogSMTPClient.Save(); rc != 0)
    core::AppTrace("SMTP client log: save failed (" + std::to_string(rc) + ")");
}

}  // namespace

std::string LogAddress(std::string_view address) {
  std::string a(address);
  if (!a.empty() && a.front() == '<') a.erase(0, 1);
  if (!a.empty() && a.back() == '>') a.back() = ' ';
  return a;
}

void AddSMTPClientLog(int32_t thread, int32_t detailed, std::string_view text, int32_t kind,
                      std::string_view from, std::string_view to, int32_t email_id,
                      std::string_view server, std::string_view server_ip) {
  if (kind == core::ESLOG_TextOnly && detailed != 1) return;
  const rt::Stamp now = rt::Now();
  const std::string f = LogAddress(from), t = LogAddress(to);
  core::xmlLogSMTPClient._AddRecord({now.date, now.time, thread, kind, text, kind, f, kind, t, kind,
                                     email_id, kind, server, kind, server_ip, kind});
}

namespace {

// Saves when the store is dirty and no save began in the last `interval_ms`; false when a save
// was due but left (a recent one, or another thread taking this one).
bool SaveWhenDue(int64_t interval_ms) {
  {
    core::GlobalLock g;
    if (core::xmlLogSMTPClient.DIRTYBIT == 0) return true;
  }
  const int64_t now = rt::GetClock().MonoMs();
  int64_t last = g_last_save_ms;
  if (last != kNeverSaved && now - last < interval_ms) return false;
  // One thread saves; the others, finding the time taken, go on.
  if (!g_last_save_ms.compare_exchange_strong(last, now)) return false;
  Save();
  return true;
}

}  // namespace

void SaveSMTPClientLogWhenDue() {
  SaveWhenDue(kLogSaveIntervalMs);
}

void SaveSMTPClientLogAtRunEnd() {
  if (!SaveWhenDue(kRunEndSaveIntervalMs)) core::AskClientLogSave();
}

}  // namespace delivery
