#include "xmlstore/notice.h"

#include <mutex>
#include <string>
#include <utility>

#include "rt/trace.h"

namespace xmlstore {
namespace {

std::mutex& HandlerMutex() {
  static std::mutex* m = new std::mutex;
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
  std::lock_guard<std::mutex> g(HandlerMutex());
  NoticeHandler old = std::move(Handler());
  Handler() = std::move(h);
  return old;
}

void StopMessage(std::string_view text) {
  rt::Trace("Quires", text);
  NoticeHandler h;
  {
    std::lock_guard<std::mutex> g(HandlerMutex());
    h = Handler();
  }
  if (h) h(text);
}

void LoadWarning(std::string_view text) {
  {
    std::lock_guard<std::mutex> g(HandlerMutex());
    if (Warnings().size() < 100) Warnings().emplace_back(text);
  }
  StopMessage(text);
}

std::vector<std::string> TakeLoadWarnings() {
  std::lock_guard<std::mutex> g(HandlerMutex());
  return std::exchange(Warnings(), {});
}

}  // namespace xmlstore
