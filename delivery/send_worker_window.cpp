#include "delivery/send_worker_window.h"

#include "core/stores.h"
#include "delivery/mx_lookup.h"
#include "delivery/send_log.h"
#include "delivery/send_worker.h"
#include "rt/window.h"

namespace delivery {
namespace {

// The worker's hidden window: it owns the worker and its lookup object, sets them up on its first
// event and passes them every event of the thread.
class WorkerWindow : public rt::Window {
 public:
  explicit WorkerWindow(WorkerStart start)
      : rt::Window("WindowEmailSend", "Email Send Window", {0, 0, 200, 60}),
        start_(std::move(start)) {}

  int Init() override {
    Hide();
    SetTimer(100);
    Post(Event_WorkerStart);
    return rt::Level_Benign;
  }

  int TakeEvent() override {
    const int32_t event = EventNo();
    if (!set_up_) {
      set_up_ = true;
      worker_.Init(start_, &lookup_);
      lookup_.E_Logging = 1;  // the rows' kinds decide what is stored
      const int slot = start_.slot;
      const int32_t detailed = worker_.E_CacheLogsShowDetailedLogs;
      lookup_.Init(worker_.mxData, xmlDNSCache, core::xmlDNSServers,
                   [slot, detailed](std::string_view text, int32_t kind, int32_t id) {
                     AddSMTPClientLog(slot, detailed, text, kind, {}, {}, id);
                   });
      worker_.E_Event50();
      if (event == Event_WorkerStart) return rt::Window::TakeEvent();
    }
    if (Field() == 0) {
      worker_.TakeEvent(event, EventParam());
      lookup_.TakeEvent(event, EventParam());
    }
    return rt::Window::TakeEvent();
  }

  int Kill() override {
    // The report is owed whatever closed the window; it goes out before the thread counts as
    // ended.
    worker_.Destruct();
    lookup_.Kill();
    worker_.Kill();
    return rt::Level_Benign;
  }

 private:
  WorkerStart start_;
  EmailSendWorker worker_;
  MXLookup lookup_;
  bool set_up_ = false;
};

}  // namespace

void WindowEmailSend(WorkerStart start) {
  WorkerWindow w(std::move(start));
  w.Run();
}

}  // namespace delivery
