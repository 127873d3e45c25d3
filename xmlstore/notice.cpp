#include "xmlstore/notice.h"

#include <mutex>
#include <string>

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

}  // namespace xmlstore
