#include "server/server_log.h"

#include <mutex>
#include <string>

#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store_log.h"
#include "core/status_texts.h"
#include "core/stores.h"
#include "rt/date.h"
#include "rt/mutex.h"

namespace server {
namespace {

rt::Mutex& ObserverMutex() {
  static rt::Mutex* m = new rt::Mutex(rt::LockRank::kLeaf, "the server logs' observers");
  return *m;
}

std::function<void(LogText)>& Observer() {
  static auto* f = new std::function<void(LogText)>;
  return *f;
}

rt::Mutex& CaptureMutex() {
  static rt::Mutex m{rt::LockRank::kLeaf, "the SMTP log capture"};
  return m;
}
SMTPLogCapture& Capture() {
  static SMTPLogCapture c;
  return c;
}

void Redisplay(LogText which) {
  std::function<void(LogText)> f;
  {
    rt::MutexGuard g(ObserverMutex());
    f = Observer();
  }
  if (f) f(which);
}

}  // namespace

std::string LogSafe(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return s;
}

void AddSMTPServerLog(std::string_view text, int32_t kind, std::string_view ip,
                      std::string_view from, std::string_view to, int32_t sockid) {
  const rt::Stamp now = rt::Now();
  core::xmlLogSMTPServer._AddRecord(
      {now.date, now.time, text, kind, ip, kind, from, kind, to, kind, sockid, kind});
}

namespace {

void AddTimedLine(std::string& log, LogText which, std::string_view text) {
  {
    core::GlobalLock g;
    core::PrependTimedLine(log, text);
  }
  Redisplay(which);
}

}  // namespace

void AddPOPServerLogLine(std::string_view text) {
  AddTimedLine(core::GlobalPOPServerLog, LogText::POPServer, text);
}

void AddPOPClientLogLine(std::string_view text) {
  AddTimedLine(core::GlobalPOPClientLog, LogText::POPClient, text);
}

void AddDUNLogLine(std::string_view text) {
  AddTimedLine(core::GlobalDUNLog, LogText::DUN, text);
}

void AddSummaryLine(std::string_view text) {
  {
    core::GlobalLock g;
    core::PrependLogText(core::GlobalLogData, text);
  }
  Redisplay(LogText::Summary);
}

void SetLogTextObserver(std::function<void(LogText)> observer) {
  rt::MutexGuard g(ObserverMutex());
  Observer() = std::move(observer);
}

void TellSMTPLogCapture(const SMTPLogRow& row) {
  rt::MutexGuard g(CaptureMutex());
  if (Capture()) Capture()(row);
}

SMTPLogCapture SetSMTPLogCapture(SMTPLogCapture capture) {
  rt::MutexGuard g(CaptureMutex());
  SMTPLogCapture old = std::move(Capture());
  Capture() = std::move(capture);
  return old;
}

}  // namespace server
