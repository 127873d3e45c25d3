// Two small windows the main window starts on threads of their own. The message window shows a
// heading and a text under the product's name, with a sad or happy picture. The tip of the day:
// five built-in tips, the one after a random pick shown first, Next Tip, a one-minute count-down
// on the Close button that the administrator stops by reaching for a tip, and " Don't show tips
// at startup", saved in the options at once.
#pragma once

#include <string>
#include <vector>

#include "ui/tool_window.h"

namespace ui {

std::vector<std::string> TipsOfTheDay();

class MessageWindow : public ToolWindow {
 public:
  // `picture`: "sad" or "happy" in any case; any other name shows none.
  MessageWindow(const std::string& picture, const std::string& text, const std::string& heading);
  int TakeAccepted() override;

 protected:
  std::string HelpExcluded() const override;

 private:
  int sad_ = 0, happy_ = 0, text_ = 0, close_ = 0;
};

class TipOfTheDayWindow : public ToolWindow {
 public:
  static constexpr int kCountdown = 60;  // seconds
  // `first`: the tip picked before the first shown (1..5); other values: a random pick.
  explicit TipOfTheDayWindow(int first = 0);
  int TakeEvent() override;
  int TakeAccepted() override;

 protected:
  int Setup() override;
  std::string HelpExcluded() const override;

 private:
  void ShowNextTip();
  void StopCountdown();
  std::vector<std::string> tips_;
  int current_ = 1;
  int countdown_ = 0;
  bool stopped_ = false;
  int picture_ = 0, tip_ = 0, disabled_ = 0, next_ = 0, close_ = 0;
};

}  // namespace ui
