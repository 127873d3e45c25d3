// The frame every configuration and tool window is built on: counted in GlobalOpenWindows from
// its opening to its closing, registered with the help library, and asking the help watch after
// every event.
#pragma once

#include <string>

#include "rt/window.h"

namespace ui {

// The help watch every window of this folder runs after its own handling of an event: the tip of
// the control the operator asked help for.
void WatchForHelp(rt::Window& w);

class ToolWindow : public rt::Window {
 public:
  ToolWindow(std::string procedure, std::string title, rt::Rect pos = {0, 0, 300, 160});
  ~ToolWindow() override;

  int Init() override;
  int Kill() override;
  int TakeEvent() override;

 protected:
  // The window's own set-up after the frame's; a result other than Level_Benign ends the
  // window (it is then not counted).
  virtual int Setup() { return rt::Level_Benign; }
  // Field numbers of the pictures and boxes that get no help, each followed by "|", plus "|".
  virtual std::string HelpExcluded() const { return "|"; }
  // Whether the window registers with the help library and asks its watch on every event.
  virtual bool HelpHooks() const { return true; }

 private:
  bool counted_ = false;
  bool registered_ = false;
};

}  // namespace ui
