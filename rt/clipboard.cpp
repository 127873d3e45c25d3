#include "rt/clipboard.h"

#include <algorithm>
#include <map>
#include <mutex>

#include "rt/mutex.h"
#include "rt/thread.h"
#include "rt/window.h"

namespace rt {
namespace {

struct Entry {
  int64_t serial = 0;
  std::optional<std::string> text;
};

struct Clipboard {
  rt::Mutex m{rt::LockRank::kLeaf, "the desks' clipboards"};
  int64_t serial = 0;
  std::map<int, Entry> desks;  // by desk; 0: the program's own
};

Clipboard& Clip() {
  static Clipboard* c = new Clipboard;
  return *c;
}

}  // namespace

void SetClipboard(std::string text) {
  if (text.size() > kMaxClipboardText) text.resize(kMaxClipboardText);
  {
    rt::MutexGuard g(Clip().m);
    Entry& e = Clip().desks[CurrentDesk()];
    e.text = std::move(text);
    e.serial = ++Clip().serial;
  }
  NotifyUiChange();
}

int64_t ClipboardSerial(int desk) {
  rt::MutexGuard g(Clip().m);
  int64_t serial = 0;
  for (int d : {desk, 0})
    if (auto it = Clip().desks.find(d); it != Clip().desks.end())
      serial = std::max(serial, it->second.serial);
  return serial;
}

std::optional<std::string> TakeClipboard(int desk) {
  rt::MutexGuard g(Clip().m);
  for (int d : {desk, 0}) {
    auto it = Clip().desks.find(d);
    if (it == Clip().desks.end() || !it->second.text) continue;
    std::optional<std::string> out = std::move(it->second.text);
    it->second.text.reset();
    return out;
  }
  return std::nullopt;
}

void ClearClipboard(int desk) {
  if (desk == 0) return;  // the program's own belongs to no operator
  rt::MutexGuard g(Clip().m);
  if (auto it = Clip().desks.find(desk); it != Clip().desks.end()) it->second.text.reset();
}

}  // namespace rt
