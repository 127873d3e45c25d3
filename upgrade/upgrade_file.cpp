#include "upgrade/upgrade_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

#include "rt/clock.h"
#include "rt/durable.h"
#include "rt/fixed.h"
#include "upgrade/convert.h"
#include "upgrade/layout_image.h"
#include "upgrade/messages.h"
#include "upgrade/store.h"
#include "upgrade/upgrade.h"

namespace upgrade {
namespace {

std::mutex& LibraryMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

bool Exists(const std::string& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0;
}

// A free name for the copy of the old file, beside it: "<file>.dstmp001" to ".dstmp999".
std::string CopyName(const std::string& path) {
  for (int n = 1; n <= 999; ++n) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, ".dstmp%03d", n);
    if (!Exists(path + suffix)) return path + suffix;
  }
  return "";
}

// Copies a file durably (written, synced, its folder synced).
bool CopyFile(const std::string& from, const std::string& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  char buf[1 << 16];
  while (ok) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) break;
    ok = n > 0 && ::write(out, buf, size_t(n)) == n;
  }
  ok = ok && ::fsync(out) == 0;
  ::close(in);
  if (out >= 0) ::close(out);
  if (ok) rt::SyncFolder(rt::FolderOf(to));
  if (!ok && out >= 0) ::unlink(to.c_str());
  return ok;
}

std::mutex& KeptMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::vector<std::pair<std::string, std::string>>& Kept() {
  static auto* k = new std::vector<std::pair<std::string, std::string>>;
  return *k;
}

}  // namespace

std::string KeptCopy(const std::string& path) {
  std::lock_guard<std::mutex> g(KeptMutex());
  for (const auto& [file, copy] : Kept())
    if (file == path) return copy;
  return "";
}

int ds_UpgradeFile(const rt::TableDef& def, const std::string& path, std::string_view prefix) {
  const int64_t started = rt::GetClock().MonoMs();
  const std::string label = UsingFileLabel(prefix);
  const int16_t version = UsingFileVersion(prefix);
  if (label.empty()) {
    UpgradeLog(MessageText(Msg::M4) + path);
    return rt::TABLE_InvalidRecordDeclaration;
  }
  // The stored layouts to try, newest first: below the registered version, or every other one.
  std::vector<int16_t> versions = StoredVersions(label);
  std::reverse(versions.begin(), versions.end());
  if (Switches().downgrade) {
    UpgradeLog("Warning. /DOWNGRADE: the stored layouts of " + label + " are tried from the newest");
  } else {
    std::erase_if(versions, [&](int16_t v) { return v >= version; });
  }
  std::erase(versions, version);
  std::optional<rt::StoredTableDef> found;
  int16_t from = 0;
  for (int16_t v : versions) {
    const std::optional<std::string> image = StoredImage(label, v);
    if (!image) continue;
    std::optional<rt::StoredTableDef> old = MakeFile(*image);
    if (!old) continue;
    rt::Table probe(old->Def());
    probe.SetName(path);
    const int e = probe.Open(rt::TableOptions{.create = false});
    probe.Close();
    if (e == 0 || e == rt::TABLE_KeysMustBeRebuilt) {
      found = std::move(old);
      from = v;
      break;
    }
    if (e != rt::TABLE_InvalidRecordDeclaration) {
      Stop(Msg::M7, path + " (" + std::to_string(e) + " " + rt::TableErrorText(e) + ")");
      return e;
    }
  }
  if (!found) {
    UpgradeLog("No stored layout of " + label + " opens " + path + ": not converted");
    return rt::TABLE_InvalidRecordDeclaration;
  }
  const std::string copy = CopyName(path);
  if (copy.empty()) {
    Stop(Msg::M5, " " + path);
    return rt::TABLE_AccessDenied;
  }
  UpgradeLog(MessageText(Msg::M16) + " " + path + " -> " + copy);
  if (!CopyFile(path, copy)) {
    Stop(Msg::M5, " " + path);
    return rt::TABLE_AccessDenied;
  }
  rt::Table old(found->Def());
  old.SetName(path);
  int e = old.Open(rt::TableOptions{.create = false});
  if (e == rt::TABLE_KeysMustBeRebuilt) e = 0;
  if (e != 0) {
    Stop(Msg::M7, path + " (" + std::to_string(e) + " " + rt::TableErrorText(e) + ")");
    ::unlink(copy.c_str());
    return e;
  }
  const int64_t records = old.Records();
  UpgradeLog(MessageText(Msg::M12) + " " + path + " from version " + std::to_string(from) +
             " to " + std::to_string(version) + ": " + std::to_string(records) + " records");
  std::vector<char> buffer(def.layout->Size());
  size_t lossy = 0;
  const FieldMap map = MapFields(old.Layout(), *def.layout);  // once, not per record
  // Each old record arrives in the buffer the old table has now.
  const rt::RecordLayout& from_layout = old.Layout();
  const void* const from_record = old.Buffer();
  e = old.Convert(def, buffer.data(), [&] {
    lossy += CopyRec(map, from_layout, from_record, *def.layout, buffer.data());
    return true;
  });
  if (e != 0) {
    // One transaction: the file is as it was. The copy goes.
    Stop(Msg::M8, path + " (" + std::to_string(e) + " " + rt::TableErrorText(e) + " " +
                      old.DriverErrorText() + ")");
    ::unlink(copy.c_str());
    return e;
  }
  const bool keep = ds_GetOption("backup") != 0 || lossy > 0;
  if (keep) {
    std::lock_guard<std::mutex> g(KeptMutex());
    Kept().emplace_back(path, copy);
  } else {
    ::unlink(copy.c_str());
  }
  UpgradeLog("Converted " + path + " from version " + std::to_string(from) + " to " +
             std::to_string(version) + ": " + std::to_string(records) + " records" +
             (lossy ? ", " + std::to_string(lossy) + " values not kept whole" : std::string()) +
             (keep ? "; the old file is kept as " + copy : std::string()));
  AddPhaseTime(Phase::Upgrade, (rt::GetClock().MonoMs() - started) / 10);
  ReportPhaseTimes();
  return 0;
}

int OpenUpgraded(rt::Table& t, const rt::TableDef& def, const rt::TableOptions& options,
                 std::string_view prefix) {
  std::lock_guard<std::mutex> g(LibraryMutex());
  ds_UpgradingFlag() = 1;
  int e = t.Open(options);
  if (e == rt::TABLE_InvalidRecordDeclaration && UsingFileVersion(prefix) != 0 &&
      ds_UpgradeFile(def, t.Name(), prefix) == 0)
    e = t.Open(options);
  ds_UpgradingFlag() = 0;
  return e;
}

}  // namespace upgrade
