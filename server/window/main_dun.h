// The main window's dial-up control: dials the configured entry on demand or on schedule,
// starts sending and collecting once the line is up, hangs up when both are done or the line
// idles too long, and keeps the dial-up log and status lines. Only the connection this program
// dialled is ever hung up (unless several are up and ours is not among them), and the "Don't
// Hang Up This Time" check box holds off every hang-up once. All on the main window's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/dialup/dun.h"
#include "net/dialup/dun_backend.h"

namespace server {

class MainWindow;

class MainDUN : public net::NetDUN {
 public:
  explicit MainDUN(MainWindow& window);

  uint8_t J_FOUNDCON = 0;  // the last status refresh found our connection
  int32_t J_TEMPPOS = 0;
  std::string J_TEMPSTR;  // the last status line written
  uint8_t J_DONTCLOSE = 0;
  uint32_t J_LASTDIALEDHANDLE = 0;  // the connection this program dialled; 0 = none
  int32_t J_ALIVECONNECTIONS = 0;   // connections last reported
  uint8_t J_WEDIALED = 0;           // a line we dialled is expected to be up
  uint8_t WEHUNGUP = 0;             // the last close was our own hang-up
  uint8_t J_IGNORECOMBOSELECT = 0;
  int64_t J_CONNECTIONTIMESS2000 = 0;  // when the current dial started; 0 = none

  int32_t Dial() override;
  void HangUp() override;
  void TakeEvent(int32_t event) override;
  void ConnectionsChanged(int32_t connected) override;
  void ErrorTrap(std::string_view errorStr, std::string_view functionName) override;

  // ?DIALNOW: the dial command.
  void DialCommand();
  // Sending or collecting finished: hangs up once both have, on a line we dialled.
  void CheckHangUp();
  // Every scheduler tick and after a dial: the status line from our connection's state, and
  // the end of a connection that went away.
  void RefreshDialUpStatus();
  void LogDialUpClosed();
  void ReportDialFailure(std::string_view reason);
  // The state of our connection in the list just refreshed; false when it is not there.
  bool OurConnection(int32_t& state);

 private:
  void SetStatusLines(const std::string& text);
  bool StatusIsIdle() const;  // "Not connected" or the last dial's line
  MainWindow& w_;
  bool dial_counted_ = false;  // this dial's line was counted in the statistics
};

}  // namespace server
