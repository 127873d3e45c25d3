#include "rt/clipboard.h"

#include <mutex>

#include "rt/window.h"

namespace rt {
namespace {

struct Clipboard {
  std::mutex m;
  int64_t serial = 0;
  std::optional<std::string> text;
};

Clipboard& Clip() {
  static Clipboard c;
  return c;
}

}  // namespace

void SetClipboard(std::string text) {
  if (text.size() > kMaxClipboardText) text.resize(kMaxClipboardText);
  {
    std::lock_guard<std::mutex> g(Clip().m);
    Clip().text = std::move(text);
    ++Clip().serial;
  }
  NotifyUiChange();
}

int64_t ClipboardSerial() {
  std::lock_guard<std::mutex> g(Clip().m);
  return Clip().serial;
}

std::optional<std::string> TakeClipboard() {
  std::lock_guard<std::mutex> g(Clip().m);
  std::optional<std::string> out = std::move(Clip().text);
  Clip().text.reset();
  return out;
}

}  // namespace rt
