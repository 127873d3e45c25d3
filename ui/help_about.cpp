#include "ui/help_about.h"

#include <algorithm>

#include "core/brand.h"
#include "ui/brand_contacts.h"
#include "ui/ui.h"

namespace ui {
namespace {

using K = rt::ControlKind;

// Where the lines go, worked out before the window is built: a blank line takes no room.
struct Layout {
  bool latest = false;  // the maker's site is known
  int contacts = 0;     // contact lines shown
  int latest_y = 0, group_y = 0, ok_y = 0, height = 0;
};

constexpr int kTextX = 100, kTextW = 194;
constexpr int kLogoMinH = 86;

bool Shown(std::string_view value) {
  return !rt::Trim(value).empty();
}

Layout LayoutFor(const core::Brand::Info& b) {
  Layout l;
  l.latest = Shown(b.URLCOMPANY.View());
  for (std::string_view v :
       {b.URLCOMPANY.View(), b.EMAILSUPPORT.View(), b.TEL.View(), b.FAX.View()})
    l.contacts += Shown(v) ? 1 : 0;
  int y = 62;
  l.latest_y = y;
  if (l.latest) y += 26;
  l.group_y = y;
  if (l.contacts > 0) y += 18 + 12 * l.contacts;
  l.ok_y = std::max(y, 8 + kLogoMinH) + 4;
  l.height = l.ok_y + 20;
  return l;
}

}  // namespace

void HelpAboutLinkglow::TakeEvent() {
  rt::Window* w = Window();
  if (!w) return;
  const int32_t event = w->EventNo();
  if (event == rt::EVENT_Accepted || event == rt::EVENT_NewSelection) {
    const core::Brand::Info& b = core::GlobalBrand().INFO;
    SetURL(about_.url_orvendale_, w->Text(about_.url_orvendale_));
    SetURL(about_.url_product_, b.URLPRODUCT.View());
    SetURL(about_.email_info_, b.EMAILSUPPORTURL.View());
  }
  running_ = w->Field();
  LinkglowClass::TakeEvent();
  running_ = 0;
}

int32_t HelpAboutLinkglow::Run(int32_t) {
  const core::Brand::Info& b = core::GlobalBrand().INFO;
  // A link without an address of its own opens the text it shows (as the base does).
  if (running_ == about_.url_product_ && Shown(b.URLPRODUCT.View())) URLTORUN = b.URLPRODUCT.Str();
  if (running_ == about_.email_info_ && Shown(b.EMAILSUPPORTURL.View()))
    URLTORUN = b.EMAILSUPPORTURL.Str();
  return LinkglowClass::Run(0);
}

std::string HelpAboutLinkglow::GetItemURL(int) {
  return "";
}

HelpAboutWindow::HelpAboutWindow()
    : ToolWindow("HelpAbout", "About " + core::GlobalBrand().INFO.APPNAME.Str(),
                 {0, 0, 300, LayoutFor(core::GlobalBrand().INFO).height}) {
  const core::Brand::Info& b = core::GlobalBrand().INFO;
  const Layout l = LayoutFor(b);
  const int logo = Add(K::Image, "?LOGOABOUT", "", {8, 8, 84, l.ok_y - 12});
  SetPicture(logo, b.LOGOABOUT.Str());
  Add(K::String, "?APPNAME", b.APPNAME.Str(), {kTextX, 10, kTextW, 12});
  Add(K::String, "?VERSION", core::VersionText(b), {kTextX, 24, kTextW, 10});
  Add(K::String, "?COPYRIGHT", core::CopyrightText(b.COPYRIGHTTYPE), {kTextX, 36, kTextW, 10});
  Add(K::String, "?WIRELACE", "Wirelace 3.90s", {kTextX, 48, kTextW, 10});

  const int latest =
      Add(K::Prompt, "?LATEST", "Latest version available from:", {kTextX, l.latest_y, kTextW, 10});
  const int site =
      Add(K::Prompt, "?STRINGORVENDALE", "Tarnbeck Website:", {kTextX, l.latest_y + 12, 70, 10});
  url_orvendale_ = Add(K::Link, "?URLORVENDALE", b.URLCOMPANY.Str(),
                       {kTextX + 72, l.latest_y + 12, kTextW - 72, 10});
  for (int f : {latest, site, url_orvendale_}) SetVisible(f, l.latest);

  const int group = Add(K::Group, "?GroupContact", " Contact ",
                        {kTextX - 2, l.group_y, kTextW + 2, 14 + 12 * l.contacts});
  SetVisible(group, l.contacts > 0);
  DeclareBrandContacts(*this, group, kTextX + 4, l.group_y + 12, kTextW - 40, "?URLPRODUCT");
  url_product_ = Feq("?URLPRODUCT");
  email_info_ = Feq("?EMAILINFO");

  ok_ = Add(K::Button, "?OK", "OK", {244, l.ok_y, 50, 14});
  Modify(ok_, [](rt::Control& c) { c.is_default = true; });
}

int HelpAboutWindow::Setup() {
  const core::Brand::Info& b = core::GlobalBrand().INFO;
  link_.Init(this, 0);
  link_.HANDCURSORTOUSE = "~hand2.cur";
  link_.AddItem(url_orvendale_, "", hyperlink::kBlue, hyperlink::kBlue);
  link_.AddItem(url_product_, b.URLPRODUCT.View(), hyperlink::kBlue, hyperlink::kBlue);
  link_.AddItem(email_info_, b.EMAILSUPPORTURL.View(), hyperlink::kBlue, hyperlink::kBlue);
  return rt::Level_Benign;
}

int HelpAboutWindow::TakeEvent() {
  link_.TakeEvent();
  const int rv = ToolWindow::TakeEvent();
  if (EventNo() == rt::EVENT_OpenWindow) link_.Refresh();
  return rv;
}

int HelpAboutWindow::TakeAccepted() {
  if (Field() == ok_) {
    SetResponse(rt::RequestCompleted);
    Close();
  }
  return rt::Level_Benign;
}

void HelpAbout() {
  HelpAboutWindow w;
  w.Run();
}

}  // namespace ui
