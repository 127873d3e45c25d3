// The access library's About box: its name and version, the language file in use, and the
// maker's web and mail addresses as links that open what they show.
#include "access/access.h"
#include "access/security.h"
#include "access/users.h"
#include "hyperlink/linkglow.h"
#include "rt/window.h"

namespace security {
namespace {

using K = rt::ControlKind;
constexpr int32_t kNavy = 128 << 16, kBrightBlue = 255 << 16;

// Each link opens the text its control shows.
class AboutLinks : public hyperlink::LinkglowClass {
 public:
  void TakeEvent() override {
    rt::Window* w = Window();
    if (w && (w->EventNo() == rt::EVENT_Accepted || w->EventNo() == rt::EVENT_NewSelection)) {
      SetURL(web_, w->Text(web_));
      SetURL(mail_, w->Text(mail_));
    }
    LinkglowClass::TakeEvent();
  }
  int32_t Run(int32_t) override { return LinkglowClass::Run(-1); }
  std::string GetItemURL(int) override { return ""; }

  int web_ = 0, mail_ = 0;  // the controls whose text is their address
};

class AboutWindow : public rt::Window {
 public:
  AboutWindow() : rt::Window("SecurityAbout", "About Keyvane", {0, 0, 220, 132}) {
    Add(K::Box, "?BOX1", "", {4, 4, 212, 104});
    icon_ = Add(K::Image, "?IMAGE2", "", {10, 10, 24, 24});
    SetPicture(icon_, "~Keyvane2.Ico");
    Add(K::String, "?STRING1", "Keyvane ", {40, 10, 80, 10});
    Add(K::String, "?STRING2", "Version 3.30", {40, 22, 80, 10});
    Add(K::Line, "?LINE1", "", {10, 38, 200, 1});
    Add(K::String, "?STRING3", "Keyvane access library", {10, 42, 200, 10});
    Add(K::String, "?STRING4", "Part of this mail server", {10, 52, 200, 10});
    Add(K::String, "?STRING7", "Current Language File :", {10, 64, 200, 10});
    Add(K::String, "?INTL:PROGRAMFILE", CurrentAccessSettings().language_file, {10, 74, 200, 10});
    Add(K::String, "?STRING5", "Internet :", {10, 88, 40, 10});
    mail_ = Add(K::Link, "?STRING9", "mailto:postmaster@localhost", {52, 88, 160, 9});
    web_ = Add(K::Link, "?STRING8", "http://localhost/", {52, 97, 160, 9});
    ok_ = Add(K::Button, "?BUTTON1", "OK", {166, 112, 50, 14});
    Modify(ok_, [](rt::Control& c) { c.is_default = true; });
    for (int f = 1; f <= ok_; ++f) Modify(f, [](rt::Control& c) { c.tip.clear(); });
  }

  int Init() override {
    links_.web_ = web_;
    links_.mail_ = mail_;
    links_.Init(this, 0);
    links_.AddItem(icon_, "http://localhost/", kNavy, kBrightBlue);
    links_.AddItem(web_, "", kNavy, kBrightBlue);
    links_.AddItem(mail_, "", kNavy, kBrightBlue);
    return rt::Level_Benign;
  }
  int TakeEvent() override {
    links_.TakeEvent();
    if (EventNo() == rt::EVENT_OpenWindow) links_.Refresh();
    return rt::Window::TakeEvent();
  }
  int TakeAccepted() override {
    if (Field() == ok_) Close();
    return rt::Level_Benign;
  }

 private:
  int icon_ = 0, mail_ = 0, web_ = 0, ok_ = 0;
  AboutLinks links_;
};

}  // namespace

void SecurityAbout() {
  AboutWindow w;
  w.Run();
  GlobalWindowResponse() = kResponseCancelled;
}

}  // namespace security
