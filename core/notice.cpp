#include "core/notice.h"

#include <mutex>
#include <utility>

#include "rt/trace.h"
#include "xmlstore/notice.h"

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

void ToSink(std::string_view text) {
  NoticeSink sink;
  {
    std::lock_guard<std::mutex> g(SinkMutex());
    sink = Sink();
  }
  if (sink) sink(text);
}

}  // namespace

void AppTrace(std::string_view text) {
  rt::Trace("DevevUdizev", text);
}

void Notice(std::string_view text) {
  AppTrace(text);
  ToSink(text);
}

NoticeSink SetNoticeSink(NoticeSink sink) {
  // The XML stores' notices (traced by the stores themselves) go to the same sink.
  static const bool joined = [] {
    xmlstore::SetNoticeHandler([](std::string_view text) { ToSink(text); });
    return true;
  }();
  (void)joined;
  std::lock_guard<std::mutex> g(SinkMutex());
  return std::exchange(Sink(), std::move(sink));
}

}  // namespace core
