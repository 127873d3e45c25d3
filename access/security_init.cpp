// The library's lock, where its files lie (SecurityInit), and its font.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "access/access.h"
#include "access/security.h"
#include "rt/ini.h"
#include "rt/switches.h"
#include "rt/trace.h"

namespace security {
namespace {

struct Settings {
  bool paths_set = false;
  std::string program_folder;  // what "EXEDIR" stands for
  Paths paths;
  std::string typeface;
  int16_t font_size = 10;
  int32_t font_colour = 0;
  int16_t font_weight = 0;
  int64_t idle_ms = int64_t(kDefaultIdleMinutes) * 60000;
};

Settings& S() {
  static Settings* s = new Settings;  // never destroyed: windows may outlive main()
  return *s;
}

bool SecDbg() {
  return rt::ProgramSwitches().Has("/SecDbg");
}

void DebugTrace(const std::string& text) {
  if (SecDbg()) rt::Trace("Keyvane", text);
}

std::string WithSlash(std::string folder) {
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string CurrentFolder() {
  char buf[PATH_MAX];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

// "HERE" and "EXEDIR" (any case) as folders.
std::string ResolveToken(const std::string& value, const std::string& program_folder) {
  const std::string upper = rt::Upper(rt::Trim(value));
  if (upper == "HERE") return CurrentFolder();
  if (upper == "EXEDIR") return program_folder;
  return value;
}

// Whether `path` lies in `folder` (or is it), by their absolute forms with "." and ".." and links
// resolved as far as they exist.
bool Inside(const std::string& path, const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
  const fs::path f = fs::weakly_canonical(fs::absolute(folder, ec), ec);
  if (ec) return false;
  auto pi = p.begin();
  for (auto fi = f.begin(); fi != f.end(); ++fi, ++pi) {
    if (fi->empty()) continue;  // the trailing "/" of a folder
    if (pi == p.end() || *pi != *fi) return false;
  }
  return true;
}

// A folder or file the settings name, kept only when it lies in the data folder: the library
// writes there (missing texts into the language file).
std::string Contained(const std::string& value, const std::string& data_folder,
                      const char* what) {
  if (value.empty() || Inside(value, data_folder)) return value;
  rt::Trace("Keyvane", std::string("Refused the ") + what + " \"" + value +
                           "\" of Keyvane.Ini: it lies outside the data folder");
  return "";
}

}  // namespace

rt::RecursiveLock& SecurityLock() {
  static rt::RecursiveLock* lock = new rt::RecursiveLock(rt::LockRank::kSecurity, "the access library's SecurityLock");
  return *lock;
}

void Unlocked(const std::function<void()>& show) {
  const int levels = SecurityLock().ReleaseAll();
  show();
  SecurityLock().Restore(levels);
}

void SetProgramFolder(std::string_view folder) {
  SecurityHold hold;
  S().program_folder = std::string(folder);
}

void SecurityInit(std::string_view data_path, std::string_view language_file,
                  std::string_view language_path) {
  SecurityHold hold;
  Settings& s = S();
  DebugTrace("Pathsset = " + std::to_string(s.paths_set ? 1 : 0));
  if (s.paths_set) return;
  s.paths_set = true;
  const std::string program_folder =
      s.program_folder.empty() ? CurrentFolder() : WithSlash(s.program_folder);
  std::string folder(data_path), file(language_file), lang_folder(language_path);
  // The settings file of the data folder (never the working folder, which anyone starting the
  // program chooses) fills what the caller left empty; what it names stays in the data folder.
  const std::string ini = program_folder + "Keyvane.Ini";
  DebugTrace("Looking for " + ini);
  if (::access(ini.c_str(), F_OK) == 0) {
    rt::IniFile& f = rt::Ini(ini);
    if (folder.empty())
      folder = Contained(ResolveToken(f.Get("Keyvane", "path"), program_folder), program_folder,
                         "security folder");
    if (file.empty()) file = f.Get("Keyvane", "LanguageFile");
    if (lang_folder.empty())
      lang_folder = Contained(ResolveToken(f.Get("Keyvane", "LanguagePath"), program_folder),
                              program_folder, "language folder");
    // Minutes without input before a console desk locks (fractions allowed); 0: never.
    const std::string idle = f.Get("Keyvane", "IdleMinutes");
    if (!idle.empty()) {
      char* end = nullptr;
      const double m = std::strtod(idle.c_str(), &end);
      if (end != idle.c_str() && m >= 0 && m <= 24 * 60)
        s.idle_ms = int64_t(m * 60000);
      else
        rt::Trace("Keyvane", "IdleMinutes=" + idle + " of Keyvane.Ini is not 0 to 1440 minutes");
    }
  }
  folder = ResolveToken(folder, program_folder);
  lang_folder = ResolveToken(lang_folder, program_folder);
  // A language file is a name in the language folder, never a path out of it.
  if (file.find('/') != std::string::npos || file == "." || file == "..") {
    rt::Trace("Keyvane", "Refused the language file \"" + file + "\": not a file name");
    file.clear();
  }
  // In place of the system folder: the program's folder (the data folder, see EXEDIR).
  if (folder.empty()) folder = program_folder;
  if (file.empty()) file = "Keyvane.Irf";
  if (lang_folder.empty()) lang_folder = program_folder;
  Paths& p = s.paths;
  p.security_folder = WithSlash(folder);
  p.language_folder = WithSlash(lang_folder);
  p.data_file = p.security_folder + "DsKv2.Tps";
  p.language_file = p.language_folder + file;
  DebugTrace("Using setting of " + p.security_folder + ", language file " + p.language_file);
  Operators().SetName(p.data_file + "\\!ds_operators");
  Access().SetName(p.data_file + "\\!ds_access");
  Names().SetName(p.data_file + "\\!ds_names");
  Log().SetName(p.data_file + "\\!ds_log");
  p.language_prefix = rt::Ini(p.language_file).Get("Intl", "sLanguage");
}

void ResetSettings() {
  SecurityHold hold;
  const std::string program_folder = S().program_folder;
  S() = Settings{};
  S().program_folder = program_folder;
}

void SecurityInitDefault() {
  SecurityInit();
}

Paths CurrentPaths() {
  SecurityHold hold;
  SecurityInitDefault();
  return S().paths;
}

void WindowFontChoice(std::string_view typeface, int16_t size, int32_t colour, int16_t weight) {
  SecurityHold hold;
  Settings& s = S();
  // With nothing given the desktop showed a font dialog; the console draws its own font.
  if (!typeface.empty()) s.typeface = std::string(typeface);
  if (size) s.font_size = size;
  if (colour) s.font_colour = colour;
  if (weight) s.font_weight = weight;
}

AccessSettings CurrentAccessSettings() {
  SecurityHold hold;
  const Settings& s = S();
  AccessSettings a;
  a.data_file = s.paths.data_file;
  a.language_file = s.paths.language_file;
  a.language_prefix = s.paths.language_prefix;
  a.typeface = s.typeface;
  a.font_size = s.font_size;
  a.font_colour = s.font_colour;
  a.font_weight = s.font_weight;
  a.idle_ms = s.idle_ms;
  return a;
}

}  // namespace security
