#include "ui/check_server.h"

#include <algorithm>
#include <cstdio>

#include "core/globals.h"
#include "core/lock.h"
#include "core/options.h"
#include "help/help.h"
#include "ui/ui.h"

namespace ui {
namespace {

using K = rt::ControlKind;

constexpr const char* kCrLf = "\r\n";

// What the button "Check Results" explains, in a tip beside the window (unless the tip file
// holds another text for it) and as the button's hover text.
constexpr const char* kReadingTip =
    "How to read the results: \"Connection Opened Successfully\" means that something listens on "
    "that port. A mail server then greets: its first line follows \"Data Received:\" and begins "
    "with 220 (SMTP) or +OK (POP3). An \"Error:\" line means that the connection could not be "
    "made: a wrong server name, nothing listening on the port, or a firewall in the way.";

// Length of the UTF-8 sequence at `s[i]` (2 to 4), or 0 when none begins there. Overlong forms,
// surrogates and values above U+10FFFF are no sequence.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  size_t n = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size() || at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k)
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  return n;
}

}  // namespace

std::string CheckServerShown(std::string_view data, size_t limit) {
  std::string out;
  out.reserve(std::min(data.size(), limit));
  for (size_t i = 0; i < data.size();) {
    const unsigned char b = static_cast<unsigned char>(data[i]);
    size_t n = 1;
    std::string_view piece = data.substr(i, 1);
    char hex[5];
    if ((b >= 0x20 && b < 0x7F) || b == '\t' || b == '\r' || b == '\n') {
      // as it is
    } else if (const size_t u = b >= 0x80 ? Utf8Length(data, i) : 0) {
      n = u;
      piece = data.substr(i, n);
    } else {
      std::snprintf(hex, sizeof hex, "\\x%02X", b);
      piece = hex;
    }
    if (out.size() + piece.size() > limit) break;
    out.append(piece);
    i += n;
  }
  return out;
}

void AppendBounded(std::string& text, std::string_view add, size_t max) {
  text.append(add);
  if (text.size() <= max) return;
  size_t cut = text.size() - max;
  // Begin at the start of a line, unless that would give up more than half of what is kept
  // (a line that long is cut instead).
  if (text[cut - 1] != '\n') {
    const size_t nl = text.find('\n', cut);
    if (nl != std::string::npos && nl + 1 - cut <= max / 2) cut = nl + 1;
  }
  text.erase(0, cut);
}

void CheckServerConnection::Process() {
  switch (PACKET.PACKETTYPE) {
    case net::NET_SimpleOpenDone:
      window_.Append(std::string("Connection Opened Successfully") + kCrLf);
      break;
    case net::NET_SimpleDataPacket:
      if (PACKET.BINDATALEN > 0) {
        const size_t n = size_t(std::min<int32_t>(PACKET.BINDATALEN, net::Net_MaxBinData));
        window_.Append(
            "Data Received: " + CheckServerShown({PACKET.BINDATA, n}, size_t(net::Net_MaxBinData)) +
            kCrLf + kCrLf);
      }
      Abort();  // the first packet ends the test
      break;
    case net::NET_SimpleIdleTimeout:
      Abort();
      window_.Append(std::string("Connection Was Idle - so we closed it") + kCrLf + kCrLf);
      break;
    default:
      break;
  }
  NetSimple::Process();
}

void CheckServerConnection::ErrorTrap(std::string_view errorStr, std::string_view functionName) {
  window_.Append("Error: " + std::string(rt::Clip(errorStr)) + " " +
                 std::string(rt::Clip(functionName)) + kCrLf + kCrLf);
  NetSimple::ErrorTrap(errorStr, functionName);
}

// A server that closes before it greets ends the test too; the result says so instead of
// leaving the check looking as if it still waited.
void CheckServerConnection::ConnectionClosed() {
  window_.Append(std::string("Connection Closed by the Server") + kCrLf + kCrLf);
  NetSimple::ConnectionClosed();
}

CheckServerWindow::CheckServerWindow()
    : ToolWindow("CheckServer", "Check Devev Udizev", {0, 0, 280, 252}) {
  box_ = Add(K::Box, "?Box", "", {4, 4, 272, 32});
  picture_ = Add(K::Image, "?Picture", "", {10, 8, 24, 24});
  SetPicture(picture_, "~CheckServer.ico");
  heading_ = Add(K::String, "?Heading", "Check Devev Udizev", {40, 14, 200, 12});

  const int details = Add(K::Group, "?GroupDetails", " Devev Udizev Details ", {4, 40, 272, 66});
  Add(K::Prompt, "?ServerPrompt", "Server:", {12, 54, 46, 10}, details);
  server_entry_ = Add(K::Entry, "?Server", "", {60, 52, 140, 12}, details);
  Bind(server_entry_, &server_);
  Add(K::Prompt, "?ServerHint", "(use localhost for current machine)", {60, 66, 150, 10}, details);
  Add(K::Prompt, "?SMTPPortPrompt", "SMTP Port:", {12, 86, 46, 10}, details);
  smtp_spin_ = Add(K::Spin, "?SMTPPort", "", {60, 84, 52, 12}, details);
  Add(K::Prompt, "?POP3PortPrompt", "POP3 Port:", {136, 86, 46, 10}, details);
  pop3_spin_ = Add(K::Spin, "?POP3Port", "", {184, 84, 52, 12}, details);
  for (int spin : {smtp_spin_, pop3_spin_}) SetRange(spin, 1, 65535);
  Bind(smtp_spin_, &smtp_port_);
  Bind(pop3_spin_, &pop3_port_);

  const int results = Add(K::Group, "?GroupResults", " Results ", {4, 110, 272, 118});
  result_text_ = Add(K::Text, "?ResultText", "", {10, 122, 260, 100}, results);
  Modify(result_text_, [](rt::Control& c) { c.readonly = true; });

  check_smtp_ = Add(K::Button, "?ButtonCheckSMTP", "Check &SMTP", {4, 234, 56, 14});
  check_pop3_ = Add(K::Button, "?ButtonPOP3", "Check &POP3", {64, 234, 56, 14});
  check_results_ = Add(K::Button, "?ButtonCheckResults", "Check Results", {124, 234, 60, 14});
  SetTip(check_results_, kReadingTip);
  Modify(check_results_, [](rt::Control& c) { c.places_tip = true; });
  close_ = Add(K::Button, "?ButtonClose", "Close", {222, 234, 54, 14});
}

int CheckServerWindow::Setup() {
  // The ports the servers listen on in this run: a start switch (/smtpport=, /popport=) may
  // have given others than the options'. A server that is not listening shows the options' port.
  const int smtp = core::ListeningPort(core::ServerKind::SMTP);
  const int pop3 = core::ListeningPort(core::ServerKind::POP3);
  {
    core::GlobalLock g;
    server_ = "localhost";
    smtp_port_ = smtp > 0 ? smtp : core::GlobalOptions.SMTPServerPort;
    pop3_port_ = pop3 > 0 ? pop3 : core::GlobalOptions.POPServerPort;
  }
  conn_.SUPPRESSERRORMSG = 1;
  conn_.Init(net::NET_SimpleClient);
  conn_.INACTIVETIMEOUT = kCheckServerIdleTimeout;
  return rt::Level_Benign;
}

std::string CheckServerWindow::HelpExcluded() const {
  std::string out;
  for (int feq : {box_, picture_, heading_, result_text_}) out += std::to_string(feq) + "|";
  return out + "|";
}

void CheckServerWindow::Append(std::string_view text) {
  AppendBounded(result_, text, kCheckServerResultMax);
  SetValue(result_text_, result_);
}

void CheckServerWindow::Check(int32_t port) {
  for (int feq : {server_entry_, smtp_spin_, pop3_spin_}) Update(feq);
  if (conn_.OPENFLAG != 0 || conn_.ASYNCOPENBUSY != 0) conn_.Abort();
  Append("About to try and open connection to " + server_.Str() + ":" + std::to_string(port) +
         kCrLf);
  // The spin boxes keep the ports in range; one out of range (from the options file) is tried as
  // port 0, to which every connect is refused.
  conn_.Open(server_.View(), port >= 1 && port <= 65535 ? uint16_t(port) : 0);
}

int CheckServerWindow::TakeEvent() {
  conn_.TakeEvent(EventNo(), EventParam());
  return ToolWindow::TakeEvent();
}

int CheckServerWindow::TakeAccepted() {
  const int f = Field();
  if (f == check_smtp_) {
    Check(smtp_port_);
  } else if (f == check_pop3_) {
    Check(pop3_port_);
  } else if (f == check_results_) {
    help::twShowTip(f, "BUTTON", "?ButtonCheckResults", Procedure(), help::kTipFile,
                    {.text = kReadingTip, .beside_window = true});
  } else if (f == close_) {
    SetResponse(rt::RequestCompleted);
    Close();
  }
  return rt::Level_Benign;
}

int CheckServerWindow::Kill() {
  conn_.Kill();
  return ToolWindow::Kill();
}

void CheckServer() {
  CheckServerWindow w;
  w.Run();
}

}  // namespace ui
