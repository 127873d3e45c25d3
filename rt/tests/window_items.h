// What a window must show, checked in its model as the console receives it: its texts (a
// control's caption, a list's column header, a drop list's choice), the controls by name, their
// tips and their pictures. A window test lists what its window shows and gets back what is not
// there.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "rt/window.h"

namespace rt_test {

struct WindowItems {
  std::string title;                                          // the title begins with it ("" any)
  std::vector<std::string> texts;                             // each shown somewhere, whole
  std::vector<std::string> uses;                              // controls by name
  std::vector<std::pair<std::string, std::string>> tips;      // control, its tip (whole)
  std::vector<std::pair<std::string, std::string>> pictures;  // control, its picture ("" any)
};

// What of `want` the window lacks, one line each; empty when it has everything.
inline std::vector<std::string> MissingItems(const rt::WindowInfo& w, const WindowItems& want) {
  std::vector<std::string> missing;
  const auto control = [&](const std::string& use) -> const rt::Control* {
    for (const rt::Control& c : w.controls)
      if (c.use == use) return &c;
    return nullptr;
  };
  if (w.title.rfind(want.title, 0) != 0) missing.push_back("title \"" + want.title + "\"");
  for (const std::string& text : want.texts) {
    bool found = false;
    for (const rt::Control& c : w.controls) {
      found = found || c.text == text;
      for (const rt::ListColumn& col : c.columns) found = found || col.header == text;
      for (const std::string& item : c.items) found = found || item == text;
    }
    if (!found) missing.push_back("text \"" + text + "\"");
  }
  for (const std::string& use : want.uses)
    if (!control(use)) missing.push_back("control " + use);
  for (const auto& [use, tip] : want.tips) {
    const rt::Control* c = control(use);
    if (!c || c->tip != tip) missing.push_back("tip of " + use + " \"" + tip + "\"");
  }
  for (const auto& [use, picture] : want.pictures) {
    const rt::Control* c = control(use);
    if (!c || c->picture.empty() || (!picture.empty() && c->picture != picture))
      missing.push_back("picture of " + use + (picture.empty() ? "" : " \"" + picture + "\""));
  }
  return missing;
}

}  // namespace rt_test
