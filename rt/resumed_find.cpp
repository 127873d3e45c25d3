#include "rt/resumed_find.h"

#include <algorithm>
#include <atomic>

namespace rt {
namespace {

std::atomic<uint64_t> g_looked{0};

}  // namespace

size_t ResumedFind::Find(std::string_view buf, std::string_view delim, size_t from) {
  const size_t start = std::max(from, seen_);
  if (delim.empty() || start >= buf.size()) return std::string_view::npos;
  const size_t at = buf.find(delim, start);
  const size_t end = at == std::string_view::npos ? buf.size() : at + delim.size();
  g_looked.fetch_add(end - start, std::memory_order_relaxed);
  if (at != std::string_view::npos) {
    seen_ = at;
    return at;
  }
  // A delimiter may yet begin in its last bytes, completed by the next ones to come.
  seen_ = std::max(start, buf.size() - std::min(buf.size(), delim.size() - 1));
  return std::string_view::npos;
}

void LetGoOfFront(std::string& buf, size_t& taken, ResumedFind& find) {
  if (taken == buf.size()) {
    buf.clear();
    find.Reset();
    taken = 0;
  } else if (taken > 65536 && taken > buf.size() / 2) {
    buf.erase(0, taken);
    find.Drop(taken);
    taken = 0;
  }
}

uint64_t ResumedFind::Looked() {
  return g_looked.load(std::memory_order_relaxed);
}

}  // namespace rt
