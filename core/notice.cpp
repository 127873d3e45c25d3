#include "core/notice.h"

#include <mutex>
#include <utility>

#include "rt/trace.h"

namespace core {
namespace {

std::mutex& SinkMutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: notices may come at exit
  return *m;
}

NoticeSink& Sink() {
  static NoticeSink* s = new NoticeSink;
  return *s;
}

}  // namespace

void AppTrace(std::string_view text) {
  rt::Trace("DevevUdizev", text);
}

void Notice(std::string_view text) {
  AppTrace(text);
  NoticeSink sink;
  {
    std::lock_guard<std::mutex> g(SinkMutex());
    sink = Sink();
  }
  if (sink) sink(text);
}

NoticeSink SetNoticeSink(NoticeSink sink) {
  std::lock_guard<std::mutex> g(SinkMutex());
  return std::exchange(Sink(), std::move(sink));
}

}  // namespace core
