#include "net/registry.h"

#include <cerrno>
#include <cstdlib>

#include "net/trace.h"
#include "rt/fixed.h"
#include "rt/lock.h"
#include "rt/lock_io.h"

namespace net {

std::string NetGetRegValue(uint32_t root, std::string_view path, std::string_view name,
                           int32_t type, uint8_t& found) {
  rt::LockGuard lock(98);
  found = 0;
  path = rt::Clip(path);
  name = rt::Clip(name);
  rt::SettingsStore& store = rt::Settings();
  if (!store.KeyExists(root, path)) {
    NetLogDetail(
        NET_LogInfo, "NetGetRegValue",
        "Registry Entry not found. loc:ret = 2. Returning hkey = 0 trying to open = ", path);
    return {};
  }
  const std::optional<rt::SettingValue> v = store.Get(root, path, name);
  if (!v || v->type != uint32_t(type)) return {};  // missing or of another type: not traced
  switch (v->type) {
    case rt::REG_BINARY:
      found = 1;
      return v->data;
    case rt::REG_DWORD:
      found = 1;
      return std::to_string(v->AsDword());
    default:
      found = v->data.empty() ? 0 : 1;
      return v->data;
  }
}

int32_t NetPutRegValue(uint32_t root, int32_t type, std::string_view path, std::string_view name,
                       std::string_view value) {
  rt::LockGuard lock(99);
  // A stored setting is written through at once, under the lock that orders the settings' reads.
  rt::IoUnderLock io("a networking setting is written through under the lock");
  path = rt::Clip(path);
  name = rt::Clip(name);
  rt::SettingsStore& store = rt::Settings();
  if (!store.KeyExists(root, path)) {
    if (const int e = store.CreateKey(root, path)) {
      NetLog(NET_LogError, "NetPutRegValue", "Error returned from RegCreateKey = ", e);
      return -1;
    }
  }
  rt::SettingValue v;
  if (uint32_t(type) == rt::REG_BINARY) {
    v = rt::SettingValue::Binary(value);
  } else if (uint32_t(type) == rt::REG_DWORD) {
    v = rt::SettingValue::Dword(
        uint32_t(std::strtoul(std::string(rt::Trim(value)).c_str(), nullptr, 10)));
  } else {
    v = rt::SettingValue{uint32_t(type), std::string(rt::Clip(value))};
  }
  if (const int e = store.Put(root, path, name, v)) {
    NetLog(NET_LogError, "NetPutRegValue", "Error returned from RegSetValueEx.Error = ", e,
           "p_HKey = ", root, "p_Entry = ", name, "p_Value = ", value);
    return e == EINVAL ? -1 : -2;
  }
  return 0;
}

}  // namespace net
