#include "console/input.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <nlohmann/json.hpp>
#include <optional>

#include "rt/prompt.h"
#include "rt/window.h"

namespace console {

using nlohmann::json;

namespace {

constexpr const char* kDeskLocked = "The desk is locked: an operator must log in first.";

InputResult Bad(std::string why) {
  return {400, std::move(why)};
}
InputResult Refused(std::string why) {
  return {409, std::move(why)};
}

std::optional<json> ParseObject(std::string_view body) {
  json j = json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!j.is_object()) return std::nullopt;
  return j;
}

// An integer member within [lo, hi]; `fallback` when absent, nullopt when malformed.
std::optional<int64_t> IntMember(const json& j, const char* name, int64_t lo, int64_t hi,
                                 std::optional<int64_t> fallback = std::nullopt) {
  auto it = j.find(name);
  if (it == j.end()) return fallback;
  if (!it->is_number_integer()) return std::nullopt;
  int64_t v = it->is_number_unsigned() ? int64_t(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX))
                                       : it->get<int64_t>();
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<int64_t> ParseInt(const std::string& s) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

struct EventName {
  const char* name;
  int32_t event;
};
const EventName kEvents[] = {
    {"accepted", rt::EVENT_Accepted},   {"newselection", rt::EVENT_NewSelection},
    {"selected", rt::EVENT_Selected},   {"alertkey", rt::EVENT_AlertKey},
    {"mousedown", rt::EVENT_MouseDown}, {"closewindow", rt::EVENT_CloseWindow},
    {"moved", rt::EVENT_Moved},         {"sized", rt::EVENT_Sized},
    {"help", rt::EVENT_Help},           {"mousein", rt::EVENT_MouseIn},
    {"mouseout", rt::EVENT_MouseOut},
};

// "pos": [x, y, w, h] in dialog units, within what a window may be given.
std::optional<rt::Rect> PosMember(const json& j) {
  auto it = j.find("pos");
  if (it == j.end() || !it->is_array() || it->size() != 4) return std::nullopt;
  int v[4];
  for (size_t i = 0; i < 4; ++i) {
    const json& n = (*it)[i];
    if (!n.is_number_integer()) return std::nullopt;
    const int64_t x = n.is_number_unsigned()
                          ? int64_t(std::min<uint64_t>(n.get<uint64_t>(), INT32_MAX))
                          : n.get<int64_t>();
    if (x < INT32_MIN || x > INT32_MAX) return std::nullopt;
    v[i] = int(x);
  }
  rt::Rect r{v[0], v[1], v[2], v[3]};
  if (!rt::PlacementInBounds(r)) return std::nullopt;
  return r;
}

int CountChildren(const rt::WindowInfo& w, int feq, rt::ControlKind kind) {
  return int(std::count_if(w.controls.begin(), w.controls.end(), [&](const rt::Control& c) {
    return c.parent == feq && c.kind == kind;
  }));
}

// Whether `value` is a screen value the control can hold; empty when it is.
std::string CheckValue(const rt::WindowInfo& w, const rt::Control& c, const std::string& value) {
  using K = rt::ControlKind;
  auto position = [&](int count) -> std::string {
    auto n = ParseInt(value);
    if (!n || *n < 0 || *n > count) return "The choice is not one the control offers.";
    return "";
  };
  switch (c.kind) {
    case K::Check:
      return value == "0" || value == "1" ? "" : "A check box takes 1 or 0.";
    case K::Option:
      return position(CountChildren(w, c.feq, K::Radio));
    case K::Sheet:
      return position(CountChildren(w, c.feq, K::Tab));
    case K::DropList:
      return position(int(c.items.size()));
    case K::List:
      return position(int(c.rows.size()));
    case K::Spin: {
      if (c.readonly) return "The control is read-only.";
      if (c.range_lo >= c.range_hi) return "";
      auto n = ParseInt(value);
      if (!n || *n < c.range_lo || *n > c.range_hi) return "The number is out of range.";
      return "";
    }
    case K::Entry:
    case K::Text:
    case K::DropCombo:
      return c.readonly ? "The control is read-only." : "";
    default:
      return "This control takes no value.";
  }
}

}  // namespace

InputResult ApplyInput(std::string_view body, int desk) {
  auto j = ParseObject(body);
  if (!j) return Bad("The request is not a JSON object.");
  auto id = IntMember(*j, "window", 1, INT_MAX);
  auto feq = IntMember(*j, "feq", 0, INT_MAX, 0);
  if (!id || !feq) return Bad("\"window\" and \"feq\" must be numbers.");
  auto ev_it = j->find("event");
  if (ev_it == j->end() || !ev_it->is_string()) return Bad("\"event\" is missing.");
  const EventName* ev = nullptr;
  for (const auto& e : kEvents)
    if (ev_it->get<std::string>() == e.name) ev = &e;
  if (!ev) return Bad("Unknown event.");
  auto param = IntMember(*j, "param", INT32_MIN, INT32_MAX, 0);
  if (!param) return Bad("\"param\" must be a number.");

  bool has_value = false;
  std::string value;
  if (auto v = j->find("value"); v != j->end()) {
    if (!v->is_string()) return Bad("\"value\" must be text.");
    value = v->get<std::string>();
    if (value.size() > kMaxInputValue) return Bad("The value is too long.");
    has_value = true;
  }

  rt::WindowInfo info;
  bool found = false;
  for (auto& w : rt::SnapshotWindows())
    if (w.id == *id) {
      info = std::move(w);
      found = true;
      break;
    }
  if (!found) return Refused("The window is closed.");
  // Another console session's window is as good as closed here: it is not shown here either.
  if (info.desk != 0 && info.desk != desk) return Refused("The window is closed.");
  if (!rt::DeskSees(desk, info.desk, info.thread)) return Refused(kDeskLocked);
  rt::DeskTouched(desk);

  int64_t event_param = *param;
  const bool placing = ev->event == rt::EVENT_Moved || ev->event == rt::EVENT_Sized;
  if (*feq == 0) {
    // The window itself takes its close box, and a move or resize by its frame.
    if (placing) {
      auto pos = PosMember(*j);
      if (!pos || has_value)
        return Bad("\"pos\" must be [x, y, width, height] within the desk's bounds.");
      if (!rt::PlaceWindow(int(*id), ev->event, *pos))
        return Refused("The window did not take the move: it is closed or hidden.");
      return {};
    }
    if (ev->event != rt::EVENT_CloseWindow || has_value) return Bad("Not an event of a window.");
  } else {
    if (placing) return Bad("Not an event of a control.");
    if (*feq > int64_t(info.controls.size())) return Refused("No such control.");
    const rt::Control& c = info.controls[size_t(*feq - 1)];
    if (ev->event == rt::EVENT_CloseWindow) return Bad("Not an event of a control.");
    if (ev->event == rt::EVENT_Help && !info.context_help)
      return Refused("The window has no help on its controls.");
    if (ev->event == rt::EVENT_AlertKey &&
        std::find(c.alert_keys.begin(), c.alert_keys.end(), *param) == c.alert_keys.end())
      return Refused("The control does not take that key.");
    if ((ev->event == rt::EVENT_MouseIn || ev->event == rt::EVENT_MouseOut) && !c.track_mouse)
      return Bad("The control does not track the pointer.");
    if (ev->event == rt::EVENT_MouseDown) {
      if (c.kind != rt::ControlKind::List) return Bad("Only a list takes mouse presses.");
      std::string zone = "rows";
      if (auto z = j->find("zone"); z != j->end()) {
        if (!z->is_string()) return Bad("Bad zone or column.");
        zone = z->get<std::string>();
      }
      auto column = IntMember(*j, "column", 0, int64_t(c.columns.size()), 0);
      if (!column || (zone != "header" && zone != "rows")) return Bad("Bad zone or column.");
      event_param = rt::ListMouseParam(zone == "header" ? rt::ListZone_Header : rt::ListZone_Rows,
                                       int(*column));
    }
    if (has_value) {
      std::string why = CheckValue(info, c, value);
      if (!why.empty()) return Refused(why);
    }
  }
  InputResult taken;
  if (!rt::InputToWindow(int(*id), int(*feq), ev->event, std::move(value), has_value, event_param,
                         desk, &taken.input))
    return Refused(
        "The window did not take the input: it is closed, or the control is hidden "
        "or disabled.");
  return taken;
}

InputResult ApplyAnswer(std::string_view body, int desk) {
  auto j = ParseObject(body);
  if (!j) return Bad("The request is not a JSON object.");
  auto id = IntMember(*j, "id", 1, INT_MAX);
  auto answer = IntMember(*j, "answer", 0, INT_MAX);
  if (!id || !answer) return Bad("\"id\" and \"answer\" must be numbers.");
  for (const rt::PendingPrompt& p : rt::PendingPrompts()) {
    if (p.id != *id) continue;
    if (p.desk != 0 && p.desk != desk)
      return Refused("The prompt is gone or does not offer that answer.");
    if (!rt::DeskSees(desk, p.desk, p.thread)) return Refused(kDeskLocked);
  }
  rt::DeskTouched(desk);
  if (!rt::AnswerPrompt(int(*id), int(*answer), desk))
    return Refused("The prompt is gone or does not offer that answer.");
  return {};
}

InputResult ApplyTrayClick(std::string_view body, int desk) {
  auto j = ParseObject(body);
  if (!j) return Bad("The request is not a JSON object.");
  auto b = j->find("button");
  if (b == j->end() || !b->is_string() ||
      (b->get<std::string>() != "left" && b->get<std::string>() != "right"))
    return Bad("\"button\" must be \"left\" or \"right\".");
  if (!rt::DeskOpen(desk)) return Refused(kDeskLocked);
  rt::DeskTouched(desk);
  if (!rt::TrayClick(b->get<std::string>() == "right", desk))
    return Refused("There is no tray icon.");
  return {};
}

}  // namespace console
