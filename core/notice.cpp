#include "core/notice.h"

#include <mutex>
#include <utility>

#include "rt/mutex.h"
#include "rt/trace.h"
#include "xmlstore/notice.h"

namespace core {
namespace {

rt::Mutex& SinkMutex() {
  static rt::Mutex* m = new rt::Mutex(
      rt::LockRank::kLeaf, "the notice sink");  // never destroyed: notices may come at exit
  return *m;
}

NoticeSink& Sink() {
  static NoticeSink* s = new NoticeSink;
  return *s;
}

void ToSink(std::string_view text) {
  NoticeSink sink;
  {
    rt::MutexGuard g(SinkMutex());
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
  rt::MutexGuard g(SinkMutex());
  return std::exchange(Sink(), std::move(sink));
}

}  // namespace core
