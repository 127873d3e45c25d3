// The start-up checks of the data folder: that nobody else can change what lies in it (the
// settings name programs the server runs, the logs are written where it says), and that it can
// be written: a folder the program can read but not write would otherwise let it accept mail it
// cannot index.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits.h>
#include <pwd.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/brand.h"
#include "rt/safe_path.h"

namespace core {
namespace {

enum class Kind { Missing, Folder, File, Other };

Kind KindOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return Kind::Missing;
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  return S_ISREG(st.st_mode) ? Kind::File : Kind::Other;
}

// The names in a folder, without "." and "..".
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> out;
  DIR* d = nullptr;
  if (rt::OpenFolderItems(folder, d) == 0) {
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") out.push_back(n);
    }
    ::closedir(d);
  }
  return out;
}

bool Writable(const std::string& path, Kind kind, std::string& error) {
  const int mode = kind == Kind::Folder ? (R_OK | W_OK | X_OK) : (R_OK | W_OK);
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return true;
  error = kind == Kind::Folder ? "cannot write in " : "cannot write ";
  error += path + " (" + std::strerror(errno) + ")";
  return false;
}

std::string UserName(uid_t uid) {
  if (const passwd* p = ::getpwuid(uid)) return p->pw_name;
  return "uid " + std::to_string(uid);
}

const char kWayOut[] =
    " Another user could have changed its files or put links in it. Use a folder that only this "
    "user (and root) can change, or correct the owner and modes, then start again.";

// A folder nobody but this user and root can change: owned by one of them, and writable by no
// one else (a shared folder with the sticky bit, like /tmp, lets nobody else rename or remove
// what lies in it: allowed above the data folder).
bool FolderSafe(const std::string& path, bool data_folder, std::string& error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    error = "cannot read " + path + " (" + std::strerror(errno) + ")";
    return false;
  }
  const uid_t me = ::geteuid();
  const std::string what =
      data_folder ? "the data folder " + path : "the folder " + path + " above the data folder";
  if (st.st_uid != me && st.st_uid != 0) {
    error = what + " belongs to " + UserName(st.st_uid) + "." + kWayOut;
    return false;
  }
  const bool others_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (others_write && (data_folder || (st.st_mode & S_ISVTX) == 0)) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", unsigned(st.st_mode & 07777));
    error = what + " can be written by other users (mode " + mode + ")." + kWayOut;
    return false;
  }
  return true;
}

}  // namespace

bool CheckDataFolderSafe(const std::string& folder, std::string& error) {
  char real[PATH_MAX];
  if (!::realpath(folder.c_str(), real)) {
    error = "cannot read " + folder + " (" + std::strerror(errno) + ")";
    return false;
  }
  std::string path = real;
  if (!FolderSafe(path, true, error)) return false;
  while (path.size() > 1) {
    path = path.substr(0, std::max<size_t>(1, path.rfind('/')));
    if (!FolderSafe(path, false, error)) return false;
  }
  // What the program writes lies in these folders: none may be a link to elsewhere, and no
  // file in them may have a second name.
  for (const char* sub : {"", "Logs", "Backup", "MailBoxes", "OutBox", "Placing", "Secondary"}) {
    const std::string dir = sub[0] ? folder + "/" + sub : folder;
    struct stat st {};
    if (sub[0] && ::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      error = dir + " is a symbolic link." + kWayOut;
      return false;
    }
    for (const std::string& n : Names(dir)) {
      const std::string path_in = dir + "/" + n;
      if (::lstat(path_in.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        error = path_in + " is a symbolic link." + kWayOut;
        return false;
      }
      // A second name of a file lying anywhere, or a pipe or device, is no file of the program.
      if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
        error = path_in + " has another name too (a hard link)." + kWayOut;
        return false;
      }
      if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
        error = path_in + " is not a plain file or folder." + kWayOut;
        return false;
      }
    }
  }
  return true;
}

bool CheckDataFolderWritable(const std::string& folder, std::string& error) {
  if (!Writable(folder, Kind::Folder, error)) return false;
  // The files at the top (settings, tables, the registry) and in Logs; the folders.
  for (const char* sub : {"", "Logs"}) {
    const std::string dir = sub[0] ? folder + "/" + sub : folder;
    if (sub[0] && KindOf(dir) == Kind::Folder && !Writable(dir, Kind::Folder, error)) return false;
    for (const std::string& n : Names(dir)) {
      const std::string path = dir + "/" + n;
      if (KindOf(path) == Kind::File && !Writable(path, Kind::File, error)) return false;
    }
  }
  for (const char* sub : {"OutBox", "MailBoxes", "Placing"}) {
    const std::string dir = folder + "/" + sub;
    if (KindOf(dir) == Kind::Folder && !Writable(dir, Kind::Folder, error)) return false;
  }
  const std::string boxes = folder + "/MailBoxes";
  for (const std::string& n : Names(boxes)) {
    const std::string path = boxes + "/" + n;
    if (KindOf(path) == Kind::Folder && !Writable(path, Kind::Folder, error)) return false;
  }
  return true;
}

}  // namespace core
