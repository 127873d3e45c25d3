#include "sysevent/sysevent.h"

#include "rt/shell.h"

namespace sysevent {
namespace {

std::atomic<EndSessionHandler> g_end{nullptr};
std::atomic<OkToEndSessionHandler> g_ok{nullptr};

}  // namespace

EndSessionHandler ds_SetEndSessionHandler(EndSessionHandler h) {
  return g_end.exchange(h);
}

OkToEndSessionHandler ds_SetOkToEndSessionHandler(OkToEndSessionHandler h) {
  return g_ok.exchange(h);
}

EndSessionHandler EndSessionHandlerSet() {
  return g_end.load();
}

OkToEndSessionHandler OkToEndSessionHandlerSet() {
  return g_ok.load();
}

int32_t ds_EndSession(int32_t logoff) {
  const OkToEndSessionHandler ok = g_ok;
  const int32_t answer = ok ? ok(logoff) : 1;
  if (answer != 0) {
    if (const EndSessionHandler end = g_end) end(logoff);
  }
  return answer;
}

void Sound(std::string_view file, std::string_view, uint8_t) {
  rt::PlaySound(file);
}

double ds_LibraryVersion() {
  return 3.33;
}

}  // namespace sysevent
