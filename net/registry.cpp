#include "net/registry.h"

#include <cstdlib>
#include <map>
#include <tuple>

#include "net/trace.h"
#include "rt/fixed.h"
#include "rt/lock.h"

namespace net {
namespace {

// Held in memory until the settings store is there to keep it.
struct Value {
  int32_t type = 0;
  std::string bytes;
};
using Key = std::tuple<uint32_t, std::string, std::string>;

std::map<Key, Value>& Store() {
  static auto* m = new std::map<Key, Value>;
  return *m;
}

}  // namespace

std::string NetGetRegValue(uint32_t root, std::string_view path, std::string_view name,
                           int32_t type, uint8_t& found) {
  rt::LockGuard lock(98);
  found = 0;
  auto it = Store().find(Key{root, std::string(rt::Clip(path)), std::string(rt::Clip(name))});
  if (it == Store().end() || it->second.type != type) return {};
  const std::string& b = it->second.bytes;
  if (type == REG_BINARY || type == REG_DWORD) {
    found = 1;
    return b;
  }
  found = b.empty() ? 0 : 1;
  return b;
}

int32_t NetPutRegValue(uint32_t root, int32_t type, std::string_view path, std::string_view name,
                       std::string_view value) {
  rt::LockGuard lock(99);
  Value v;
  v.type = type;
  if (type == REG_BINARY)
    v.bytes = std::string(value);
  else if (type == REG_DWORD)
    v.bytes =
        std::to_string(uint32_t(std::strtoul(std::string(rt::Trim(value)).c_str(), nullptr, 10)));
  else
    v.bytes = std::string(rt::Clip(value));
  Store()[Key{root, std::string(rt::Clip(path)), std::string(rt::Clip(name))}] = std::move(v);
  return 0;
}

}  // namespace net
