#include "ui/dns_queue.h"

#include <algorithm>

#include "core/globals.h"
#include "core/lock.h"
#include "ui/ui.h"
#include "xmlstore/quire_base.h"

namespace ui {
namespace {

using K = rt::ControlKind;

constexpr int kMinWidth = 349, kMinHeight = 302;  // the window's smallest size
constexpr int32_t kCountTimer = 300;              // hundredths of a second

// The columns in the record's order; a width of 0 keeps a column hidden.
const std::vector<rt::ListColumn>& Columns() {
  static const std::vector<rt::ListColumn> cols = {
      {"SS2000", 0, true},
      {"ID", 0, true},
      {"Q", 0},
      {"AA", 0},
      {"Domain", 80},
      {"Q", 12, true},
      {"A", 12, true},
      {"Authority", 0},
      {"Additional", 0},
      {"Type", 0},
      {"Class", 0},
      {"TTL", 30, true},
      {"MX Pref", 34, true},
      {"MX Exchange", 90},
      {"A_IP", 0, true},
      {"IP", 64},
      {"NS", 0},
      {"CNAME", 0},
  };
  return cols;
}

}  // namespace

std::vector<std::string> DNSCacheRow(const delivery::ES_qDNSCacheType& r) {
  auto n = [](int64_t v) { return std::to_string(v); };
  return {n(r.SecondsSince2000),
          n(r.ID),
          n(r.QR),
          n(r.AA),
          r.DomainName.Str(),
          n(r.Question),
          n(r.Answer),
          n(r.Authority),
          n(r.Additional),
          n(r.Type),
          n(r.Class),
          n(r.TTL),
          n(r.MX_Preference),
          r.MX_Exchange.Str(),
          n(r.A_IP),
          r.A_IPStr.Str(),
          r.NS.Str(),
          r.CNAME.Str()};
}

size_t FirstShownDNSRow(const std::vector<int32_t>& ids, size_t most) {
  if (ids.size() <= most) return 0;
  size_t first = ids.size() - most;
  // An answer cut in two is left out, unless nothing of the window would be left.
  size_t whole = first;
  while (whole < ids.size() && ids[whole] == ids[first - 1]) ++whole;
  return whole < ids.size() ? whole : first;
}

DNSQueueWindow::DNSQueueWindow(delivery::MXQuireXMLCache& cache)
    : ToolWindow("DNSQueue", "Devev Udizev - DNS - MX Info", {0, 0, kMinWidth, kMinHeight}),
      cache_(cache) {
  Add(K::Prompt, "?Prompt",
      "This is the list of the cached MX records. MX records are used when you use the Direct "
      "method for sending emails.",
      {8, 6, 333, 20});
  list_box_ = Add(K::List, "?DNSLISTBOX", "", {8, 30, 333, 240});
  SetColumns(list_box_, Columns());
  count_ = Add(K::String, "?RECORDCOUNT", "Record Count", {8, 280, 150, 14});
  refresh_ = Add(K::Button, "?BUTTONREFRESH", "&Refresh", {229, 280, 54, 14});
  close_ = Add(K::Button, "?BUTTONCLOSE", "Close", {287, 280, 54, 14});
  Modify(close_, [](rt::Control& c) { c.is_default = true; });
  // The list takes what the window grows by; the line below it keeps to the bottom, its buttons
  // to the right.
  anchors_ = {{list_box_, Get(list_box_).pos, true, false, false},
              {count_, Get(count_).pos, false, false, true},
              {refresh_, Get(refresh_).pos, false, true, true},
              {close_, Get(close_).pos, false, true, true}};
}

int DNSQueueWindow::Setup() {
  {
    core::GlobalLock g;
    Modify(list_box_, [](rt::Control& c) { c.line_height = core::GlobalOptions.LineHeight; });
  }
  SetMinSize(kMinWidth, kMinHeight);
  Layout();
  LoadDNSCacheList();
  SetTimer(kCountTimer);
  return rt::Level_Benign;
}

// The copy is taken while the cache holds the process lock; the window then works on its copy.
void DNSQueueWindow::LoadDNSCacheList() {
  cache_.Wait(xmlstore::kWaitTag);
  list_.Free();
  cache_.CopyQueue(list_, 0);
  cache_.Release(xmlstore::kReleaseTag);
  Post(ES_Event_Display);
}

void DNSQueueWindow::ShowList() {
  std::vector<int32_t> ids;
  ids.reserve(list_.Records());
  for (const delivery::ES_qDNSCacheType& r : list_.Rows()) ids.push_back(r.ID);
  std::vector<std::vector<std::string>> rows;
  for (size_t i = FirstShownDNSRow(ids, kShownDNSRows); i < ids.size(); ++i)
    rows.push_back(DNSCacheRow(list_.Rows()[i]));
  SetRows(list_box_, std::move(rows));
}

void DNSQueueWindow::Layout() {
  const rt::Rect now = Position();
  const int dw = std::max(0, now.w - kMinWidth), dh = std::max(0, now.h - kMinHeight);
  ModifyAll([&](rt::Control& c) {
    for (const Anchor& a : anchors_) {
      if (a.feq != c.feq) continue;
      rt::Rect r = a.base;
      if (a.grow) r.w += dw, r.h += dh;
      if (a.move_x) r.x += dw;
      if (a.move_y) r.y += dh;
      if (c.pos == r) return false;
      c.pos = r;
      return true;
    }
    return false;
  });
}

int DNSQueueWindow::TakeWindowEvent() {
  switch (EventNo()) {
    case rt::EVENT_Timer:
      if (int64_t(list_.Records()) != shown_count_) {
        shown_count_ = int64_t(list_.Records());
        SetText(count_, std::to_string(shown_count_) + " records");
      }
      break;
    case ES_Event_Display:
      ShowList();
      Display();
      break;
    case rt::EVENT_Sized:
      Layout();
      break;
    default:
      break;
  }
  return rt::Level_Benign;
}

int DNSQueueWindow::TakeAccepted() {
  if (Field() == refresh_) {
    LoadDNSCacheList();
  } else if (Field() == close_) {
    SetResponse(rt::RequestCompleted);
    Close();
  }
  return rt::Level_Benign;
}

void DNSQueue() {
  DNSQueueWindow w;
  w.Run();
}

}  // namespace ui
