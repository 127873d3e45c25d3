#include "console/model_json.h"

#include <utility>

namespace console {

using nlohmann::json;

namespace {

const char* IconName(rt::Icon i) {
  switch (i) {
    case rt::Icon::None:
      return "";
    case rt::Icon::Information:
      return "information";
    case rt::Icon::Exclamation:
      return "exclamation";
    case rt::Icon::Question:
      return "question";
    case rt::Icon::Hand:
      return "hand";
  }
  return "";
}

const std::pair<int, const char*> kButtons[] = {
    {rt::BUTTON_OK, "OK"},         {rt::BUTTON_YES, "&Yes"},     {rt::BUTTON_NO, "&No"},
    {rt::BUTTON_ABORT, "&Abort"},  {rt::BUTTON_RETRY, "&Retry"}, {rt::BUTTON_IGNORE, "&Ignore"},
    {rt::BUTTON_CANCEL, "Cancel"}, {rt::BUTTON_HELP, "&Help"},
};

json Rect(const rt::Rect& r) {
  return json::array({r.x, r.y, r.w, r.h});
}

}  // namespace

json ControlJson(const rt::Control& c) {
  // Fields at their defaults are left out: the page knows the defaults.
  json j = {{"feq", c.feq}, {"kind", rt::ControlKindName(c.kind)}, {"pos", Rect(c.pos)}};
  if (!c.use.empty()) j["use"] = c.use;
  if (!c.text.empty()) j["text"] = c.text;
  // A password never leaves the program: the page learns only whether one is set, and sends a
  // new one when the operator types it.
  if (c.password)
    j["masked"] = !c.value.empty();
  else if (!c.value.empty())
    j["value"] = c.value;
  if (c.parent) j["parent"] = c.parent;
  if (!c.visible) j["visible"] = false;
  if (!c.enabled) j["enabled"] = false;
  if (c.readonly) j["readonly"] = true;
  if (c.password) j["password"] = true;
  if (c.is_default) j["default"] = true;
  if (c.wizard) j["wizard"] = true;
  if (!c.tip.empty()) j["tip"] = c.tip;
  if (!c.picture.empty()) j["picture"] = c.picture;
  if (!c.items.empty()) j["items"] = c.items;
  if (c.range_lo || c.range_hi) {
    j["lo"] = c.range_lo;
    j["hi"] = c.range_hi;
  }
  if (c.step != 1) j["step"] = c.step;
  if (!c.columns.empty()) {
    json cols = json::array();
    for (const auto& col : c.columns) {
      json k = {{"header", col.header}, {"width", col.width}};
      if (col.right) k["right"] = true;
      if (col.icon) k["icon"] = true;
      if (col.sort) k["sort"] = col.sort > 0 ? "up" : "down";
      if (!col.tip.empty()) k["tip"] = col.tip;
      const size_t n = cols.size();
      if (n < c.column_fonts.size() && !c.column_fonts[n].empty()) k["font"] = c.column_fonts[n];
      if (n < c.hand_columns.size() && c.hand_columns[n]) k["hand"] = true;
      cols.push_back(std::move(k));
    }
    j["columns"] = std::move(cols);
  }
  if (!c.rows.empty()) j["rows"] = c.rows;
  if (!c.row_styles.empty()) j["styles"] = c.row_styles;
  if (!c.icons.empty()) j["icons"] = c.icons;
  if (c.line_height) j["line_height"] = c.line_height;
  if (!c.font.empty()) j["font"] = c.font;
  if (c.fill >= 0) j["fill"] = c.fill;
  if (!c.alert_keys.empty()) j["alert_keys"] = c.alert_keys;
  if (c.report_caret) j["caret"] = true;
  if (c.track_mouse) j["track"] = true;
  if (c.places_tip) j["places_tip"] = true;
  return j;
}

json WindowJson(const rt::WindowInfo& w) {
  json controls = json::array();
  for (const auto& c : w.controls) controls.push_back(ControlJson(c));
  json j = {{"id", w.id},       {"thread", w.thread},   {"procedure", w.procedure},
            {"title", w.title}, {"pos", Rect(w.pos)},   {"visible", w.visible},
            {"modal", w.modal}, {"version", w.version}, {"controls", std::move(controls)}};
  if (w.placed) j["placed"] = true;
  if (w.context_help) j["help"] = true;
  if (w.title_as_is) j["title_as_is"] = true;
  if (!w.task_name.empty()) j["task"] = w.task_name;
  if (w.on_top) j["on_top"] = true;
  if (w.opens_behind) j["behind"] = true;
  if (!w.takes_input) j["no_input"] = true;
  if (w.raised) j["raised"] = w.raised;
  if (w.focus_serial) j["focus"] = json::array({w.focus, w.focus_serial, w.focus_taken});
  if (w.taken) j["taken"] = w.taken;
  if (w.min_w || w.min_h) j["min"] = json::array({w.min_w, w.min_h});
  return j;
}

json PromptJson(const rt::PendingPrompt& p) {
  json j = {{"id", p.id},     {"thread", p.thread},   {"popup", p.popup},
            {"text", p.text}, {"caption", p.caption}, {"icon", IconName(p.icon)}};
  if (p.popup) {
    // "-" is a separator, "~" greys an entry, "+" ticks it; only selectable entries count.
    json items = json::array();
    int n = 0;
    for (const auto& raw : p.items) {
      if (raw.empty() || raw == "-") {
        items.push_back({{"separator", true}});
        continue;
      }
      std::string text = raw;
      bool enabled = true, checked = false;
      for (bool more = true; more && !text.empty();) {
        if (text[0] == '~')
          enabled = false;
        else if (text[0] == '+')
          checked = true;
        else
          more = false;
        if (more) text.erase(0, 1);
      }
      json item = {{"n", ++n}, {"text", text}, {"enabled", enabled}, {"checked", checked}};
      if (size_t(n) <= p.icons.size() && !p.icons[size_t(n) - 1].empty())
        item["icon"] = p.icons[size_t(n) - 1];
      if (n == p.bold) item["bold"] = true;
      items.push_back(std::move(item));
    }
    j["items"] = std::move(items);
  } else {
    json buttons = json::array();
    for (const auto& [value, label] : kButtons)
      if (p.buttons & value) buttons.push_back({{"value", value}, {"label", label}});
    j["buttons"] = std::move(buttons);
    j["default"] = p.default_button;
  }
  return j;
}

json TrayJson(const rt::TrayIcon& t) {
  return {{"present", t.present}, {"icon", t.icon}, {"tip", t.tip}};
}

json StateJson(int64_t version, const std::vector<rt::WindowInfo>& windows,
               const std::vector<rt::PendingPrompt>& prompts, const rt::TrayIcon& tray,
               int64_t clipboard) {
  json ws = json::array();
  for (const auto& w : windows) ws.push_back(WindowJson(w));
  json ps = json::array();
  for (const auto& p : prompts) ps.push_back(PromptJson(p));
  json j = {{"version", version},
            {"windows", std::move(ws)},
            {"prompts", std::move(ps)},
            {"tray", TrayJson(tray)}};
  // Only the number of the clipboard's last text: the text itself is taken once, on its own.
  if (clipboard) j["clipboard"] = clipboard;
  return j;
}

}  // namespace console
