// The step locator of lists.
#include "rt/list_keys.h"

#include <algorithm>
#include <cctype>

namespace rt {

std::vector<int> TypedKeys() {
  std::vector<int> keys;
  for (int c = 'A'; c <= 'Z'; ++c) keys.push_back(c);
  for (int c = '0'; c <= '9'; ++c) keys.push_back(c);
  return keys;
}

char TypedChar(int key) {
  return (key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9') ? char(key) : 0;
}

namespace {

char UpperFirst(const std::string& s) {
  return s.empty() ? 0 : char(std::toupper(static_cast<unsigned char>(s[0])));
}

// `s` upper-cased compared with the one character `c`: at or after it.
bool AtOrAfter(const std::string& s, char c) {
  std::string upper(s);
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char ch) { return char(std::toupper(ch)); });
  return upper.compare(std::string(1, c)) >= 0;
}

}  // namespace

int StepLocate(const std::vector<std::string>& keys, int chosen, int key) {
  const char c = TypedChar(key);
  const int n = int(keys.size());
  if (c == 0 || n == 0) return 0;
  if (chosen >= 1 && chosen <= n && UpperFirst(keys[size_t(chosen - 1)]) == c)
    return chosen < n && UpperFirst(keys[size_t(chosen)]) == c ? chosen + 1 : chosen;
  for (int i = 0; i < n; ++i)
    if (UpperFirst(keys[size_t(i)]) == c) return i + 1;
  for (int i = 0; i < n; ++i)
    if (AtOrAfter(keys[size_t(i)], c)) return i + 1;
  return n;
}

}  // namespace rt
