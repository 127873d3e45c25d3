// WirelaceStats: the networking core's internal list sizes and traffic
// counters, read-only, refreshed on a timer. The numbers come from one call to
// the core (NetOptions 30), which takes its own lock; the window takes none.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/types.h"
#include "ui/tool_window.h"

namespace ui {

// The statistics block as the core fills it: 115 LONGs.
using NetStatsWords = std::array<int32_t, sizeof(net::Net_DLLStatsType) / 4>;
NetStatsWords StatsWords(const net::Net_DLLStatsType& block);

// One number the window shows: its byte offset in the block and its control.
struct StatsField {
  int offset;
  const char* use;
};
// Every number shown, in the block's order.
const std::vector<StatsField>& WirelaceStatsFields();

// The alive marker after `spin`: "+", "-", "|", then "+" again.
std::string NextSpin(const std::string& spin);
// A memory size in kilobytes as the window shows it: "N KB", or "N MB" from 100 MB.
std::string MemoryText(int64_t kb);

class WirelaceStatsWindow : public ToolWindow {
 public:
  using Source = std::function<net::Net_DLLStatsType()>;
  explicit WirelaceStatsWindow(Source source);
  int TakeAccepted() override;
  int TakeWindowEvent() override;

  static constexpr int32_t kFirstInterval = 100;  // hundredths of a second

 protected:
  int Setup() override;
  std::string HelpExcluded() const override;

 private:
  void Declare();
  void RefreshStats();

  Source source_;
  int32_t interval_ = kFirstInterval;
  std::string spin_ = "|";
  std::vector<int> fields_;  // by WirelaceStatsFields()
  std::vector<int> no_help_;

  // Field numbers.
  int spin_field_ = 0, update_hs_ = 0, refresh_ = 0, close_ = 0;
};

}  // namespace ui
