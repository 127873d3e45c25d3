// Fixed-length text fields: blank-padded (Text<N>) and zero-terminated (CText<N>), and the
// helpers every folder uses to compare and assign them.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace rt {

// `s` without trailing blanks.
std::string_view Clip(std::string_view s);
// `s` without leading and trailing blanks.
std::string_view Trim(std::string_view s);
// Compares as if the shorter text were padded with blanks (trailing blanks never count).
int CompareBlank(std::string_view a, std::string_view b);
inline bool EqualBlank(std::string_view a, std::string_view b) { return CompareBlank(a, b) == 0; }
// ASCII case folding; other bytes stay as they are.
std::string Upper(std::string_view s);
std::string Lower(std::string_view s);
bool EqualNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view s, std::string_view prefix);
// Copies `src` into `n` bytes: cut when longer, blank-padded when shorter.
void AssignPadded(char* dst, size_t n, std::string_view src);
// Copies `src` into `n` bytes as a zero-terminated text (at most n - 1 bytes kept).
void AssignTerminated(char* dst, size_t n, std::string_view src);

// A blank-padded text field of exactly N bytes, as records store it.
template <size_t N>
struct Text {
  static_assert(N > 0);
  char data[N];

  Text() { std::memset(data, ' ', N); }
  Text(std::string_view s) { Assign(s); }  // NOLINT: texts convert freely, as in records
  Text& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  void Assign(std::string_view s) { AssignPadded(data, N, s); }
  void Clear() { std::memset(data, ' ', N); }
  static constexpr size_t Size() { return N; }
  // All N bytes.
  std::string_view Raw() const { return {data, N}; }
  // The value without trailing blanks.
  std::string_view View() const { return Clip(Raw()); }
  std::string Str() const { return std::string(View()); }
  bool Empty() const { return View().empty(); }
  friend bool operator==(const Text& a, std::string_view b) { return EqualBlank(a.Raw(), b); }
  template <size_t M>
  friend bool operator==(const Text& a, const Text<M>& b) {
    return EqualBlank(a.Raw(), b.Raw());
  }
  friend int Compare(const Text& a, const Text& b) { return CompareBlank(a.Raw(), b.Raw()); }
};

// A zero-terminated text of at most N - 1 bytes (file names, values handed to the system).
template <size_t N>
struct CText {
  static_assert(N > 1);
  char data[N];

  CText() { data[0] = 0; }
  CText(std::string_view s) { Assign(s); }  // NOLINT
  CText& operator=(std::string_view s) {
    Assign(s);
    return *this;
  }
  void Assign(std::string_view s) { AssignTerminated(data, N, s); }
  void Clear() { data[0] = 0; }
  static constexpr size_t Size() { return N; }
  std::string_view View() const { return {data, ::strnlen(data, N)}; }
  std::string Str() const { return std::string(View()); }
  const char* c_str() const { return data; }
  bool Empty() const { return data[0] == 0; }
  friend bool operator==(const CText& a, std::string_view b) { return a.View() == b; }
};

}  // namespace rt
