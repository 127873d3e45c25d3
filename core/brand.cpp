#include "core/brand.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

#include <climits>

namespace core {

int32_t Brand::SaveMessageAction(std::string_view, std::string_view, uint8_t, uint8_t,
                                 std::string_view, uint8_t) const {
  return 0;
}

namespace {

std::string Clipped(std::string_view s) {
  return std::string(rt::Clip(s));
}

}  // namespace

void InitBrand(Brand& b) {
  Brand::Info& i = b.INFO;
  i.SERVICENAME = "Tarnbeck";
  i.SERVICEDISPLAYNAME = kProductName;
  i.SERVICEDESCRIPTION = kProductName;
  i.DATAPATH = "./Data";
  i.NOTASKTRAYICON = 0;
  i.APPNAME = kProductName;
  i.TITLENAME = kProductName;
  i.VERSION = kProductVersion;
  i.BUILDNUMBER = kProductBuild;
  i.VERSIONPOSX = 299;
  i.VERSIONPOSY = 20;
  // The maker's addresses and numbers are left blank; the composed forms stay.
  i.EMAILSUPPORT = "";
  i.EMAILSUPPORTURL =
      Clipped(i.EMAILSUPPORT.Raw()) + "?subject=" + i.APPNAME.Str() + " v" + i.VERSION.Str();
  i.TEL = "";
  i.FAX = "";
  i.LOGOCOMPANY = "~TKCompany.jpg";
  i.LOGOABOUT = "~TKAbout.jpg";
  i.LOGOMAIN = "~TKMain.jpg";
  i.LOGOMAINBACK = "~TKTitle.jpg";
  i.LOGOWIZARD = "~TKWizard.jpg";
  i.NOHELPCOMPANYWEB = 1;
  i.NOHELPPRODUCTWEB = 1;
  i.URLCOMPANY = "";
  i.URLHELP = "";
  i.URLPRODUCT = "";
  i.FULLNAME = i.APPNAME.Str() + " v" + i.VERSION.Str() + " build " +
               std::to_string(i.BUILDNUMBER) + " " + i.URLCOMPANY.Str();
  i.COPYRIGHTTYPE = 1;

  Brand::Security& s = b.SECURITY;
  s.APPNAME = "TarnbeckDevevUdizev";
  s.ESREPORTEMAIL = "";
  s.ESREPORTSUBJECT = "Tarnbeck Devev Udizev v" + i.VERSION.Str() + " System Feedback";
  s.ADMINREQUESTSTR = "Status Query Vireo Ledger Go";
}

std::string VersionText(const Brand::Info& info) {
  return "Version " + info.VERSION.Str() + " (build " + std::to_string(info.BUILDNUMBER) + ")";
}

std::string CopyrightText(int32_t type) {
  return type == 1 ? "Copyright (c) Tarnbeck. All rights reserved."
                   : "Copyright (c) Tarnbeck. All rights reserved.";
}

Brand& GlobalBrand() {
  static Brand* b = [] {
    auto* r = new Brand;  // never destroyed: read by every thread until the process ends
    InitBrand(*r);
    return r;
  }();
  return *b;
}

std::string JoinPath(std::string_view folder, std::string_view relative) {
  std::string out(rt::Clip(folder));
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (out.empty() || out.back() != '/') out += '/';
  out += relative;
  return out;
}

std::string DataFile(std::string_view relative) {
  return JoinPath(GlobalBrand().INFO.DATAPATH, relative);
}

namespace {

// mkdir -p with mode 0700 for the folders it creates; `made` gets the outermost of them.
bool MakeFolders(const std::string& path, std::string& error, std::string& made) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) == 0) {
      if (made.empty()) made = part;
    } else if (errno != EEXIST) {
      error = "Could not create folder " + part + ": " + std::strerror(errno);
      return false;
    }
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = "Not a folder: " + path;
    return false;
  }
  return true;
}

}  // namespace

bool ResolveDataFolder(const std::string& requested, std::string& folder, std::string& error,
                       std::string* made) {
  std::string path = requested.empty() ? std::string("Data") : requested;
  if (path.front() != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) {
      error = std::string("Could not read the current folder: ") + std::strerror(errno);
      return false;
    }
    path = JoinPath(cwd, path);
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  if (path.size() >= PATH_MAX) {
    error = "Data folder path too long: " + path;
    return false;
  }
  std::string created;
  const bool folders = MakeFolders(path, error, created);
  if (made) *made = created;
  if (!folders) return false;
  // Checked before the program changes anything in it.
  if (!CheckDataFolderSafe(path, error)) return false;
  // The folder holds passwords: a folder that existed already loses the group's and others'
  // rights too. Not a shared one (sticky, like /tmp) nor one of another owner.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) != 0 &&
      (st.st_mode & S_ISVTX) == 0 && st.st_uid == ::geteuid() &&
      ::chmod(path.c_str(), st.st_mode & 0700) != 0) {
    error = "Could not make the data folder private: " + path + ": " + std::strerror(errno);
    return false;
  }
  folder = path;
  return true;
}

}  // namespace core
