// The settings store that stands in for the registry: typed values under key paths below a
// few roots, kept in one small file in the data folder.
//
// The file is an INI file (rt/ini.h): a section per key, named by its root and path
// ("HKEY_CURRENT_USER\Software\Orvendale\Wirelace"), an entry per value ("RUNID=dword:7",
// "Description=sz:text", "Blob=hex:00ff"; "@" names a key's default value). Key paths and value
// names are matched without regard to case, as the registry matches them. Every write reaches
// the disk durably before it returns.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "rt/ini.h"

namespace rt {

// Roots and value types, with the registry's numbers.
inline constexpr uint32_t HKEY_CLASSES_ROOT = 0x80000000u;
inline constexpr uint32_t HKEY_CURRENT_USER = 0x80000001u;
inline constexpr uint32_t HKEY_LOCAL_MACHINE = 0x80000002u;
inline constexpr uint32_t HKEY_USERS = 0x80000003u;

inline constexpr uint32_t REG_SZ = 1;
inline constexpr uint32_t REG_EXPAND_SZ = 2;
inline constexpr uint32_t REG_BINARY = 3;
inline constexpr uint32_t REG_DWORD = 4;

struct SettingValue {
  uint32_t type = REG_SZ;
  std::string data;  // the text of a string type, the bytes of a binary, 4 bytes of a dword

  static SettingValue String(std::string_view s) { return {REG_SZ, std::string(s)}; }
  static SettingValue Binary(std::string_view b) { return {REG_BINARY, std::string(b)}; }
  static SettingValue Dword(uint32_t v);
  // A dword's value; 0 for a value of another type.
  uint32_t AsDword() const;
  bool operator==(const SettingValue&) const = default;
};

class SettingsStore {
 public:
  explicit SettingsStore(std::string path);

  const std::string& Path() const { return ini_.Path(); }

  // The value, or nullopt when the key, the value or the root is missing, or the stored entry
  // is damaged.
  std::optional<SettingValue> Get(uint32_t root, std::string_view key, std::string_view name);
  // Writes a value, creating its key. Returns 0, or an errno: EINVAL for an unknown root or a
  // path or name that cannot be stored, else that of the write.
  int Put(uint32_t root, std::string_view key, std::string_view name, const SettingValue& value);
  int Delete(uint32_t root, std::string_view key, std::string_view name);
  // True when the key or a key below it holds something, or was created empty.
  bool KeyExists(uint32_t root, std::string_view key);
  int CreateKey(uint32_t root, std::string_view key);

  // Conveniences with defaults for missing values or values of another type.
  std::string GetString(uint32_t root, std::string_view key, std::string_view name,
                        std::string_view def = "");
  uint32_t GetDword(uint32_t root, std::string_view key, std::string_view name, uint32_t def = 0);
  int PutString(uint32_t root, std::string_view key, std::string_view name, std::string_view v) {
    return Put(root, key, name, SettingValue::String(v));
  }
  int PutDword(uint32_t root, std::string_view key, std::string_view name, uint32_t v) {
    return Put(root, key, name, SettingValue::Dword(v));
  }

 private:
  IniFile ini_;
};

// The program's store: "Registry.ini" in the data folder. Until SetSettingsFile names another
// file it is "Data/Registry.ini" below the working folder. A reference stays valid after
// SetSettingsFile (it goes on naming the old file).
SettingsStore& Settings();
void SetSettingsFile(const std::string& path);

}  // namespace rt
