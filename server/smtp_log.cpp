#include "server/smtp_log.h"

#include <mutex>

#include "server/server_log.h"

namespace server {
namespace {

std::mutex& CaptureMutex() {
  static std::mutex m;
  return m;
}
SMTPLogCapture& Capture() {
  static SMTPLogCapture c;
  return c;
}

void Tell(const SMTPLogRow& row) {
  std::lock_guard<std::mutex> g(CaptureMutex());
  if (Capture()) Capture()(row);
}

}  // namespace

void SMTPLog(std::string_view text, int32_t kind, std::string_view ip, std::string_view from,
             std::string_view to, int32_t sockid) {
  SMTPLogRow row{std::string(text), kind,  std::string(ip), std::string(from),
                 std::string(to),   sockid};
  AddSMTPServerLog(text, kind, ip, from, to, sockid);
  Tell(row);
}

void POPAddressLog(std::string_view text) {
  SMTPLogRow row;
  row.text = std::string(text);
  AddPOPServerLogLine(text);
  Tell(row);
}

SMTPLogCapture SetSMTPLogCapture(SMTPLogCapture capture) {
  std::lock_guard<std::mutex> g(CaptureMutex());
  SMTPLogCapture old = std::move(Capture());
  Capture() = std::move(capture);
  return old;
}

}  // namespace server
