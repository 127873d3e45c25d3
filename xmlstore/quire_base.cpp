#include "xmlstore/quire_base.h"

#include "rt/trace.h"

namespace xmlstore {

QuireBase::QuireBase() : APPNAME("Quires"), _CRITICALSECTION(&rt::ProcessLock()) {}

void QuireBase::Wait(int n) {
  _CRITICALSECTION->Wait(n);
}

void QuireBase::Release(int n) {
  _CRITICALSECTION->Release(n);
}

void QuireBase::Log(std::string_view text, std::string_view function) {
  if (!LOGGINGON) return;
  std::string line(function);
  line += "() : ";
  line += text;
  rt::Trace(APPNAME, line);
}

int QuireBase::SetError(int code, std::string text) {
  ERROR = code;
  ERRORSTR = std::move(text);
  return code;
}

}  // namespace xmlstore
