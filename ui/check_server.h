// CheckServer: the tool window that tests whether a mail server answers on its SMTP or POP3
// port. It opens one plain TCP client connection to the given host and port and writes what
// happens into a text box: the attempt, the open, the server's first packet, the close, or an
// error. It judges nothing; the first packet ends the test.
//
// The connection is asynchronous: its notifications come to the window's thread as events, so
// neither the window nor the process lock waits for the server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/netsimple.h"
#include "rt/fixed.h"
#include "ui/tool_window.h"

namespace ui {

// The longest result text the window keeps: older lines give way to newer ones.
constexpr size_t kCheckServerResultMax = 30000;
// How long (hundredths) an open connection may stay silent before the check ends: a server
// that never greets would otherwise leave the check waiting for ever.
constexpr int32_t kCheckServerIdleTimeout = 3000;

// A peer's bytes as the result text shows them: text (UTF-8, tabs and line ends) as it is,
// every other byte as "\xNN"; at most `limit` characters (what does not fit is left out).
std::string CheckServerShown(std::string_view data, size_t limit);

// Appends `add` to `text`; when the whole is longer than `max`, the oldest text is dropped, up to
// the start of a line unless that line is longer than half of `max`.
void AppendBounded(std::string& text, std::string_view add, size_t max);

class CheckServerWindow;

// The test connection: every notification and failure becomes a line of the result text.
class CheckServerConnection : public net::NetSimple {
 public:
  explicit CheckServerConnection(CheckServerWindow& w) : window_(w) {}
  void Process() override;
  void ErrorTrap(std::string_view errorStr, std::string_view functionName) override;
  void ConnectionClosed() override;

 private:
  CheckServerWindow& window_;
};

class CheckServerWindow : public ToolWindow {
 public:
  CheckServerWindow();
  int TakeEvent() override;
  int TakeAccepted() override;
  int Kill() override;

  // Adds to the result text and shows it.
  void Append(std::string_view text);

 protected:
  int Setup() override;
  std::string HelpExcluded() const override;

 private:
  void Check(int32_t port);

  rt::Text<80> server_;
  int32_t smtp_port_ = 25;
  int32_t pop3_port_ = 110;
  std::string result_;
  CheckServerConnection conn_{*this};

  // Field numbers.
  int box_ = 0, picture_ = 0, heading_ = 0, server_entry_ = 0, smtp_spin_ = 0, pop3_spin_ = 0;
  int result_text_ = 0, check_smtp_ = 0, check_pop3_ = 0, check_results_ = 0, close_ = 0;
};

}  // namespace ui
