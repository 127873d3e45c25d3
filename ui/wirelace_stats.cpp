#include "ui/wirelace_stats.h"

#include <algorithm>
#include <cstring>

#include "net/options.h"
#include "ui/ui.h"

namespace ui {
namespace {

using K = rt::ControlKind;

constexpr int kMaxInterval = 999;  // three digits
constexpr int kVirtualSizeAt = 200;  // the process's virtual size, in kilobytes

// Where the window puts things (dialog units): two blocks side by side, each a
// label column and the "size" and "bytes" columns; one line every kLine from
// kTop.
constexpr int kLabelW = 108, kValueW = 52, kGap = 2;  // a value: up to 11 characters
constexpr int kBlockX[] = {8, 234};
constexpr int kTop = 36, kLine = 13, kH = 12;
constexpr int kFooterY = 266;

// A line of a block: its label and the offsets of its two numbers (-1: none in
// that column).
struct Line {
  const char* label;
  int size_at, bytes_at;
};
// The peer layer's lists and counters on the left, the connections' lists and
// the process's totals on the right.
constexpr Line kAutoLines[] = {
    {"qAutoNetID", 0, 4},
    {"qAutoNotify", 8, 12},
    {"qAutoLocalServices", 16, 20},
    {"qAutoNetServices", 24, 28},
    {"qAutoInMsg", 32, 36},
    {"qAutoOrderInfo", 40, 44},
    {"qAutoListeningSockets", 48, 52},
    {"qAutoSendingSockets", 56, 60},
    {"qAutoOutgoingPacketsList", 64, 68},
    {"qAutoOutgoingPacketsData", 72, 76},
    {"qAutoReceivedPacketsList", 80, 84},
    {"qAutoReceivedPacketsBase", 88, 92},
    {"qAutoNetRemote", 96, 100},
    {"qAutoLocalIPs", 104, 108},
    {"Auto Packets Dup / Received", 112, 120},
    {"Auto Packets Resent / Sent", 128, 116},
    {"Auto Outgoing not sent yet", 132, -1},
};
constexpr Line kSimpleLines[] = {
    {"qSimpleClientSockets", 144, 148},
    {"qSimplrIzavudListeningPorts", 152, 156},
    {"qSimplrIzavudConnections", 160, 164},
    {"qSimpleOutData", 168, 172},
    {"qSimpleOutList", 176, 180},
    {"qSimpleInData", 184, 188},
    {"All Bytes Sent", -1, 192},
    {"All Bytes Received", -1, 196},
    {"Virtual Size (Memory)", -1, 200},
};

}  // namespace

NetStatsWords StatsWords(const net::Net_DLLStatsType& block) {
  NetStatsWords w;
  std::memcpy(w.data(), &block, sizeof w);
  return w;
}

const std::vector<StatsField>& WirelaceStatsFields() {
  static const std::vector<StatsField> fields = {
      {0, "?NETID_SIZE"},
      {4, "?NETID_BYTES"},
      {8, "?NOTIFY_SIZE"},
      {12, "?NOTIFY_BYTES"},
      {16, "?LOCALSERVICES_SIZE"},
      {20, "?LOCALSERVICES_BYTES"},
      {24, "?NETSERVICES_SIZE"},
      {28, "?NETSERVICES_BYTES"},
      {32, "?INMSG_SIZE"},
      {36, "?INMSG_BYTES"},
      {40, "?ORDERINFO_SIZE"},
      {44, "?ORDERINFO_BYTES"},
      {48, "?LISTENINGSOCKETS_SIZE"},
      {52, "?LISTENINGSOCKETS_BYTES"},
      {56, "?SENDINGSOCKETS_SIZE"},
      {60, "?SENDINGSOCKETS_BYTES"},
      {64, "?OUTGOINGPACKETSLIST_SIZE"},
      {68, "?OUTGOINGPACKETSLIST_BYTES"},
      {72, "?OUTGOINGPACKETSDATA_SIZE"},
      {76, "?OUTGOINGPACKETSDATA_BYTES"},
      {80, "?RECEIVEDPACKETSLIST_SIZE"},
      {84, "?RECEIVEDPACKETSLIST_BYTES"},
      {88, "?RECEIVEDPACKETSBASE_SIZE"},
      {92, "?RECEIVEDPACKETSBASE_BYTES"},
      {96, "?REMOTE_SIZE"},
      {100, "?REMOTE_BYTES"},
      {104, "?LOCALIPS_SIZE"},
      {108, "?LOCALIPS_BYTES"},
      {112, "?DATAPACKETSDUPLICATESRECEIVED"},
      {116, "?DATAPACKETSSENT:2"},
      {120, "?DATAPACKETSRECEIVED"},
      {128, "?RESENTOUTGOINGPACKETS"},
      {132, "?OUTGOINGPACKETSNOTSENT"},
      {144, "?SIMPLECLIENTSOCKETS_SIZE"},
      {148, "?SIMPLECLIENTSOCKETS_BYTES"},
      {152, "?SIMPLRIZAVUDLISTENINGPORTS_SIZE"},
      {156, "?SIMPLRIZAVUDLISTENINGPORTS_BYTES"},
      {160, "?SIMPLRIZAVUDCONNECTIONS_SIZE"},
      {164, "?SIMPLRIZAVUDCONNECTIONS_BYTES"},
      {168, "?SIMPLEOUTDATA_SIZE"},
      {172, "?SIMPLEOUTDATA_BYTES"},
      {176, "?SIMPLEOUTLIST_SIZE"},
      {180, "?SIMPLEOUTLIST_BYTES"},
      {184, "?SIMPLEINDATA_SIZE"},
      {188, "?SIMPLEINDATA_BYTES"},
      {192, "?BYTESSENT:2"},
      {196, "?BYTESRECEIVED"},
      {200, "?VIRTUALSIZE"},
  };
  return fields;
}

std::string MemoryText(int64_t kb) {
  if (kb < 100 * 1024) return std::to_string(kb) + " KB";
  return std::to_string((kb + 512) / 1024) + " MB";
}

std::string NextSpin(const std::string& spin) {
  if (spin == "+") return "-";
  if (spin == "-") return "|";
  return "+";
}

WirelaceStatsWindow::WirelaceStatsWindow(Source source)
    : ToolWindow("WirelaceStats", "Wirelace Stats Window", {0, 0, 458, 288}),
      source_(std::move(source)) {
  Declare();
}

void WirelaceStatsWindow::Declare() {
  const std::vector<StatsField>& all = WirelaceStatsFields();
  fields_.assign(all.size(), 0);
  auto index_of = [&](int offset) {
    return size_t(std::find_if(all.begin(), all.end(),
                               [&](const StatsField& f) { return f.offset == offset; }) -
                  all.begin());
  };
  no_help_.push_back(
      Add(K::Prompt, "?WIRELACESTATS", " Wirelace DLL Queue Statistics ", {8, 6, 442, 12}));
  const auto block = [&](int x, const auto& lines) {
    const int size_x = x + kLabelW + kGap, bytes_x = size_x + kValueW + kGap;
    no_help_.push_back(Add(K::Prompt, "", "size", {size_x, kTop - 14, kValueW, kH}));
    no_help_.push_back(Add(K::Prompt, "", "bytes", {bytes_x, kTop - 14, kValueW, kH}));
    int y = kTop;
    for (const Line& l : lines) {
      no_help_.push_back(Add(K::Prompt, "", l.label, {x, y, kLabelW, kH}));
      for (auto [at, fx] : {std::pair{l.size_at, size_x}, std::pair{l.bytes_at, bytes_x}}) {
        if (at < 0) continue;
        const size_t i = index_of(at);
        fields_[i] = Add(K::String, all[i].use, "0", {fx, y, kValueW, kH});
        no_help_.push_back(fields_[i]);
      }
      y += kLine;
    }
  };
  block(kBlockX[0], kAutoLines);
  block(kBlockX[1], kSimpleLines);

  spin_field_ = Add(K::String, "?SPIN", "", {8, kFooterY, 10, 14});
  no_help_.push_back(spin_field_);
  update_hs_ = Add(K::Spin, "?UpdateHS", "", {24, kFooterY, 40, 14});
  SetRange(update_hs_, 0, kMaxInterval);
  Bind(update_hs_, &interval_);
  no_help_.push_back(Add(K::Prompt, "", "hs", {68, kFooterY, 16, 14}));
  refresh_ = Add(K::Button, "?Refresh", "&Refresh", {338, kFooterY, 54, 14});
  close_ = Add(K::Button, "?Close", "Close", {396, kFooterY, 54, 14});
  Modify(close_, [](rt::Control& c) { c.is_default = true; });
}

// Only the interval and the two buttons have tips.
std::string WirelaceStatsWindow::HelpExcluded() const {
  std::string out;
  for (int feq : no_help_) out += std::to_string(feq) + "|";
  return out + "|";
}

int WirelaceStatsWindow::Setup() {
  RefreshStats();
  interval_ = kFirstInterval;
  Display();
  SetTimer(interval_);
  return rt::Level_Benign;
}

void WirelaceStatsWindow::RefreshStats() {
  const NetStatsWords words = StatsWords(source_());
  const std::vector<StatsField>& all = WirelaceStatsFields();
  for (size_t i = 0; i < all.size(); ++i) {
    const int32_t word = words[size_t(all[i].offset / 4)];
    SetValue(fields_[i], all[i].offset == kVirtualSizeAt ? MemoryText(word) : std::to_string(word));
  }
  spin_ = NextSpin(spin_);
  SetValue(spin_field_, spin_);
  Display();
}

int WirelaceStatsWindow::TakeWindowEvent() {
  if (EventNo() == rt::EVENT_Timer) {
    // Stopped while the refresh runs, so a slow one never queues timer events.
    SetTimer(0);
    RefreshStats();
    SetTimer(std::clamp(interval_, 0, kMaxInterval));
  }
  return rt::Level_Benign;
}

int WirelaceStatsWindow::TakeAccepted() {
  const int f = Field();
  if (f == update_hs_) {
    SetTimer(std::clamp(interval_, 0, kMaxInterval));
  } else if (f == refresh_) {
    Update(update_hs_);
    RefreshStats();
  } else if (f == close_) {
    Update(update_hs_);
    SetResponse(rt::RequestCompleted);
    Close();
  }
  return rt::Level_Benign;
}

void WirelaceStats() {
  WirelaceStatsWindow w(net::NetGetDLLStats);
  w.Run();
}

}  // namespace ui
