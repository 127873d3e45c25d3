#include "rt/settings.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "rt/fixed.h"
#include "rt/mutex.h"

namespace rt {
namespace {

const struct {
  uint32_t root;
  const char* name;
} kRoots[] = {
    {HKEY_CLASSES_ROOT, "HKEY_CLASSES_ROOT"},
    {HKEY_CURRENT_USER, "HKEY_CURRENT_USER"},
    {HKEY_LOCAL_MACHINE, "HKEY_LOCAL_MACHINE"},
    {HKEY_USERS, "HKEY_USERS"},
};

const char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void PutPercent(std::string& out, char c) {
  out += '%';
  out += kHex[(unsigned char)c >> 4];
  out += kHex[(unsigned char)c & 15];
}

// Escapes "%", control bytes and, for value names, what an INI key cannot hold.
std::string Escape(std::string_view s, bool name) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    const bool edge = i == 0 || i + 1 == s.size();
    const bool special =
        name && (c == '=' || (i == 0 && (c == '[' || c == ';' || c == '#' || c == '@')) ||
                 (edge && (c == ' ' || c == '\t')));
    if (c == '%' || (unsigned char)c < 0x20 || c == 0x7F || special)
      PutPercent(out, c);
    else
      out += c;
  }
  return out;
}

std::optional<std::string> Unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string ValueName(std::string_view name) {
  name = Clip(name);
  return name.empty() ? "@" : Escape(name, true);
}

// "ROOT\path", or "" for an unknown root or a path that cannot be a section name.
std::string SectionOf(uint32_t root, std::string_view key) {
  const char* root_name = nullptr;
  for (const auto& r : kRoots)
    if (r.root == root) root_name = r.name;
  if (!root_name) return {};
  key = Clip(key);
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  if (key.find_first_of(std::string_view("]\r\n\0", 4)) != std::string_view::npos) return {};
  return key.empty() ? std::string(root_name) : std::string(root_name) + "\\" + std::string(key);
}

std::string EncodeValue(const SettingValue& v) {
  switch (v.type) {
    case REG_SZ:
      return "sz:" + Escape(v.data, false);
    case REG_EXPAND_SZ:
      return "expand_sz:" + Escape(v.data, false);
    case REG_DWORD:
      return "dword:" + std::to_string(v.AsDword());
    default: {
      std::string out = v.type == REG_BINARY ? "hex:" : "hex(" + std::to_string(v.type) + "):";
      for (char c : v.data) out += std::string{kHex[(unsigned char)c >> 4], kHex[c & 15]};
      return out;
    }
  }
}

std::optional<SettingValue> DecodeValue(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view kind = text.substr(0, colon), body = text.substr(colon + 1);
  if (kind == "sz" || kind == "expand_sz") {
    auto s = Unescape(body);
    if (!s) return std::nullopt;
    return SettingValue{kind == "sz" ? REG_SZ : REG_EXPAND_SZ, std::move(*s)};
  }
  if (kind == "dword") {
    if (body.empty() || body.size() > 10) return std::nullopt;
    uint64_t n = 0;
    for (char c : body) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + uint64_t(c - '0');
    }
    if (n > 0xFFFFFFFFu) return std::nullopt;
    return SettingValue::Dword(uint32_t(n));
  }
  uint32_t type = REG_BINARY;
  if (kind != "hex") {
    if (!kind.starts_with("hex(") || !kind.ends_with(")") || kind.size() > 15) return std::nullopt;
    const std::string digits(kind.substr(4, kind.size() - 5));
    char* end = nullptr;
    const unsigned long t = std::strtoul(digits.c_str(), &end, 10);
    if (digits.empty() || *end != 0 || t > 0xFFFFFFFFul) return std::nullopt;
    type = uint32_t(t);
  }
  if (body.size() % 2) return std::nullopt;
  std::string bytes;
  for (size_t i = 0; i < body.size(); i += 2) {
    const int hi = HexDigit(body[i]), lo = HexDigit(body[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += char(hi * 16 + lo);
  }
  return SettingValue{type, std::move(bytes)};
}

}  // namespace

SettingValue SettingValue::Dword(uint32_t v) {
  std::string d(4, '\0');
  for (int i = 0; i < 4; ++i) d[size_t(i)] = char((v >> (8 * i)) & 0xFF);
  return {REG_DWORD, d};
}

uint32_t SettingValue::AsDword() const {
  if (type != REG_DWORD || data.size() != 4) return 0;
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | uint8_t(data[size_t(i)]);
  return v;
}

SettingsStore::SettingsStore(std::string path) : ini_(std::move(path)) {}

std::optional<SettingValue> SettingsStore::Get(uint32_t root, std::string_view key,
                                               std::string_view name) {
  const std::string section = SectionOf(root, key);
  if (section.empty()) return std::nullopt;
  const auto text = ini_.Find(section, ValueName(name));
  if (!text) return std::nullopt;
  return DecodeValue(*text);
}

int SettingsStore::Put(uint32_t root, std::string_view key, std::string_view name,
                       const SettingValue& value) {
  const std::string section = SectionOf(root, key);
  if (section.empty()) return EINVAL;
  if (value.type == REG_DWORD && value.data.size() != 4) return EINVAL;
  return ini_.Put(section, ValueName(name), EncodeValue(value));
}

int SettingsStore::Delete(uint32_t root, std::string_view key, std::string_view name) {
  const std::string section = SectionOf(root, key);
  return section.empty() ? EINVAL : ini_.Remove(section, ValueName(name));
}

bool SettingsStore::KeyExists(uint32_t root, std::string_view key) {
  const std::string section = SectionOf(root, key);
  if (section.empty()) return false;
  for (const auto& s : ini_.Sections())
    if (EqualNoCase(s, section) ||
        (s.size() > section.size() && s[section.size()] == '\\' &&
         EqualNoCase(std::string_view(s).substr(0, section.size()), section)))
      return true;
  return false;
}

int SettingsStore::CreateKey(uint32_t root, std::string_view key) {
  const std::string section = SectionOf(root, key);
  return section.empty() ? EINVAL : ini_.AddSection(section);
}

std::string SettingsStore::GetString(uint32_t root, std::string_view key, std::string_view name,
                                     std::string_view def) {
  const auto v = Get(root, key, name);
  return v && (v->type == REG_SZ || v->type == REG_EXPAND_SZ) ? v->data : std::string(def);
}

uint32_t SettingsStore::GetDword(uint32_t root, std::string_view key, std::string_view name,
                                 uint32_t def) {
  const auto v = Get(root, key, name);
  return v && v->type == REG_DWORD ? v->AsDword() : def;
}

namespace {
rt::Mutex& SettingsMutex() {
  static rt::Mutex* m = new rt::Mutex(rt::LockRank::kLeaf, "the settings stores");
  return *m;
}
// Every store ever named stays alive, so references handed out never dangle.
std::vector<std::unique_ptr<SettingsStore>>& Stores() {
  static auto* v = new std::vector<std::unique_ptr<SettingsStore>>;
  return *v;
}
}  // namespace

SettingsStore& Settings() {
  rt::MutexGuard g(SettingsMutex());
  if (Stores().empty()) Stores().push_back(std::make_unique<SettingsStore>("Data/Registry.ini"));
  return *Stores().back();
}

void SetSettingsFile(const std::string& path) {
  rt::MutexGuard g(SettingsMutex());
  if (!Stores().empty() && Stores().back()->Path() == path) return;
  Stores().push_back(std::make_unique<SettingsStore>(path));
}

}  // namespace rt
