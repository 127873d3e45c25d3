#include "upgrade/upgrade_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "rt/clock.h"
#include "rt/durable.h"
#include "rt/fixed.h"
#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "rt/safe_path.h"
#include "upgrade/convert.h"
#include "upgrade/layout_image.h"
#include "upgrade/messages.h"
#include "upgrade/progress.h"
#include "upgrade/store.h"
#include "upgrade/upgrade.h"

namespace upgrade {
namespace {

rt::Mutex& LibraryMutex() {
  static rt::Mutex* m = new rt::Mutex(rt::rank::kConversion, "a table file's conversion");
  return *m;
}

// `SH_Upgrading` is 1 for the life of this object, on every way out back to what it was: 0
// after the outermost (an open whose conversion is nested in it stays 1 to its end).
class UpgradingFlag {
 public:
  UpgradingFlag() : before_(ds_UpgradingFlag()) { ds_UpgradingFlag() = 1; }
  ~UpgradingFlag() { ds_UpgradingFlag() = before_; }

 private:
  const uint8_t before_;
};

bool Exists(const std::string& p) {
  struct stat st {};
  return rt::StatNoLinks(p, st) == 0;
}

// A free name for the copy of the old file: with the option "backup" the prefix and a number
// in the file's folder, with its extension ("<folder>/TOD001.tps"), a copy that stays; else
// "<file>.dstmp001" to ".dstmp999" beside it. "" when all 999 are taken.
std::string CopyName(const std::string& path, std::string_view prefix, bool backup) {
  const std::string file = path.substr(0, path.find("\\!"));  // the whole file is copied
  const size_t slash = file.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : file.substr(0, slash + 1);
  const std::string base = file.substr(folder.size());
  const size_t dot = base.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : base.substr(dot);
  for (int n = 1; n <= 999; ++n) {
    char number[8];
    std::snprintf(number, sizeof number, "%03d", n);
    const std::string name =
        backup ? folder + std::string(prefix) + number + ext : file + ".dstmp" + number;
    if (!Exists(name)) return name;
  }
  return "";
}

// Copies a file durably (written, synced, its folder synced); a failed copy leaves nothing.
bool CopyFile(const std::string& from, const std::string& to) {
  if (rt::CopyFileSynced(from, to, /*exclusive=*/true) != 0) return false;
  rt::SyncFolder(rt::FolderOf(to));
  return true;
}

struct Kept {
  rt::Mutex m{rt::LockRank::kLeaf, "the upgrade's copies and history"};
  std::vector<std::pair<std::string, std::string>> copies;  // file, copy
  std::vector<UpgradeHistoryEntry> history;
};
Kept& K() {
  static Kept* k = new Kept;
  return *k;
}

std::string ErrorDetails(int e) {
  return std::to_string(e) + " " + rt::TableErrorText(e);
}

// The old layout a search found, and the version it was stored under.
struct Source {
  std::optional<rt::StoredTableDef> def;
  int16_t version = 0;
};

// One try of the search: the layouts stored under `prefix`, from version `start` downwards, each
// opening `path`. 0 (the source is filled when one opened it), or an error that ends the run.
int SearchLayouts(std::string_view prefix, const std::string& path, int16_t start, Source& found) {
  const std::optional<std::vector<StoredLayout>> stored = StoredLayouts(prefix);
  if (!stored) return rt::TABLE_AccessDenied;  // the store cannot be read: nothing to search
  const std::vector<StoredLayout>& layouts = *stored;
  for (auto it = layouts.rbegin(); it != layouts.rend(); ++it) {
    if (it->version > start) continue;
    std::optional<rt::StoredTableDef> old = MakeFile(it->image);
    if (!old) continue;  // its driver is not registered
    rt::Table probe(old->Def());
    probe.SetName(path);
    const int e = probe.Open(rt::TableOptions{.create = false});
    if (e == rt::TABLE_KeysMustBeRebuilt && !Switches().accept46) {
      // The copy reads the old records in file order; the keys are rebuilt all the same, as the
      // old file may be kept.
      UpgradeLog(MessageText(Msg::M17) + " " + path);
      if (const int b = probe.BuildKeys())
        StopText("Shiftwell Error building file : " + ErrorDetails(b));
    }
    probe.Close();
    if (e == rt::TABLE_NoError || e == rt::TABLE_KeysMustBeRebuilt) {
      found.def = std::move(old);
      found.version = it->version;
      return 0;
    }
    if (e == rt::TABLE_AccessDenied) {
      // The old file cannot be read: nothing can be done with it now. The program goes on.
      Stop(Msg::M15, " File : " + path);
      return e;
    }
    // 2, 47 (another layout) and the rest: the next older layout.
  }
  return 0;
}

// Every search the conversion makes, in order, until one finds the file's layout.
int FindSource(std::string_view prefix, const std::string& path, int16_t start, int cause,
               Source& found) {
  if (!(cause & kUpgradeAfterError36)) {
    if (const int e = SearchLayouts(prefix, path, start, found); e || found.def) return e;
  }
  // A table of a memo store and its owner share their layouts under "MEMAUX_" + prefix.
  const std::string upper = rt::Upper(prefix);
  const size_t memaux = upper.find("MEMAUX_");
  const std::string other = memaux != std::string::npos ? std::string(prefix.substr(memaux + 7))
                                                        : "MEMAUX_" + std::string(prefix);
  // Former names of files and legacy files would be searched next; this program keeps no list
  // of former names and registers no legacy driver, so a file's layout is only ever its own.
  return SearchLayouts(other, path, start, found);
}

}  // namespace

std::string KeptCopy(const std::string& path) {
  rt::MutexGuard g(K().m);
  for (const auto& [file, copy] : K().copies)
    if (file == path) return copy;
  return "";
}

std::vector<UpgradeHistoryEntry> UpgradeHistory() {
  rt::MutexGuard g(K().m);
  return K().history;
}

int ds_UpgradeFile(const rt::TableDef& def, const std::string& path, std::string_view prefix) {
  return ds_UpgradeFileEx(def, path, prefix, 0);
}

int ds_UpgradeFileEx(const rt::TableDef& def, const std::string& path, std::string_view prefix,
                     int cause) {
  UpgradingFlag upgrading;
  const int64_t started = rt::GetClock().MonoMs();
  const bool refresh = (cause & kUpgradeRefresh) != 0;
  if (rt::Trim(prefix).empty()) {
    // The stored layouts are found by the file's prefix: without one nothing can be searched.
    if (!Switches().silent) Stop(Msg::M3, " " + path);
    return rt::TABLE_InvalidRecordDeclaration;
  }
  const std::string label = UsingFileLabel(prefix);
  const int16_t version = UsingFileVersion(prefix);
  if (label.empty()) {
    UpgradeTrace(MessageText(Msg::M4) + path);
    return rt::TABLE_InvalidRecordDeclaration;
  }
  {
    // The layout the file is converted to must fit the store's limits (registration checks it,
    // but not under "/LoadFast" for a version stored before).
    std::string image;
    if (ReadFormat(def, "TPS", prefix, image) == kImageTooLarge) {
      Stop(Msg::M14Upgrade, " " + path);
      return rt::TABLE_InvalidRecordDeclaration;
    }
  }
  int16_t start = version;
  if (Switches().downgrade) {
    StopText("Warning : Possibly about to Downgrade Files");
    start = INT16_MAX;
  }
  Source found;
  if (const int e = FindSource(prefix, path, start, cause, found)) return e;
  if (!found.def) {
    UpgradeLog("No stored layout of " + label + " opens " + path + ": not converted");
    return cause & kUpgradeAfterError36 ? rt::TABLE_InvalidDataFile
                                        : rt::TABLE_InvalidRecordDeclaration;
  }
  rt::Table old(found.def->Def());
  old.SetName(path);
  int e = old.Open(rt::TableOptions{.create = false});
  if (e == rt::TABLE_KeysMustBeRebuilt) e = 0;  // the copy reads in file order
  if (e != 0) {
    Stop(Msg::M7, path + " (" + ErrorDetails(e) + ")");
    return e;
  }
  const int64_t records = old.Records();
  ProgressWindow window(path);
  window.Say(Msg::M16);
  const bool backup = ds_GetOption("backup") != 0;
  const std::string copy = CopyName(path, prefix, backup);
  if (copy.empty() || !CopyFile(path.substr(0, path.find("\\!")), copy)) {
    Stop(Msg::M5, " " + path);
    return rt::TABLE_AccessDenied;
  }
  window.Progress(0, records);
  window.Say(refresh ? Msg::M18 : Msg::M12);
  UpgradeLog("Converting " + path + " from version " + std::to_string(found.version) + " to " +
             std::to_string(version) + ": " + std::to_string(records) + " records");
  std::vector<char> buffer(def.layout->Size());
  size_t lossy = 0;
  int64_t done = 0;
  const FieldMap map = MapFields(old.Layout(), *def.layout);  // once, not per record
  // Each old record arrives in the buffer the old table has now.
  const rt::RecordLayout& from_layout = old.Layout();
  const void* const from_record = old.Buffer();
  // "/Profile": the fields' share of the records' copy, summed finer than the clock's steps.
  std::optional<PhaseSum> in_fields;
  if (Switches().profile) in_fields.emplace(Phase::Convert);
  std::optional<PhaseTimer> copying;
  copying.emplace(Phase::Copy);
  e = old.Convert(def, buffer.data(), [&] {
    if (in_fields) in_fields->Start();
    lossy += CopyRec(map, from_layout, from_record, *def.layout, buffer.data());
    if (in_fields) in_fields->Stop();
    window.Progress(++done, records);
    // Records are added with their keys; the commit makes them whole.
    if (done == records && !refresh && !Switches().addRecords) window.Say(Msg::M17);
    return true;
  });
  copying.reset();
  in_fields.reset();
  if (e != 0) {
    // One transaction: the file is as it was. The copy goes.
    if (old.ConvertFailedIn() == rt::ConvertStep::MakeNew)
      Stop(Msg::M6Create, path + " " + ErrorDetails(e));
    else
      Stop(Msg::M8, ErrorDetails(e) + " File Driver Error : " + old.DriverErrorText() + " " + path);
    rt::UnlinkNoLinks(copy);
    return e;
  }
  const bool keep = backup || lossy > 0;
  {
    rt::MutexGuard g(K().m);
    if (keep) K().copies.emplace_back(path, copy);
    K().history.push_back({std::string(prefix), path, found.version, version});
  }
  if (!keep) rt::UnlinkNoLinks(copy);
  UpgradeLog("Converted " + path + " from version " + std::to_string(found.version) + " to " +
             std::to_string(version) + ": " + std::to_string(records) + " records" +
             (lossy ? ", " + std::to_string(lossy) + " values not kept whole" : std::string()) +
             (keep ? "; the old file is kept as " + copy : std::string()));
  AddPhaseTime(Phase::Upgrade, (rt::GetClock().MonoMs() - started) / 10);
  ReportPhaseTimes();
  return 0;
}

int RunOpenHook(const OpenSteps& s) {
  rt::MutexGuard g(LibraryMutex());
  UpgradingFlag upgrading;
  auto upgrade_and_open = [&] {
    s.upgrade(false);
    return s.open();  // whatever the conversion did: its error is what the caller sees
  };
  int e = s.open();
  switch (e) {
    case rt::TABLE_NoError:
      break;
    case rt::TABLE_FileNotFound:
    case rt::TABLE_EntryNotFound:
    case rt::TABLE_InvalidRecordDeclaration:
    case 88:  // invalid key length
      e = upgrade_and_open();
      break;
    case rt::TABLE_InvalidDataFile:
      s.upgrade(true);  // no second open: the caller sees 36
      break;
    case rt::TABLE_KeysMustBeRebuilt:
      if (Switches().accept46) {
        s.close();
        e = upgrade_and_open();
      }
      break;
    case rt::TABLE_FileSystemError:
      if (Switches().upgrade90) {
        e = upgrade_and_open();
        break;
      }
      [[fallthrough]];
    case 530:
      // A damaged file. The runtime would end the program here; a server reports it and goes
      // on, and the caller sees the error.
      Stop(Msg::M19, " Name : " + s.file);
      break;
    default:
      UpgradeTrace("Open of " + s.file + ": error " + ErrorDetails(e));
      break;
  }
  return e;
}

int OpenUpgraded(rt::Table& t, const rt::TableDef& def, const rt::TableOptions& options,
                 std::string_view prefix) {
  OpenSteps steps;
  steps.file = t.Name();
  steps.open = [&] { return t.Open(options); };
  steps.close = [&] { t.Close(); };
  steps.upgrade = [&](bool after_error36) -> int {
    if (!options.create) {
      UpgradeLog("File Create attribute is not on. Cannot upgrade file!");
      return rt::TABLE_InvalidRecordDeclaration;
    }
    return ds_UpgradeFileEx(def, t.Name(), prefix, after_error36 ? kUpgradeAfterError36 : 0);
  };
  return RunOpenHook(steps);
}

}  // namespace upgrade
