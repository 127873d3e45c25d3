// Wizard: the first-run configuration wizard. Sixteen pages over the working copies of one
// configuration session (ui/config_session.h), the same session and list operations as the
// options window; Save on the last page commits them, Cancel drops what was not committed.
#pragma once

#include <cstdint>
#include <string>

#include "ui/config_window.h"

namespace ui {

constexpr int kWizardPages = 16;
constexpr int kPostmasterPage = 7;

// The choices that decide which pages are shown.
struct WizardChoices {
  int32_t connection_type = 1;  // 2: dial-up (pages 4 to 6)
  int32_t schedule_type = 1;    // 2: the dial-up schedule (page 6)
  int32_t send_type = 1;        // 1: no sending (page 9 skipped)
  int32_t collect_type = 1;     // 2: collecting (page 11)
};

// The page Next and Back lead to from `page`; the page Finish leads to is always the last.
int WizardNextPage(int page, const WizardChoices& c);
int WizardBackPage(int page, const WizardChoices& c);
int WizardClampPage(int page);

// The buttons below the pages as a page shows them.
struct WizardButtons {
  bool back_enabled = true;
  bool next_enabled = true;
  std::string finish_text;  // "Finish", or "Sa&ve" on the last page
  bool operator==(const WizardButtons&) const = default;
};
WizardButtons WizardPageButtons(int page);

// Which groups of the dial-up, schedule and sending pages show.
struct WizardGroups {
  bool dialup = false, schedule_times = false, relay = false, dns = false;
  bool operator==(const WizardGroups&) const = default;
};
WizardGroups WizardGroupsFor(const WizardChoices& c);

class WizardWindow : public ConfigWindow {
 public:
  WizardWindow();
  int TakeEvent() override;
  int TakeAccepted() override;
  int TakeFieldEvent() override;

  int Page() const { return page_; }

 protected:
  int Setup() override;
  std::string HelpExcluded() const override;

 private:
  // Declarations of the pages (wizard_pages.cpp).
  void Declare();
  int AddPage(int number, const char* use, const char* text, const char* heading);
  void DeclareWelcome();
  void DeclareConnection();
  void DeclareSchedule();
  void DeclarePostmaster();
  void DeclareSending();
  void DeclareCollect();
  void DeclareMasterLists();
  void DeclareIP();

  // Shows the current page with its buttons.
  void ShowPage();
  // Save: a postmaster address that cannot be one is refused on its page, the caret in it.
  bool PostmasterRefused();
  void ShowGroups();
  WizardChoices Choices() const;

  int page_ = 1;
  bool close_after_save_ = false;
  int sheet_ = 0, ip_sheet_ = 0, tabs_[kWizardPages + 1] = {};
  int back_ = 0, next_ = 0, finish_ = 0, ok_ = 0, cancel_ = 0;
  int logo_ = 0, setup_box_ = 0, company_logo_ = 0, our_ip_list_ = 0;
  int postmaster_refused_ = 0;
};

}  // namespace ui
