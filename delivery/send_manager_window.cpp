// The send manager's window: the thread of a send run. It owns the run's manager, starts it once,
// passes it every event of the thread, shows its status, and offers Refresh and Stop.
#include <memory>

#include "core/brand.h"
#include "core/lock.h"
#include "core/outbox.h"
#include "delivery/send_manager.h"
#include "rt/window.h"

namespace delivery {
namespace {

using K = rt::ControlKind;

class SendManagerWindow : public rt::Window {
 public:
  explicit SendManagerWindow(EmailSendManager& manager)
      : rt::Window("WindowEmailSendManager", "Email Send Manager", {0, 0, 260, 150}), m_(manager) {
    status_ = Add(K::Text, "?STATUS", "", {4, 4, 252, 120});
    Modify(status_, [](rt::Control& c) { c.readonly = true; });
    refresh_ = Add(K::Button, "?BUTTONREFRESH", "&Refresh", {4, 130, 60, 14});
    stop_ = Add(K::Button, "?BUTTONSTOP", "&Stop", {196, 130, 60, 14});
    SetOpensBehind(true);  // a run's status: the operator's window stays in front
  }

  int Init() override {
    ++core::GlobalSendManagerWindows;
    counted_ = true;
    SetTimer(EmailSendManager::kTimerPeriod);
    Post(m_.IgnoreMe ? int32_t(rt::EVENT_CloseWindow) : Event_StartSendManager);
    return rt::Level_Benign;
  }

  int Kill() override {
    if (counted_) --core::GlobalSendManagerWindows;
    counted_ = false;
    return rt::Level_Benign;
  }

  int TakeEvent() override {
    const int32_t event = EventNo();
    if (!m_.InitDone && !m_.IgnoreMe &&
        (event == Event_StartSendManager || event == rt::EVENT_Timer)) {
      std::string report;
      {
        core::GlobalLock g;
        report = core::GlobalBrand().SECURITY.ESREPORTEMAIL.Str();
      }
      m_.Init(report);
      Post(Event_EmailSendManager);
    } else if (Field() == 0) {
      m_.TakeEvent(event);
    }
    const int rv = rt::Window::TakeEvent();
    if (Value(status_) != m_.StatusString) SetValue(status_, m_.StatusString);
    return rv;
  }

  int TakeAccepted() override {
    if (Field() == refresh_) {
      SetValue(status_, m_.StatusString);
    } else if (Field() == stop_) {
      m_.Stop();
      m_.StatusString = "Stopping...";
    }
    return rt::Level_Benign;
  }

 private:
  EmailSendManager& m_;
  int status_ = 0, refresh_ = 0, stop_ = 0;
  bool counted_ = false;
};

}  // namespace

void WindowEmailSendManager() {
  bool ran = false;
  do {
    auto manager = std::make_unique<EmailSendManager>();
    ran = !manager->IgnoreMe;
    if (ran) {
      GlobalEmailSendManager = manager.get();
      manager->ReadOptions();
    }
    {
      SendManagerWindow w(*manager);
      w.Run();
    }
    if (ran) {
      core::GlobalLock g(core::kLockSendManager);
      GlobalEmailSendManager = nullptr;
    }
    manager.reset();
    // A run asked for after this one's last look at the outbox ignored itself: it runs now.
  } while (ran && TakeRunAskedAgain());
}

}  // namespace delivery
