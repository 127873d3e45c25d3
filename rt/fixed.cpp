#include "rt/fixed.h"

#include <algorithm>

namespace rt {

std::string_view Clip(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return s.substr(0, n);
}

std::string_view Trim(std::string_view s) {
  s = Clip(s);
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

int CompareBlank(std::string_view a, std::string_view b) {
  a = Clip(a);
  b = Clip(b);
  const size_t n = std::max(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
    const unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  return 0;
}

namespace {
char Up(char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; }
char Low(char c) { return (c >= 'A' && c <= 'Z') ? char(c + 32) : c; }
}  // namespace

std::string Upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = Up(c);
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = Low(c);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Low(a[i]) != Low(b[i])) return false;
  return true;
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualNoCase(s.substr(0, prefix.size()), prefix);
}

void AssignPadded(char* dst, size_t n, std::string_view src) {
  const size_t k = std::min(n, src.size());
  if (k) std::memcpy(dst, src.data(), k);  // an empty view may have no data pointer at all
  std::memset(dst + k, ' ', n - k);
}

void AssignTerminated(char* dst, size_t n, std::string_view src) {
  if (n == 0) return;
  const size_t k = std::min(n - 1, src.size());
  if (k) std::memcpy(dst, src.data(), k);
  dst[k] = 0;
}

}  // namespace rt
