#include "ui/tool_windows.h"

#include <algorithm>
#include <random>
#include <string>

#include "core/brand.h"
#include "core/lock.h"
#include "core/notice.h"
#include "core/options.h"
#include "core/stores.h"
#include "rt/fixed.h"
#include "rt/prompt.h"
#include "ui/tool_window.h"
#include "ui/ui.h"

namespace ui {
namespace {
using K = rt::ControlKind;
}  // namespace

MessageWindow::MessageWindow(const std::string& picture, const std::string& text,
                             const std::string& heading)
    : ToolWindow("ThreadedMessage", core::GlobalBrand().INFO.APPNAME.Str(), {0, 0, 300, 150}) {
  sad_ = Add(K::Image, "?ImageSad", "", {8, 8, 32, 32});
  SetPicture(sad_, "zz_frown.ico");
  happy_ = Add(K::Image, "?ImageHappy", "", {8, 8, 32, 32});
  SetPicture(happy_, "zz_smile.ico");
  const std::string name = rt::Lower(rt::Clip(picture));
  SetVisible(sad_, name == "sad");
  SetVisible(happy_, name == "happy");
  Add(K::String, "?OURHEADING", heading, {48, 8, 244, 12});
  // Its title is the program's, as the main window's: the task bar tells them apart by the heading.
  SetTaskName(heading);
  text_ = Add(K::Text, "?OurMessage", "", {48, 24, 244, 96});
  Modify(text_, [&](rt::Control& c) {
    c.readonly = true;
    c.value = text;
  });
  close_ = Add(K::Button, "?Close", "Close", {230, 128, 62, 14});
  Modify(close_, [](rt::Control& c) { c.is_default = true; });
}

int MessageWindow::TakeAccepted() {
  if (Field() == close_) {
    SetResponse(rt::RequestCompleted);
    Close();
  }
  return rt::Level_Benign;
}

std::string MessageWindow::HelpExcluded() const {
  return std::to_string(sad_) + "|" + std::to_string(happy_) + "|" + std::to_string(text_) + "||";
}

std::vector<std::string> TipsOfTheDay() {
  return {
      "Product updates for this email are free. These can be downloaded from " +
          core::GlobalBrand().INFO.URLPRODUCT.Str(),
      "If you using Outlook or Outlook Express, there's an email client wizard (available from "
      "the the help menu). This wizard can assist you in setting up your email clients to send "
      "and retrieve email.",
      "The majority of all email server configurations fit into one of the five scenarios. These "
      "five scenarios are described in the Help pages (available from the help menu).",
      "If you are looking for help about some of the options or buttons in this email server, "
      "either right click on the field and choose 'What's This?' or go to the Help menu and load "
      "the help.",
      "If you use dial-up networking and want to connect to the Internet to view web pages, just "
      "tick on the 'Don't Hang Up this Time' checkbox before pressing the 'Dial, Send & Collect' "
      "button.",
  };
}

TipOfTheDayWindow::TipOfTheDayWindow(int first)
    : ToolWindow("TipOfTheDay", "Devev Udizev Tip of the Day", {0, 0, 300, 150}),
      tips_(TipsOfTheDay()) {
  // The first tip shown is the one after the pick, as the next tip always is.
  if (first < 1 || first > int(tips_.size())) {
    std::random_device rd;
    first = int(std::uniform_int_distribution<int>(1, int(tips_.size()))(rd));
  }
  current_ = first;
  picture_ = Add(K::Image, "?Image1", "", {8, 8, 32, 32});
  SetPicture(picture_, "~DevevUdizevXP.ico");
  Add(K::String, "?DidYouKnow", "Did you know...", {48, 8, 244, 12});
  tip_ = Add(K::Text, "?tip:TipOfTheDay", "", {48, 24, 244, 80});
  Modify(tip_, [](rt::Control& c) { c.readonly = true; });
  disabled_ = Add(K::Check, "?GlobalOptions:TipsDisabled", " Don't show tips at startup",
                  {8, 130, 130, 12});
  next_ = Add(K::Button, "?Next", "&Next Tip", {166, 128, 60, 14});
  close_ = Add(K::Button, "?Close", "Close", {230, 128, 62, 14});
  Modify(close_, [](rt::Control& c) { c.is_default = true; });
}

int TipOfTheDayWindow::Setup() {
  // Not kept on top: in the console every window that opens comes to the front of the desk (the
  // purpose of "on top" on a desktop, over other programs), and a tip the operator could not
  // put behind would hide the windows under it for its minute.
  {
    core::GlobalLock g;
    SetValue(disabled_, core::GlobalOptions.TipsDisabled ? "1" : "0");
  }
  ShowNextTip();
  // A tick a second; the first at once, so that Close counts from 60.
  countdown_ = kCountdown + 1;
  SetTimer(100);
  Post(rt::EVENT_Timer);
  return rt::Level_Benign;
}

void TipOfTheDayWindow::ShowNextTip() {
  current_ = current_ % int(tips_.size()) + 1;
  SetValue(tip_, tips_[size_t(current_ - 1)]);
}

void TipOfTheDayWindow::StopCountdown() {
  if (stopped_) return;
  stopped_ = true;
  SetTimer(0);
  SetText(close_, "Close");
}

int TipOfTheDayWindow::TakeEvent() {
  if (EventNo() == rt::EVENT_Timer && !stopped_) {
    if (--countdown_ <= 0) Post(rt::EVENT_CloseWindow);
    SetText(close_, "Close (" + std::to_string(std::max(countdown_, 0)) + ")");
  } else if (EventNo() == rt::EVENT_Selected && Field() == tip_) {
    StopCountdown();  // the administrator reads the tip
  }
  return ToolWindow::TakeEvent();
}

int TipOfTheDayWindow::TakeAccepted() {
  const int f = Field();
  if (f == close_) {
    SetResponse(rt::RequestCompleted);
    Post(rt::EVENT_CloseWindow);
  } else if (f == next_) {
    StopCountdown();
    ShowNextTip();
  } else if (f == disabled_) {
    {
      core::GlobalLock g;
      core::GlobalOptions.TipsDisabled = Value(disabled_) == "1" ? 1 : 0;
    }
    // Saved at once (the store writes only what changed); then the window goes.
    if (core::xmlOptions.Save() != 0)
      core::AppTrace("Could not save " + core::xmlOptions._CFILENAME + ": " +
                     core::xmlOptions.ERRORSTR);
    Post(rt::EVENT_CloseWindow);
  }
  return rt::Level_Benign;
}

std::string TipOfTheDayWindow::HelpExcluded() const {
  return std::to_string(picture_) + "||";
}

void ThreadedMessage(const std::string& picture, const std::string& text,
                     const std::string& heading, MessageLogged logged) {
  if (!rt::ConsoleAttached() && logged == MessageLogged::No) core::Notice(heading + ": " + text);
  MessageWindow w(picture, text, heading);
  w.Run();
}

void TipOfTheDay() {
  TipOfTheDayWindow w;
  w.Run();
}

}  // namespace ui
