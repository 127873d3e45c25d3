#include "core/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/brand.h"
#include "core/lock.h"
#include "rt/date.h"
#include "rt/durable.h"
#include "rt/safe_path.h"
#include "rt/trace.h"

namespace core {

const std::array<const char*, 9> kBackupFiles = {
    "Aliases.xml",   "DNSServers.xml", "Domains.xml",     "IpRulesPOP.xml",    "IpRulesSMTP.xml",
    "MailBoxes.xml", "Options.xml",    "POPCollects.xml", "ScheduleDialUp.xml"};

namespace {

constexpr std::string_view kPart = ".part";

void Line(std::string_view text) {
  rt::Trace("DevevUdizev", std::string("Backup XML - ") + std::string(text));
}

// A folder, not a link to one: every call below goes through rt/safe_path.h, which refuses a
// link on the way (a day's folder or Backup itself replaced by one is never written into).
bool IsFolder(const std::string& path) {
  struct stat st;
  return rt::StatNoLinks(path, st) == 0 && S_ISDIR(st.st_mode);
}

// Creates a folder 0700 (an existing one is kept); 0 or an errno.
int MakeFolder(const std::string& path) {
  const int e = rt::MakeFolderNoLinks(path, 0700);
  if (e == 0 || (e == EEXIST && IsFolder(path))) return 0;
  return e == EEXIST ? ENOTDIR : e;
}

// Removes the ".part" folders an earlier run left behind (cut short before its rename); a link
// of such a name is removed itself, never what it names.
void RemoveLeftovers(const std::string& root) {
  std::vector<std::string> doomed;
  const int fd = rt::OpenFolderNoLinks(root);
  if (DIR* d = fd < 0 ? nullptr : ::fdopendir(fd)) {
    while (const dirent* e = ::readdir(d)) {
      const std::string_view name = e->d_name;
      if (name.starts_with("Backup ") && name.ends_with(kPart)) doomed.emplace_back(name);
    }
    ::closedir(d);
  } else if (fd >= 0) {
    ::close(fd);
  }
  for (const auto& name : doomed) rt::RemoveTreeNoLinks(root + "/" + name);
}

}  // namespace

std::string BackupFolderName(int32_t date) {
  int y = 0, m = 0, d = 0;
  rt::YmdFromDate(date, y, m, d);
  char buf[32];
  std::snprintf(buf, sizeof buf, "Backup %04d %02d %02d", y, m, d);
  return buf;
}

int32_t BackupXMLFiles() {
  std::string data;
  {
    GlobalLock g;
    data = GlobalBrand().INFO.DATAPATH;
  }
  Line("Start");
  const std::string root = JoinPath(data, "Backup");
  if (MakeFolder(root) != 0) {
    Line("Could not create directory " + root + " : -1");
    return -1;
  }
  const std::string day = JoinPath(root, BackupFolderName(rt::Today()));
  struct stat day_st;
  if (rt::StatNoLinks(day, day_st) == 0 && !S_ISDIR(day_st.st_mode)) {
    Line("Refused: " + day + (S_ISLNK(day_st.st_mode) ? " is a symbolic link" : " is no folder") +
         "; nothing is written there");
    return -1;
  }
  if (IsFolder(day)) {
    // Taken today already: the files it holds stay as they were then; a settings file made
    // since (the first start's backup is taken before there is any) is added.
    int32_t result = 0;
    bool added = false;
    for (const char* name : kBackupFiles) {
      const std::string target = JoinPath(day, name);
      struct stat st;
      if (rt::StatNoLinks(target, st) == 0 || rt::StatNoLinks(JoinPath(data, name), st) != 0)
        continue;
      const std::string part = target + std::string(kPart);
      const int e = rt::CopyFileSynced(JoinPath(data, name), part);
      const int moved = e ? e : rt::RenameNoLinks(part, target);
      if (moved == 0) {
        added = true;
        continue;
      }
      rt::UnlinkNoLinks(part);
      Line(std::string("Error. Could not backup ") + name + " : " + std::to_string(moved) + " " +
           std::strerror(moved));
      result = moved;
    }
    if (added) rt::SyncFolder(day);
    Line(added ? "Added the settings files made since today's backup."
               : "Already done today. Will skip.");
    Line("End");
    return result;
  }
  RemoveLeftovers(root);
  const std::string part = day + std::string(kPart);
  if (MakeFolder(part) != 0) {
    Line("Could not create directory " + part + " : -1");
    return -1;
  }
  int32_t result = 0;
  for (const char* name : kBackupFiles) {
    const int e = rt::CopyFileSynced(JoinPath(data, name), JoinPath(part, name));
    if (e == 0) continue;
    rt::UnlinkNoLinks(JoinPath(part, name));
    Line(std::string("Error. Could not backup ") + name + " : " + std::to_string(e) + " " +
         std::strerror(e));
    result = e;
  }
  // The day counts as done only once its folder has its final name, durably.
  if (rt::SyncFolder(part) != 0 || rt::RenameNoLinks(part, day) != 0 || rt::SyncFolder(root) != 0) {
    Line("Could not create directory " + day + " : -1");
    return -1;
  }
  Line("End");
  return result;
}

}  // namespace core
