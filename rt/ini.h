// INI files: "[section]" lines followed by "key=value" lines, as the program's "rizavud.INI"
// and the libraries' own settings files hold them.
//
// Section and key names are matched without regard to case or surrounding blanks; the first
// matching section and key count. Values lose their surrounding blanks, and one pair of
// enclosing double quotes (so a value written with blanks at its ends is written quoted and
// reads back as it was). Lines starting with ";" or "#" are comments. A file is read again
// whenever it changed on disk, and every change is written at once, durably; comments, order
// and line ends (CR LF or LF) of the lines not changed are kept.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/lock_rank_band.h"
#include "rt/mutex.h"

namespace rt {

class IniFile {
 public:
  explicit IniFile(std::string path);

  const std::string& Path() const { return path_; }

  // The value, or nullopt when the section or key is missing (or the file cannot be read).
  std::optional<std::string> Find(std::string_view section, std::string_view key);
  std::string Get(std::string_view section, std::string_view key, std::string_view def = "");
  // The value as a decimal number; `def` when missing or not a number.
  int64_t GetNumber(std::string_view section, std::string_view key, int64_t def = 0);

  // Each returns 0 or an errno: EINVAL for a name or value that cannot stand in the file (a
  // line break or zero byte, a key with "=", a section with "]", an empty key), the error of
  // reading the existing file (which is then never overwritten), or that of the durable write.
  int Put(std::string_view section, std::string_view key, std::string_view value);
  int Remove(std::string_view section, std::string_view key);  // 0 also when it was not there
  int RemoveSection(std::string_view section);
  // Adds an empty section unless there is one of that name.
  int AddSection(std::string_view section);

  std::vector<std::string> Sections();
  std::vector<std::string> Keys(std::string_view section);

  // The errno of the last read of the file (0 also for a missing file, which reads as empty).
  int ReadError();

 private:
  struct Stamp {
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtime_ns = 0;
    bool exists = false;
    bool operator==(const Stamp&) const = default;
  };

  void Refresh();
  int Save(const std::vector<std::string>& lines);
  // Line index of the section header, or -1.
  int FindSection(std::string_view section) const;
  // Line index of the key inside the section that starts at `header`, or -1.
  int FindKey(int header, std::string_view key) const;
  // One past the last line of the section that starts at `header`.
  int SectionEnd(int header) const;

  rt::Mutex m_{rt::rank::kIniFile, "an INI file's cache"};
  std::string path_;
  std::vector<std::string> lines_;  // without line ends
  bool crlf_ = false;
  Stamp stamp_;
  bool loaded_ = false;
  int read_error_ = 0;
};

// The runtime's own calls: one IniFile per path, kept for the life of the process.
IniFile& Ini(const std::string& path);
std::string GetIni(std::string_view section, std::string_view key, std::string_view def,
                   const std::string& path);
int PutIni(std::string_view section, std::string_view key, std::string_view value,
           const std::string& path);

}  // namespace rt
