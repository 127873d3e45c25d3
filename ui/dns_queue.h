// DNSQueue: the records of the DNS answer cache that direct (MX) sending uses, read-only. The
// window works on a private copy of the cache, taken under the process lock when it opens and on
// Refresh; a timer every three seconds shows the copy's record count when it changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "delivery/dns_cache.h"
#include "rt/record.h"
#include "ui/tool_window.h"

namespace ui {

// Rows the list shows at most: the newest answers, whole, in the cache's order. The record count
// still counts every row of the copy.
constexpr size_t kShownDNSRows = 1000;

// The list's cells of one cache record, one per column (hidden columns included).
std::vector<std::string> DNSCacheRow(const delivery::ES_qDNSCacheType& r);

// The first row (0-based) of `rows` the list shows: at most `most` rows from the end, starting
// at an answer's first row unless one answer alone is longer.
size_t FirstShownDNSRow(const std::vector<int32_t>& ids, size_t most);

class DNSQueueWindow : public ToolWindow {
 public:
  explicit DNSQueueWindow(delivery::MXQuireXMLCache& cache = delivery::xmlDNSCache);
  int TakeAccepted() override;
  int TakeWindowEvent() override;

  // Posted to itself after each load: the list shows the copy.
  static constexpr int32_t ES_Event_Display = rt::EVENT_User + 3;

 protected:
  int Setup() override;

 private:
  void LoadDNSCacheList();
  void ShowList();
  void Layout();

  delivery::MXQuireXMLCache& cache_;
  rt::Queue<delivery::ES_qDNSCacheType> list_;
  int64_t shown_count_ = -1;  // the count ?RECORDCOUNT shows; -1: none yet

  struct Anchor {
    int feq;
    rt::Rect base;
    bool grow, move_x, move_y;
  };
  std::vector<Anchor> anchors_;

  // Field numbers.
  int list_box_ = 0, count_ = 0, refresh_ = 0, close_ = 0;
};

}  // namespace ui
