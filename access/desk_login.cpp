// The main window's login: the mail service never waits for an operator. When one must log in,
// the console's desk is locked and the User Login window asks on a thread of its own; the desk
// opens when an operator who may use the main window's area has logged in.
#include <atomic>
#include <mutex>

#include "access/access.h"
#include "access/login.h"
#include "access/security.h"
#include "rt/prompt.h"
#include "rt/thread.h"
#include "rt/trace.h"
#include "rt/window.h"

namespace security {
namespace {

struct Desk {
  std::mutex m;
  rt::ThreadNo thread = 0;  // the login window's, while it asks
  std::atomic<bool> ending{false};
};

Desk& D() {
  static Desk* d = new Desk;
  return *d;
}

void AskOnDesk(std::string application, std::string area, int32_t options) {
  Desk& d = D();
  rt::LockDesk(rt::Current());
  bool admitted = false;
  while (!d.ending && !admitted) {
    const LoginStart start = BeginLogin(application, options);
    if (start.readable && !start.needed) {
      admitted = true;  // nobody has a level any more: nobody is asked
      break;
    }
    LoginWindow w(start.app, options);
    w.Run();
    if (d.ending) break;
    if (!w.Done()) {
      EndSession(start.app);
      rt::Message(TranslateText("Messages", "AccessDenied", "Access Denied"), "",
                  rt::Icon::Exclamation);
      continue;
    }
    admitted = (AreaAccessOf(start.app, 0, area) & kAccessOpen) != 0;
    if (!admitted) ShowSecurityMessage("AccessRestricted");
  }
  if (admitted) {
    rt::Trace("Keyvane", "An operator logged in; the desk is open");
    rt::UnlockDesk();
  }
  std::lock_guard<std::mutex> g(d.m);
  d.thread = 0;
}

}  // namespace

int32_t LoginDeskOf(std::string_view application, std::string_view area, int32_t options) {
  const LoginStart start = BeginLogin(application, options);
  if (start.readable && !start.needed) return start.app;
  Desk& d = D();
  std::lock_guard<std::mutex> g(d.m);
  if (d.thread != 0) return start.app;  // already asking
  d.ending = false;
  // Locked before the window thread starts, so that nothing else shows in between.
  rt::LockDesk();
  d.thread = rt::Start(
      [a = std::string(application), r = std::string(area), options] { AskOnDesk(a, r, options); },
      "User Login");
  return start.app;
}

void CloseLibraryWindowsOf() {
  Desk& d = D();
  rt::ThreadNo thread;
  {
    std::lock_guard<std::mutex> g(d.m);
    thread = d.thread;
  }
  if (thread == 0) return;
  d.ending = true;
  // A message box of the login's may still wait for an answer: it ends when the console stops.
  if (!CloseThreadWindows(thread)) rt::Trace("Keyvane", "The login window did not close in time");
}

}  // namespace security
