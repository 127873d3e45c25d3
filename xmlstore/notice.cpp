#include "xmlstore/notice.h"

#include <mutex>
#include <string>
#include <utility>

#include "rt/mutex.h"
#include "rt/trace.h"

namespace xmlstore {
namespace {

rt::Mutex& HandlerMutex() {
  static rt::Mutex* m = new rt::Mutex(rt::LockRank::kLeaf, "the XML stores' notice handler");
  return *m;
}

NoticeHandler& Handler() {
  static NoticeHandler* h = new NoticeHandler;
  return *h;
}

std::vector<std::string>& Warnings() {
  static auto* w = new std::vector<std::string>;
  return *w;
}

}  // namespace

NoticeHandler SetNoticeHandler(NoticeHandler h) {
  rt::MutexGuard g(HandlerMutex());
  NoticeHandler old = std::move(Handler());
  Handler() = std::move(h);
  return old;
}

void StopMessage(std::string_view text) {
  rt::Trace("Quires", text);
  NoticeHandler h;
  {
    rt::MutexGuard g(HandlerMutex());
    h = Handler();
  }
  if (h) h(text);
}

void LoadWarning(std::string_view text) {
  {
    rt::MutexGuard g(HandlerMutex());
    if (Warnings().size() < 100) Warnings().emplace_back(text);
  }
  StopMessage(text);
}

std::vector<std::string> TakeLoadWarnings() {
  rt::MutexGuard g(HandlerMutex());
  return std::exchange(Warnings(), {});
}

}  // namespace xmlstore
