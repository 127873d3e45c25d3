#include "net/codec/encoding.h"
#include "rt/clock.h"
#include "rt/date.h"

namespace net {

std::string NetGetTimeZone() {
  rt::Clock& clock = rt::GetClock();
  std::string z = rt::ZoneText(clock.UtcOffsetSeconds(clock.UnixMs() / 1000));
  z.resize(10, ' ');
  return z;
}

}  // namespace net
