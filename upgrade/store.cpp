#include "upgrade/store.h"

#include <climits>
#include <mutex>
#include <set>

#include "rt/dll.h"
#include "rt/fixed.h"
#include "rt/ini.h"
#include "rt/mutex.h"
#include "upgrade/layout_image.h"
#include "upgrade/messages.h"
#include "upgrade/upgrade.h"

namespace upgrade {
namespace {

// A store record; the image (up to 40000 bytes) is kept as hexadecimal text.
struct UpgRecord {
  rt::Text<50> LABEL;
  rt::Text<20> PREFIX;
  rt::Text<10> DRIVER;
  int16_t VERSION = 0;
  int32_t EXTRA1 = 0;
  int32_t EXTRA2 = 0;
  rt::Text<50> EXTRA3;
  rt::Text<2 * (kMaxImage + 1)> FMT;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l(
        "Upg2", sizeof(UpgRecord),
        {RT_FIELD(UpgRecord, LABEL), RT_FIELD(UpgRecord, PREFIX), RT_FIELD(UpgRecord, DRIVER),
         RT_FIELD(UpgRecord, VERSION), RT_FIELD(UpgRecord, EXTRA1), RT_FIELD(UpgRecord, EXTRA2),
         RT_FIELD(UpgRecord, EXTRA3), RT_FIELD(UpgRecord, FMT)});
    return l;
  }
};

std::vector<rt::KeyDef> StoreKeys() {
  return {{"UPG:KEY", {1, 4}, rt::KEY_NoCase},
          {"UPG:PREKEY", {2, 4}, rt::KEY_Dup | rt::KEY_NoCase}};
}

struct State {
  rt::Mutex m{rt::LockRank::kLeaf, "the upgrade store's folder"};
  std::string folder;
  std::once_flag rebuilt;  // "/buildupg" is done once a run; the others wait for it
};

State& S() {
  static State* s = new State;
  return *s;
}

std::string Hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

std::optional<std::string> Unhex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  auto v = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  std::string s;
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int hi = v(hex[i]), lo = v(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    s += char(hi << 4 | lo);
  }
  return s;
}

bool IsSqlCode(std::string_view c) {
  return c == "MSS" || c == "ORA" || c == "ASA" || c == "ODB";
}

// Opens the store (made when missing); 0 or the table's error after the M2 message.
int OpenStore(rt::TableOf<UpgRecord>& t) {
  t.SetName(StorePath());
  const int e = t.Open();
  if (e == 0 || e == rt::TABLE_FileAlreadyOpen) return 0;
  Stop(Msg::M2Register, " " + std::to_string(e) + " " + t.ErrorText() + " Name:" + StorePath());
  return e;
}

}  // namespace

void SetStoreFolder(std::string folder) {
  rt::MutexGuard g(S().m);
  S().folder = std::move(folder);
}

std::string StorePath() {
  std::string folder = rt::Ini(LibraryIniPath()).Get("Shiftwell", "Path", "");
  if (folder.empty()) {
    rt::MutexGuard g(S().m);
    folder = S().folder;
  }
  if (folder.empty()) folder = rt::ProgramFolder();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "Upg.Tps";
}

bool LayoutChanged(std::string_view stored, std::string_view current) {
  const bool stored_marked = !stored.empty() && stored[0] == '1';
  const bool current_marked = !current.empty() && current[0] == '1';
  if (stored_marked != current_marked) return false;
  const std::string_view code = stored.substr(stored_marked ? 1 : 0, 3);
  if (code == "MEM") return false;
  int zeros = 0;
  for (size_t i = 0; i < current.size(); ++i) {
    if (i >= stored.size()) return true;  // a longer current layout is a change too
    if (stored[i] == '\0') ++zeros;
    if (zeros == 2) continue;  // from the second zero byte up to the next one
    if (zeros == 1 && IsSqlCode(code)) continue;
    if (stored[i] != current[i]) return true;
  }
  return stored.size() != current.size() && zeros != 2;
}

bool ds_UsingFile(const rt::TableDef& def, std::string_view file, int16_t version,
                  std::string_view label, std::string_view prefix) {
  if (UsingFileVersion(prefix) != 0) return false;
  const PhaseTimer timed(Phase::Register);
  const SwitchSet& sw = Switches();
  rt::TableOf<UpgRecord> store(StoreKeys(), "Upg2");
  if (sw.buildUpg) {
    // Not under the state's lock: the rebuild opens the file and may show a stop message.
    std::call_once(S().rebuilt, [&store] {
      store.SetName(StorePath());
      if (store.Open() != 0)
        StopText("Error Building file on Open : " + store.ErrorText());
      else if (store.BuildKeys() != 0)
        StopText("Error Building file on Build : " + store.ErrorText());
      store.Close();
    });
  }
  if (OpenStore(store) != 0) return false;
  std::string image;
  store.ClearBuffer();
  store.rec.LABEL = label;
  store.rec.VERSION = version;
  if (store.Get(1) != 0) {
    const int r = ReadFormat(def, "TPS", prefix, image);
    if (r == kImageNoDriver || r == kImageTooLarge) {
      Stop(r == kImageNoDriver ? Msg::M10 : Msg::M14Register, " " + std::string(label));
      return false;
    }
    store.ClearBuffer();
    store.rec.LABEL = label;
    store.rec.VERSION = version;
    store.rec.PREFIX = rt::Upper(prefix);
    store.rec.FMT = Hex(image);
    if (store.Add() != 0)
      UpgradeLog("Could not store the layout of " + std::string(label) + ": " + store.ErrorText());
    UpgradeTrace("Stored the layout of " + std::string(label) + " version " +
                 std::to_string(version));
  } else if (!sw.loadFast) {
    const std::optional<std::string> stored = Unhex(store.rec.FMT.View());
    const int r = ReadFormat(def, "TPS", prefix, image);
    if (r == kImageNoDriver || r == kImageTooLarge) {
      Stop(r == kImageNoDriver ? Msg::M10 : Msg::M14Compare, " " + std::string(label));
    } else if (!stored || LayoutChanged(*stored, image)) {
      Stop(Msg::M1, " " + std::string(label));
    }
  }
  store.Close();
  ds_UsingFile(file, version, label, prefix);
  return true;
}

std::optional<std::string> StoredImage(std::string_view label, int16_t version) {
  rt::TableOf<UpgRecord> store(StoreKeys(), "Upg2");
  store.SetName(StorePath());
  if (store.Open(rt::TableOptions{.create = false}) != 0) return std::nullopt;
  store.ClearBuffer();
  store.rec.LABEL = label;
  store.rec.VERSION = version;
  if (store.Get(1) != 0) return std::nullopt;
  return Unhex(store.rec.FMT.View());
}

std::optional<std::vector<StoredLayout>> StoredLayouts(std::string_view prefix) {
  std::vector<StoredLayout> out;
  rt::TableOf<UpgRecord> store(StoreKeys(), "Upg2");
  const std::string path = StorePath();
  store.SetName(path);
  if (const int e = store.Open(rt::TableOptions{.create = false})) {
    Stop(Msg::M2Upgrade, std::to_string(e) + " " + store.ErrorText() + " Name:" + path);
    return std::nullopt;
  }
  // "/debugshiftwellf": a stop box each time the stored field lists are loaded.
  if (Switches().debugFields) StopText("LoadSrcQueue");
  store.ClearBuffer();
  store.rec.PREFIX = prefix;
  store.rec.VERSION = INT16_MIN;
  const std::string wanted = rt::Upper(rt::Clip(prefix));
  store.ScanFrom(2, [&] {
    if (rt::Upper(store.rec.PREFIX.View()) != wanted) return false;
    if (std::optional<std::string> image = Unhex(store.rec.FMT.View()))
      out.push_back({store.rec.VERSION, std::string(store.rec.LABEL.View()), std::move(*image)});
    return true;
  });
  return out;
}

}  // namespace upgrade
