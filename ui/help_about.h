// HelpAbout: the About box. The product's name, version and build, a copyright line, the
// networking library's name and version, and the maker's web page, mail address, telephone and
// fax, the web page and the mail address as links. Every text comes from the identity record; a
// line whose value is blank is left out and the box closes up around it. No help hooks.
#pragma once

#include <cstdint>
#include <string>

#include "hyperlink/linkglow.h"
#include "ui/tool_window.h"

namespace ui {

class HelpAboutWindow;

// The box's links: the maker's site opens the text it shows, the product link the product's web
// address, the mail link the support address with its subject.
class HelpAboutLinkglow : public hyperlink::LinkglowClass {
 public:
  explicit HelpAboutLinkglow(HelpAboutWindow& w) : about_(w) {}
  void TakeEvent() override;
  int32_t Run(int32_t max_length) override;
  std::string GetItemURL(int control) override;

 private:
  HelpAboutWindow& about_;
  int running_ = 0;  // the link being opened
};

class HelpAboutWindow : public ToolWindow {
 public:
  HelpAboutWindow();
  int TakeEvent() override;
  int TakeAccepted() override;

  int url_orvendale_ = 0, url_product_ = 0, email_info_ = 0;

 protected:
  int Setup() override;
  bool HelpHooks() const override { return false; }

 private:
  HelpAboutLinkglow link_{*this};
  int ok_ = 0;
};

}  // namespace ui
