// The wizard's navigation: for every combination of the four choices that decide which pages
// show, every page and every button lead where the administrator expects, and each page shows
// its buttons as it should.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ui/wizard.h"

namespace {

using ui::WizardChoices;

// The pages a choice shows, in order: the expected walk through the wizard.
std::vector<int> ShownPages(const WizardChoices& c) {
  std::vector<int> pages = {1, 2, 3};
  if (c.connection_type == 2) {
    pages.insert(pages.end(), {4, 5});
    if (c.schedule_type == 2) pages.push_back(6);
  }
  pages.insert(pages.end(), {7, 8});
  if (c.send_type != 1) pages.push_back(9);
  pages.push_back(10);
  if (c.collect_type == 2) pages.push_back(11);
  pages.insert(pages.end(), {12, 13, 14, 15, 16});
  return pages;
}

std::string Name(const WizardChoices& c) {
  return "connection " + std::to_string(c.connection_type) + ", schedule " +
         std::to_string(c.schedule_type) + ", send " + std::to_string(c.send_type) + ", collect " +
         std::to_string(c.collect_type);
}

TEST(WizardNavigation, NextAndBackWalkTheShownPagesForEveryChoice) {
  for (int32_t con : {1, 2})
    for (int32_t sched : {1, 2})
      for (int32_t send : {1, 2, 3})
        for (int32_t collect : {1, 2}) {
          const WizardChoices c{con, sched, send, collect};
          SCOPED_TRACE(Name(c));
          const std::vector<int> shown = ShownPages(c);
          // Next from each shown page to the following one, Back the way back; Next stops on
          // the last page and Back on the first.
          for (size_t i = 0; i < shown.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(shown[i]));
            const int next = i + 1 < shown.size() ? shown[i + 1] : ui::kWizardPages;
            const int back = i > 0 ? shown[i - 1] : 1;
            EXPECT_EQ(ui::WizardNextPage(shown[i], c), next);
            EXPECT_EQ(ui::WizardBackPage(shown[i], c), back);
          }
          // Walking Next from page 1 never lands on a page the choices leave out.
          std::vector<int> walked = {1};
          for (int n = 0; n < 20 && walked.back() != ui::kWizardPages; ++n)
            walked.push_back(ui::WizardNextPage(walked.back(), c));
          EXPECT_EQ(walked, shown);
          std::vector<int> back_walk = {ui::kWizardPages};
          for (int n = 0; n < 20 && back_walk.back() != 1; ++n)
            back_walk.push_back(ui::WizardBackPage(back_walk.back(), c));
          EXPECT_EQ(std::vector<int>(back_walk.rbegin(), back_walk.rend()), shown);
        }
}

// The choices as the option fields may hold them: anything but 2 is "no dial-up", "no schedule"
// and "no collecting"; a send type other than 1 has its settings page.
TEST(WizardNavigation, SkipsFollowTheStoredValues) {
  const struct {
    WizardChoices c;
    int page;
    int next, back;
  } cases[] = {
      {{0, 2, 2, 2}, 3, 7, 2},   {{0, 2, 2, 2}, 7, 8, 3},    {{2, 0, 2, 2}, 5, 7, 4},
      {{2, 0, 2, 2}, 7, 8, 5},   {{2, 2, 2, 2}, 7, 8, 6},    {{2, 2, 0, 2}, 8, 9, 7},
      {{2, 2, 0, 2}, 10, 11, 9}, {{2, 2, 2, 0}, 10, 12, 9},  {{2, 2, 2, 0}, 12, 13, 10},
      {{1, 1, 1, 1}, 0, 1, 1},   {{1, 1, 1, 1}, 17, 16, 16},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(Name(k.c) + ", page " + std::to_string(k.page));
    EXPECT_EQ(ui::WizardNextPage(k.page, k.c), k.next);
    EXPECT_EQ(ui::WizardBackPage(k.page, k.c), k.back);
  }
}

TEST(WizardNavigation, ButtonsAndGroupsOfEachPage) {
  for (int page = 0; page <= ui::kWizardPages + 1; ++page) {
    SCOPED_TRACE(page);
    const ui::WizardButtons b = ui::WizardPageButtons(page);
    const int shown = ui::WizardClampPage(page);
    EXPECT_EQ(b.back_enabled, shown != 1);
    EXPECT_EQ(b.next_enabled, shown != ui::kWizardPages);
    EXPECT_EQ(b.finish_text, shown == ui::kWizardPages ? "Sa&ve" : "Finish");
  }
  const struct {
    WizardChoices c;
    ui::WizardGroups g;
  } groups[] = {
      {{1, 1, 1, 1}, {false, false, false, false}},
      {{2, 1, 2, 1}, {true, false, false, true}},
      {{2, 2, 3, 1}, {true, true, true, false}},
      {{1, 2, 0, 1}, {false, true, false, false}},
  };
  for (const auto& k : groups) {
    SCOPED_TRACE(Name(k.c));
    EXPECT_EQ(ui::WizardGroupsFor(k.c), k.g);
  }
}

}  // namespace
