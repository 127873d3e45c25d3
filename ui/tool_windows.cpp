// The two small tool windows made of a heading, a text and a Close button: the message window
// and the tip window, as the main window needs them.
#include <string>

#include "core/notice.h"
#include "rt/prompt.h"
#include "ui/tool_window.h"
#include "ui/ui.h"

namespace ui {
namespace {

using K = rt::ControlKind;

// A window with a heading, a text and one button that closes it.
class TextWindow : public ToolWindow {
 public:
  TextWindow(std::string procedure, std::string title, std::string heading, std::string text,
             std::string picture = "")
      : ToolWindow(std::move(procedure), std::move(title), {0, 0, 300, 150}) {
    if (!picture.empty()) {
      picture_ = Add(K::Image, "?Image" + picture, "", {8, 8, 32, 32});
      SetPicture(picture_, "~" + picture + ".ico");
    }
    // Without a picture the heading and the text take its room.
    const int x = picture.empty() ? 8 : 48;
    Add(K::String, "?Heading", std::move(heading), {x, 8, 292 - x, 12});
    text_ = Add(K::Text, "?OurMessage", "", {x, 24, 292 - x, 96});
    Modify(text_, [&](rt::Control& c) {
      c.readonly = true;
      c.value = std::move(text);
    });
    close_ = Add(K::Button, "?Close", "&Close", {230, 128, 62, 14});
    Modify(close_, [](rt::Control& c) { c.is_default = true; });
  }

  int TakeAccepted() override {
    if (Field() == close_) {
      SetResponse(rt::RequestCompleted);
      Close();
    }
    return rt::Level_Benign;
  }

 protected:
  std::string HelpExcluded() const override {
    return picture_ ? std::to_string(picture_) + "||" : "|";
  }
  int text_ = 0;

 private:
  int picture_ = 0;
  int close_ = 0;
};

// Closes itself a minute after it opened (a tick a second).
class TipWindow : public TextWindow {
 public:
  TipWindow()
      : TextWindow("TipOfTheDay", "Tip of the Day", "Did you know...",
                   "Tools > Wizards > Configuration Wizard sets up a new server in a few "
                   "pages; Tools > Options changes any setting later.") {}
  int Setup() override {
    SetTimer(100);
    return rt::Level_Benign;
  }
  int TakeEvent() override {
    if (EventNo() == rt::EVENT_Timer && ++ticks_ >= 60) Close();
    return TextWindow::TakeEvent();
  }

 private:
  int ticks_ = 0;
};

}  // namespace

void TipOfTheDay() {
  TipWindow w;
  w.Run();
}

void ThreadedMessage(const std::string& picture, const std::string& text,
                     const std::string& heading) {
  if (!rt::ConsoleAttached()) core::Notice(heading + ": " + text);
  TextWindow w("ThreadedMessage", heading, heading, text, picture);
  w.Run();
}

}  // namespace ui
