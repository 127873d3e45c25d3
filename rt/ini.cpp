#include "rt/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>

#include "rt/durable.h"
#include "rt/fixed.h"
#include "rt/mutex.h"
#include "rt/safe_path.h"

namespace rt {
namespace {

// Settings files are small; a larger one is refused rather than read into memory.
constexpr uint64_t kMaxFileBytes = 4 << 20;

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

enum class LineKind { Other, Section, Key };

struct Parsed {
  LineKind kind = LineKind::Other;
  std::string_view name;
  std::string_view value;
};

Parsed ParseLine(std::string_view line) {
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);  // a byte-order mark
  const std::string_view t = TrimSpace(line);
  Parsed p;
  if (t.empty() || t[0] == ';' || t[0] == '#') return p;
  if (t[0] == '[') {
    const size_t close = t.find(']');
    p.kind = LineKind::Section;
    p.name = TrimSpace(t.substr(1, close == std::string_view::npos ? t.npos : close - 1));
    return p;
  }
  const size_t eq = t.find('=');
  if (eq == std::string_view::npos) return p;
  p.kind = LineKind::Key;
  p.name = TrimSpace(t.substr(0, eq));
  p.value = TrimSpace(t.substr(eq + 1));
  if (p.value.size() >= 2 && p.value.front() == '"' && p.value.back() == '"')
    p.value = p.value.substr(1, p.value.size() - 2);
  return p;
}

// Reads a regular file of at most kMaxFileBytes. Returns 0 or an errno.
int ReadSmallFile(const std::string& path, std::string& data) {
  const int fd = OpenNoLinks(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat sb;
  int e = ::fstat(fd, &sb) != 0 ? errno : 0;
  if (!e && S_ISDIR(sb.st_mode)) e = EISDIR;
  if (!e && !S_ISREG(sb.st_mode)) e = EINVAL;
  if (!e && uint64_t(sb.st_size) > kMaxFileBytes) e = EFBIG;
  char buf[65536];
  while (!e) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e = errno;
    if (n <= 0) break;
    data.append(buf, size_t(n));
    if (data.size() > kMaxFileBytes) e = EFBIG;
  }
  ::close(fd);
  return e;
}

bool HasBreak(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A trimmed section name that can stand between "[" and "]".
bool SectionNameOk(std::string_view section) {
  return !section.empty() && !HasBreak(section) && section.find(']') == section.npos;
}

// a + b + c, built by appending (operator+ chains draw false -Wrestrict warnings from g++ 12).
std::string Join(std::string_view a, std::string_view b, std::string_view c) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

// A value as it is written: quoted when its ends would otherwise be lost on reading.
std::string ValueText(std::string_view v) {
  const bool edge_blank =
      !v.empty() && (v.front() == ' ' || v.front() == '\t' || v.back() == ' ' || v.back() == '\t');
  const bool quoted = v.size() >= 2 && v.front() == '"' && v.back() == '"';
  return edge_blank || quoted ? Join("\"", v, "\"") : std::string(v);
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

void IniFile::Refresh() {
  struct stat sb;
  Stamp now;
  if (StatNoLinks(path_, sb) == 0) {
    now = Stamp{uint64_t(sb.st_dev), uint64_t(sb.st_ino), uint64_t(sb.st_size),
                int64_t(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec, true};
  } else if (errno != ENOENT) {
    lines_.clear();
    loaded_ = false;
    read_error_ = errno;
    return;
  }
  if (loaded_ && now == stamp_) return;
  lines_.clear();
  crlf_ = false;
  loaded_ = false;
  read_error_ = 0;
  if (now.exists) {
    if (now.size > kMaxFileBytes) {
      read_error_ = EFBIG;
      return;
    }
    std::string data;
    if (int e = ReadSmallFile(path_, data)) {
      read_error_ = e;
      return;
    }
    size_t start = 0;
    while (start < data.size()) {
      size_t nl = data.find('\n', start);
      if (nl == std::string::npos) nl = data.size();
      std::string line = data.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
        crlf_ = true;
      }
      lines_.push_back(std::move(line));
      start = nl + 1;
    }
  }
  stamp_ = now;
  loaded_ = true;
}

int IniFile::ReadError() {
  rt::MutexGuard g(m_);
  Refresh();
  return read_error_;
}

int IniFile::FindSection(std::string_view section) const {
  section = TrimSpace(section);
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Parsed p = ParseLine(lines_[i]);
    if (p.kind == LineKind::Section && EqualNoCase(p.name, section)) return int(i);
  }
  return -1;
}

int IniFile::SectionEnd(int header) const {
  size_t i = size_t(header) + 1;
  while (i < lines_.size() && ParseLine(lines_[i]).kind != LineKind::Section) ++i;
  return int(i);
}

int IniFile::FindKey(int header, std::string_view key) const {
  key = TrimSpace(key);
  const int end = SectionEnd(header);
  for (int i = header + 1; i < end; ++i) {
    const Parsed p = ParseLine(lines_[size_t(i)]);
    if (p.kind == LineKind::Key && EqualNoCase(p.name, key)) return i;
  }
  return -1;
}

std::optional<std::string> IniFile::Find(std::string_view section, std::string_view key) {
  rt::MutexGuard g(m_);
  Refresh();
  const int h = FindSection(section);
  const int k = h < 0 ? -1 : FindKey(h, key);
  if (k < 0) return std::nullopt;
  return std::string(ParseLine(lines_[size_t(k)]).value);
}

std::string IniFile::Get(std::string_view section, std::string_view key, std::string_view def) {
  auto v = Find(section, key);
  return v ? *v : std::string(def);
}

int64_t IniFile::GetNumber(std::string_view section, std::string_view key, int64_t def) {
  const auto v = Find(section, key);
  if (!v || v->empty()) return def;
  char* end = nullptr;
  errno = 0;
  const long long n = std::strtoll(v->c_str(), &end, 10);
  return (*end == 0 && errno == 0) ? n : def;
}

int IniFile::Save(const std::vector<std::string>& lines) {
  std::string data;
  for (const auto& l : lines) data += l + (crlf_ ? "\r\n" : "\n");
  struct stat sb;
  const mode_t mode = StatNoLinks(path_, sb) == 0 ? (sb.st_mode & 07777) : 0644;
  if (int e = WriteFileDurable(path_, data, RenameMode::Replace, mode)) return e;
  lines_ = lines;
  loaded_ = false;  // take the new file's stamp at the next look
  Refresh();
  return 0;
}

int IniFile::Put(std::string_view section, std::string_view key, std::string_view value) {
  section = TrimSpace(section);
  key = TrimSpace(key);
  if (!SectionNameOk(section) || key.empty() || HasBreak(key) || HasBreak(value) ||
      key.find('=') != key.npos || key[0] == '[' || key[0] == ';' || key[0] == '#')
    return EINVAL;
  rt::MutexGuard g(m_);
  Refresh();
  if (read_error_) return read_error_;
  std::vector<std::string> lines = lines_;
  const std::string entry = Join(key, "=", ValueText(value));
  const int h = FindSection(section);
  if (h < 0) {
    lines.push_back(Join("[", section, "]"));
    lines.push_back(entry);
  } else if (const int k = FindKey(h, key); k >= 0) {
    if (lines[size_t(k)] == entry) return 0;
    lines[size_t(k)] = entry;
  } else {
    int at = SectionEnd(h);
    while (at > h + 1 && TrimSpace(lines[size_t(at - 1)]).empty()) --at;
    lines.insert(lines.begin() + at, entry);
  }
  return Save(lines);
}

int IniFile::Remove(std::string_view section, std::string_view key) {
  rt::MutexGuard g(m_);
  Refresh();
  if (read_error_) return read_error_;
  const int h = FindSection(section);
  const int k = h < 0 ? -1 : FindKey(h, key);
  if (k < 0) return 0;
  std::vector<std::string> lines = lines_;
  lines.erase(lines.begin() + k);
  return Save(lines);
}

int IniFile::RemoveSection(std::string_view section) {
  rt::MutexGuard g(m_);
  Refresh();
  if (read_error_) return read_error_;
  const int h = FindSection(section);
  if (h < 0) return 0;
  std::vector<std::string> lines = lines_;
  lines.erase(lines.begin() + h, lines.begin() + SectionEnd(h));
  return Save(lines);
}

int IniFile::AddSection(std::string_view section) {
  section = TrimSpace(section);
  if (!SectionNameOk(section)) return EINVAL;
  rt::MutexGuard g(m_);
  Refresh();
  if (read_error_) return read_error_;
  if (FindSection(section) >= 0) return 0;
  std::vector<std::string> lines = lines_;
  lines.push_back(Join("[", section, "]"));
  return Save(lines);
}

std::vector<std::string> IniFile::Sections() {
  rt::MutexGuard g(m_);
  Refresh();
  std::vector<std::string> out;
  for (const auto& l : lines_) {
    const Parsed p = ParseLine(l);
    if (p.kind == LineKind::Section) out.emplace_back(p.name);
  }
  return out;
}

std::vector<std::string> IniFile::Keys(std::string_view section) {
  rt::MutexGuard g(m_);
  Refresh();
  std::vector<std::string> out;
  const int h = FindSection(section);
  if (h < 0) return out;
  const int end = SectionEnd(h);
  for (int i = h + 1; i < end; ++i) {
    const Parsed p = ParseLine(lines_[size_t(i)]);
    if (p.kind == LineKind::Key) out.emplace_back(p.name);
  }
  return out;
}

IniFile& Ini(const std::string& path) {
  static rt::Mutex* m = new rt::Mutex(rt::LockRank::kLeaf, "the INI files by path");
  static auto* files = new std::map<std::string, std::unique_ptr<IniFile>>;
  rt::MutexGuard g(*m);
  auto& f = (*files)[path];
  if (!f) f = std::make_unique<IniFile>(path);
  return *f;
}

std::string GetIni(std::string_view section, std::string_view key, std::string_view def,
                   const std::string& path) {
  return Ini(path).Get(section, key, def);
}

int PutIni(std::string_view section, std::string_view key, std::string_view value,
           const std::string& path) {
  return Ini(path).Put(section, key, value);
}

}  // namespace rt
