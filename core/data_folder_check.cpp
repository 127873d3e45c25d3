// The start-up check that the data folder can be written: a folder the program can read but not
// write would otherwise let it accept mail it cannot index.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/brand.h"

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
  if (DIR* d = ::opendir(folder.c_str())) {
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

}  // namespace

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
  for (const char* sub : {"OutBox", "MailBoxes"}) {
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
