#include "help/tip_item_settings.h"

#include "help/tip_layout.h"
#include "rt/fixed.h"
#include "rt/window.h"

namespace help {
namespace {

using K = rt::ControlKind;

constexpr size_t kTooltipMax = 80;
constexpr size_t kCommandMax = 128;
constexpr size_t kHelpPartMax = 80;

class ItemSettingsWindow : public rt::Window {
 public:
  ItemSettingsWindow(TipItemKind kind, ItemSettingsForm& form,
                     const std::vector<TipStore::Name>& tips)
      : Window("twLinkTipSettings", "Update Control Settings", {0, 0, 300, 0}),
        kind_(kind),
        form_(form),
        tips_(tips) {
    int y = 6;
    auto entry = [&](const char* prompt, std::string* var, int w) {
      Add(K::Prompt, "", prompt, {6, y + 2, 72, 10});
      const int f = Add(K::Entry, "", "", {80, y, w, 12});
      Bind(f, var);
      y += 16;
      return f;
    };
    if (kind == TipItemKind::Run) {
      Add(K::Prompt, "", "&Font:", {6, y + 2, 40, 10});
      font_ = Add(K::String, "?FontText", "", {48, y + 2, 214, 10});
      Bind(font_, &form_.font);
      choose_ = Add(K::Button, "?ChooseFont", "...", {266, y, 26, 13});
      y += 18;
    }
    if (kind == TipItemKind::Button || kind == TipItemKind::WebLink || kind == TipItemKind::TipLink)
      entry("&Tooltip:", &form_.tooltip, 212);
    if (kind == TipItemKind::Button) {
      call_ = Add(K::Option, "?CallType", "Call Type", {6, y, 286, 50});
      // Shown, never chosen anew: a tip does not run programs (a call already there is kept
      // as text and refused when pressed).
      const int exe = Add(K::Radio, "", "EXE-Call an Executable", {14, y + 10, 200, 10}, call_);
      SetEnabled(exe, false);
      Add(K::Radio, "", "MSG-Post a Message", {14, y + 22, 200, 10}, call_);
      Add(K::Radio, "", "HLP-Call a Help Topic", {14, y + 34, 200, 10}, call_);
      y += 56;
      const int top = y;
      exe_ = {entry("&Command:", &form_.call.command, 212)};
      y = top;
      msg_ = {entry("&Message:", &form_.call.event, 80), entry("&Thread:", &form_.call.thread, 80)};
      y = top;
      hlp_ = {entry("Help &File:", &form_.call.file, 212),
              entry("Help &Topic:", &form_.call.topic, 212)};
    }
    if (kind == TipItemKind::TipLink) {
      Add(K::Prompt, "", "Link to Tip:", {6, y, 100, 10});
      list_ = Add(K::List, "?LinkList", "", {6, y + 11, 286, 88});
      SetColumns(list_, {{"Control Name", 100}, {"Procedure Name", 100}, {"Control Type", 60}});
      std::vector<std::vector<std::string>> rows;
      for (const TipStore::Name& n : tips_) rows.push_back({n.control, n.procedure, n.type});
      SetRows(list_, std::move(rows));
      y += 104;
      entry("Procedure Name:", &form_.link_proc, 150);
    }
    ok_ = Add(K::Button, "?OK", "&OK", {182, y + 4, 52, 14});
    cancel_ = Add(K::Button, "?Cancel", "&Cancel", {240, y + 4, 52, 14});
    Modify(ok_, [](rt::Control& c) { c.is_default = true; });
    SetPosition({40, 40, 300, y + 24});
  }

  int Init() override {
    if (call_) {
      SetValue(call_, std::to_string(form_.call.type));
      ShowCallFields();
    }
    Display();
    return rt::Level_Benign;
  }

  int TakeAccepted() override {
    const int f = Field();
    if (f == ok_) {
      SetResponse(rt::RequestCompleted);
      Close();
    } else if (f == cancel_) {
      SetResponse(rt::RequestCancelled);
      Close();
    } else if (f == choose_) {
      std::string font = form_.font;
      if (ChooseTipFont(font)) {
        form_.font = font;
        Display();
      }
    } else if (f == call_) {
      form_.call.type = std::atoi(Value(call_).c_str());
      ShowCallFields();
    }
    return rt::Level_Benign;
  }

  int TakeNewSelection() override {
    if (Field() == list_) {
      const size_t row = size_t(std::atoi(Value(list_).c_str()));
      if (row >= 1 && row <= tips_.size()) {
        form_.link_control = tips_[row - 1].control;
        form_.link_proc = tips_[row - 1].procedure;
        Display();
      }
    }
    return rt::Level_Benign;
  }

 private:
  // Only the entries of the chosen call type show.
  void ShowCallFields() {
    for (int f : exe_) SetVisible(f, form_.call.type == kCallExe);
    for (int f : msg_) SetVisible(f, form_.call.type == kCallMsg);
    for (int f : hlp_) SetVisible(f, form_.call.type == kCallHlp);
    // A prompt is the control before its entry.
    for (const auto* set : {&exe_, &msg_, &hlp_})
      for (int f : *set) SetVisible(f - 1, Visible(f));
  }

  TipItemKind kind_;
  ItemSettingsForm& form_;
  const std::vector<TipStore::Name>& tips_;
  int font_ = 0, choose_ = 0, call_ = 0, list_ = 0, ok_ = 0, cancel_ = 0;
  std::vector<int> exe_, msg_, hlp_;
};

class FontWindow : public rt::Window {
 public:
  explicit FontWindow(std::string& font)
      : Window("twSelectFont", "Select the Font for this String", {40, 40, 220, 100}),
        font_(font),
        name_(FontPart(font, 0)),
        size_(FontPart(font, 1)),
        colour_(FontPart(font, 2)),
        style_(FontPart(font, 3)) {
    int y = 6;
    auto entry = [&](const char* prompt, std::string* var, int w, const char* tip) {
      Add(K::Prompt, "", prompt, {6, y + 2, 50, 10});
      const int f = Add(K::Entry, "", "", {60, y, w, 12});
      Bind(f, var);
      SetTip(f, tip);
      y += 16;
    };
    entry("&Name:", &name_, 150, "The font's name, as \"DejaVu Sans\"");
    entry("&Size:", &size_, 40, "Points");
    entry("&Colour:", &colour_, 80, "A number: blue * 65536 + green * 256 + red");
    entry("St&yle:", &style_, 80,
          "The weight (400 normal, 700 bold) plus 4096 italic, 8192 underline, 16384 strikeout");
    ok_ = Add(K::Button, "?OK", "&OK", {102, y + 4, 52, 14});
    cancel_ = Add(K::Button, "?Cancel", "&Cancel", {160, y + 4, 52, 14});
    Modify(ok_, [](rt::Control& c) { c.is_default = true; });
  }

  int Init() override {
    Display();
    return rt::Level_Benign;
  }

  int TakeAccepted() override {
    if (Field() == ok_) {
      font_ = FontText(name_, size_, colour_, style_);
      SetResponse(rt::RequestCompleted);
      Close();
    } else if (Field() == cancel_) {
      SetResponse(rt::RequestCancelled);
      Close();
    }
    return rt::Level_Benign;
  }

 private:
  std::string& font_;
  std::string name_, size_, colour_, style_;
  int ok_ = 0, cancel_ = 0;
};

}  // namespace

TipItemKind KindOfItem(const TipItem& item) {
  if (rt::Trim(item.name).empty()) return TipItemKind::None;
  if (rt::EqualNoCase(item.type, kItemString)) return TipItemKind::Run;
  if (rt::EqualNoCase(item.type, kItemButton)) return TipItemKind::Button;
  if (rt::EqualNoCase(item.type, kItemHttp)) return TipItemKind::WebLink;
  if (rt::EqualNoCase(item.type, kItemLnk)) return TipItemKind::TipLink;
  if (rt::EqualNoCase(item.type, kItemBullet)) return TipItemKind::Bullet;
  return TipItemKind::None;
}

ItemSettingsForm FormFor(TipItemKind kind, const TipItem& item, const TipSettings& settings) {
  ItemSettingsForm f;
  f.font = FindSetting(settings, item.name, "FONT");
  f.tooltip = FindSetting(settings, item.name, "TOOLTIP");
  if (kind == TipItemKind::Button) {
    if (f.tooltip.empty()) f.tooltip = kDefaultButtonTooltip;
    f.call = SplitCall(FindSetting(settings, item.name, "CALL"));
  }
  f.link_proc = FindSetting(settings, item.name, "LINKTIPPROC");
  f.link_control = FindSetting(settings, item.name, "LINKTIPCTL");
  return f;
}

void StoreItemSettings(TipItemKind kind, const TipItem& item, const ItemSettingsForm& form,
                       TipSettings& settings) {
  const std::string text = CutText(item.text, kSettingTextMax);
  auto store = [&](const char* prop, const std::string& value) {
    StoreSetting(settings, {item.name, prop, value, text});
  };
  switch (kind) {
    case TipItemKind::Run:
      store("FONT", form.font);
      if (!rt::Trim(form.font).empty()) SetLastFont(form.font);
      break;
    case TipItemKind::Button: {
      store("TOOLTIP", CutText(form.tooltip, kTooltipMax));
      CallParts call = form.call;
      call.command = CutText(call.command, kCommandMax);
      call.file = CutText(call.file, kHelpPartMax);
      call.topic = CutText(call.topic, kHelpPartMax);
      store("CALL", ComposeCall(call));
      break;
    }
    case TipItemKind::WebLink:
      store("TOOLTIP", CutText(form.tooltip, kTooltipMax));
      break;
    case TipItemKind::TipLink:
      store("TOOLTIP", CutText(form.tooltip, kTooltipMax));
      store("LINKTIPPROC", form.link_proc);
      store("LINKTIPCTL", form.link_control);
      break;
    case TipItemKind::Bullet:
    case TipItemKind::None:
      break;
  }
}

bool twLinkTipSettings(const TipItem& item, TipSettings& settings,
                       const std::vector<TipStore::Name>& tips) {
  const TipItemKind kind = KindOfItem(item);
  ItemSettingsForm form = FormFor(kind, item, settings);
  ItemSettingsWindow w(kind, form, tips);
  if (w.Run() != rt::RequestCompleted) return false;
  StoreItemSettings(kind, item, form, settings);
  return true;
}

bool ChooseTipFont(std::string& font) {
  FontWindow w(font);
  return w.Run() == rt::RequestCompleted;
}

}  // namespace help
