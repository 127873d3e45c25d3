// The main window's login at the console. The mail service never waits for an operator: the
// main window opens at once, and each console session (a desk) gets a User Login window of its
// own while nobody is logged in there. A desk shows only its login until an operator who may use
// the main window's area has logged in at it; it locks again at Log Off and after the idle time.
// Another desk stays locked whatever this one does. Each desk's operator has a session of its
// own, so the rights checked for a desk's input are its operator's. When operators get a level
// while nobody needs to log in, the desk that gave the first one stays as it was; every other
// desk locks then.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "access/access.h"
#include "access/login.h"
#include "access/login_guard.h"
#include "access/password.h"
#include "access/security.h"
#include "rt/mutex.h"
#include "rt/prompt.h"
#include "rt/thread.h"
#include "rt/trace.h"
#include "rt/window.h"

namespace security {
namespace {

std::atomic<bool> g_required{false};

// How often a desk that needs no login looks again whether operators have a level now.
constexpr int64_t kRecheckMs = 5000;

class AccessDesks : public rt::DeskGuard, public std::enable_shared_from_this<AccessDesks> {
 public:
  AccessDesks(std::string application, std::string area, int32_t options, int32_t app)
      : application_(std::move(application)),
        area_(std::move(area)),
        options_(options),
        app_(app),
        idle_ms_(CurrentAccessSettings().idle_ms) {}

  bool Open(int desk) override {
    return Locked([&] { return !g_required || OpenDesk(desk); });
  }

  bool Shows(int desk, rt::ThreadNo thread) override {
    return Locked([&] {
      if (!g_required) return true;
      // A login window and its boxes belong to their own desk alone.
      for (const auto& [d, e] : desks_)
        if (thread != 0 && e.login == thread) return d == desk;
      return OpenDesk(desk) != nullptr;
    });
  }

  void Polled(int desk) override {
    if (desk == 0 || ending_) return;
    {
      rt::MutexGuard g(m_);
      desks_.try_emplace(desk);
    }
    Recheck();
    Locked([&] {
      if (!g_required || ending_) return;
      // The login waits until what the operator who left had open has closed.
      const Desk& d = desks_[desk];
      if (OpenDesk(desk) || d.login != 0 || d.leaving) return;
      desks_[desk].login =
          rt::Start([self = shared_from_this(), desk] { self->Ask(desk); }, "User Login");
    });
  }

  void Touched(int desk) override {
    Locked([&] {
      if (Desk* d = OpenDesk(desk)) d->last_ms = LoginNowMs();
    });
  }

  bool LogOff(int desk) override {
    std::string name;
    const bool done = Locked([&] {
      Desk* d = g_required ? OpenDesk(desk) : nullptr;
      if (!d) return false;
      name = d->name;
      Lock(desk, *d);
      return true;
    });
    if (done) WriteLoginLog("Operator [" + name + "] logged off at the console");
    return done;
  }

  void Ended(int desk) override {
    rt::ThreadNo login = 0;
    {
      rt::MutexGuard g(m_);
      auto it = desks_.find(desk);
      if (it == desks_.end()) return;
      login = it->second.login;
      desks_.erase(it);
    }
    EndDeskSession(app_, desk);
    if (login && !CloseThreadWindows(login))
      rt::Trace("Keyvane", "A login window did not close in time");
  }

  std::string Operator(int desk) override {
    return Locked([&] {
      const Desk* d = g_required ? OpenDesk(desk) : nullptr;
      return d ? d->name : std::string();
    });
  }

  bool SignedIn(int desk) override {
    return Locked([&] {
      const Desk* d = g_required ? OpenDesk(desk) : nullptr;
      return d && d->signed_in;
    });
  }

  int64_t LocksInMs(int desk) override {
    return Locked([&] {
      const Desk* d = g_required && idle_ms_ > 0 ? OpenDesk(desk) : nullptr;
      return d ? std::max<int64_t>(0, d->last_ms + idle_ms_ - LoginNowMs()) : int64_t(-1);
    });
  }

  // `desk` gave an operator a level (OperatorLevelGiven): the first such desk is kept open when
  // logins become needed, which the next poll of any desk finds out at once.
  void LevelGiven(int desk) {
    int none = kNoGiver;
    giver_.compare_exchange_strong(none, desk);
    recheck_now_ = true;
  }

  // Ends every login window (the main window closes).
  void CloseAll() {
    ending_ = true;
    std::vector<rt::ThreadNo> logins;
    {
      rt::MutexGuard g(m_);
      for (const auto& [d, e] : desks_)
        if (e.login) logins.push_back(e.login);
    }
    // Every login is told at once (a box it waits on takes its default answer), then each is
    // waited for: the close does not take a login's time for each console session.
    for (rt::ThreadNo t : logins) {
      rt::AnswerPromptsOfThread(t);
      rt::PostCloseWindow(t);
    }
    for (rt::ThreadNo t : logins)
      if (!CloseThreadWindows(t)) rt::Trace("Keyvane", "A login window did not close in time");
  }

 private:
  struct Desk {
    bool admitted = false;
    std::string name;        // the operator's name, as the console shows it
    bool signed_in = false;  // logged in here (not let on when logins became needed)
    int64_t last_ms = 0;     // the operator's last input
    rt::ThreadNo login = 0;
    bool leaving = false;  // locked; what its operator had open is closing
  };

  // Runs `f` under m_; then, without it, closes what the operators of the desks that locked
  // meanwhile had open (the windows' close paths may ask this guard again).
  template <class F>
  std::invoke_result_t<F&> Locked(F&& f) {
    struct Leave {
      AccessDesks* self;
      ~Leave() { self->CloseLeft(); }
    } leave{this};
    rt::MutexGuard g(m_);
    return f();
  }

  // The desk locks: its operator's session ends; their windows and boxes close (m_ held; the
  // closing is done by Locked once m_ is released).
  void Lock(int desk, Desk& d) {
    d.admitted = false;
    d.leaving = true;
    left_.push_back(desk);
    EndDeskSession(app_, desk);
    rt::NotifyUiChange();
  }

  void CloseLeft() {
    std::vector<int> left;
    {
      rt::MutexGuard g(m_);
      left.swap(left_);
    }
    for (int desk : left) {
      rt::DeskLeft(desk);
      rt::MutexGuard g(m_);
      if (auto it = desks_.find(desk); it != desks_.end()) it->second.leaving = false;
    }
    if (!left.empty()) rt::NotifyUiChange();  // the desk asks for its login now
  }

  // The desk when it is open now, else null (m_ held).
  Desk* OpenDesk(int desk) {
    auto it = desks_.find(desk);
    return it != desks_.end() && Admitted(desk, it->second) ? &it->second : nullptr;
  }

  // Whether the desk is open now; one idle past the limit locks here (m_ held).
  bool Admitted(int desk, Desk& d) {
    if (!d.admitted) return false;
    if (idle_ms_ > 0 && LoginNowMs() - d.last_ms >= idle_ms_) {
      Lock(desk, d);
      WriteLoginLog("The console desk of operator [" + d.name + "] locked after " +
                    DurationText(idle_ms_) + " without input");
    }
    return d.admitted;
  }

  // Operators given a level while nobody needed to log in make every desk ask from now on.
  void Recheck() {
    if (g_required) return;
    const int64_t now = LoginNowMs();
    {
      rt::MutexGuard g(m_);
      if (!recheck_now_.exchange(false) && checked_ms_ >= 0 && now - checked_ms_ < kRecheckMs)
        return;
      checked_ms_ = now;
    }
    bool readable = true;
    const int n = OperatorsWithLevel(app_, readable);
    if (readable && n == 0) return;
    // The desk that gave the first operator a level stays open, as the supervisor it was
    // (whoever set up the operators is not thrown out mid-work), until Log Off or the idle time.
    // Every other desk asks for a login from now on, those open now too: nobody else got in
    // by being there. (Read after the count: the level's row and the giver are written under
    // the library's lock, which the count takes.)
    {
      rt::MutexGuard g(m_);
      const int giver = giver_;
      for (auto& [desk, d] : desks_) {
        if (desk != giver || d.login != 0) continue;
        d.admitted = true;
        d.name = "Supervisor";
        d.signed_in = false;
        d.last_ms = now;
        CopySession(app_, 0, desk);
      }
      g_required = true;
    }
    rt::Trace("Keyvane", "Operators have a level now: each new console desk asks for a login");
    rt::NotifyUiChange();
  }

  // The login window's thread of a desk, until an operator who may use the area logged in.
  void Ask(int desk) {
    rt::SetCurrentDesk(desk);
    FailureCount failures;  // this desk's, across its login windows
    bool admitted = false;
    while (!ending_ && !admitted) {
      const LoginStart start = BeginLogin(application_, options_);
      if (start.readable && !start.needed) {
        admitted = true;  // nobody has a level any more: nobody is asked
        break;
      }
      LoginWindow w(start.app, options_, &failures);
      w.Run();
      if (ending_ || !Alive(desk)) break;
      if (!w.Done()) {
        EndSession(start.app);
        rt::Message(TranslateText("Messages", "AccessDenied", "Access Denied"), "",
                    rt::Icon::Exclamation);
        continue;
      }
      if (!ChangeDuePassword(start.app, w.PasswordChanged(), options_)) {
        EndSession(start.app);
        continue;
      }
      admitted = (AreaAccessOf(start.app, 0, area_) & kAccessOpen) != 0;
      if (!admitted) {
        EndSession(start.app);
        ShowSecurityMessage("AccessRestricted");
      }
    }
    const std::string name = admitted ? OperatorNameLookup(app_) : "";
    {
      rt::MutexGuard g(m_);
      auto it = desks_.find(desk);
      if (it != desks_.end()) {
        it->second.login = 0;
        if (admitted && !ending_) {
          it->second.admitted = true;
          it->second.name = name;
          it->second.signed_in = true;
          it->second.last_ms = LoginNowMs();
        }
      }
    }
    if (admitted) WriteLoginLog("Operator [" + name + "] logged in at the console");
    rt::NotifyUiChange();
  }

  bool Alive(int desk) {
    rt::MutexGuard g(m_);
    return desks_.count(desk) != 0;
  }

  const std::string application_, area_;
  const int32_t options_, app_;
  const int64_t idle_ms_;  // a desk without input this long locks; 0: never
  std::atomic<bool> ending_{false};
  rt::Mutex m_{rt::LockRank::kConsoleDesks, "the console desks' table"};
  std::map<int, Desk> desks_;
  std::vector<int> left_;  // desks locked whose operator's windows are still to close
  int64_t checked_ms_ = -1;
  static constexpr int kNoGiver = -1;
  // The first desk that gave an operator a level (0: the program itself, no console session).
  std::atomic<int> giver_{kNoGiver};
  std::atomic<bool> recheck_now_{false};  // a level was given since the last look
};

rt::Mutex g_m{rt::LockRank::kLeaf, "the console desks' table pointer"};
std::shared_ptr<AccessDesks> g_desks;

}  // namespace

bool DeskLoginRequired() {
  return g_required;
}

void OperatorLevelGiven(int32_t level) {
  if (level == kLevelNone || g_required) return;
  std::shared_ptr<AccessDesks> desks;
  {
    rt::MutexGuard g(g_m);
    desks = g_desks;
  }
  if (desks) desks->LevelGiven(rt::CurrentDesk());
}

int32_t LoginDeskOf(std::string_view application, std::string_view area, int32_t options) {
  const LoginStart start = BeginLogin(application, options);
  auto desks = std::make_shared<AccessDesks>(std::string(application), std::string(area), options,
                                             start.app);
  {
    rt::MutexGuard g(g_m);
    g_desks = desks;
  }
  g_required = !(start.readable && !start.needed);
  rt::SetDeskGuard(desks);
  return start.app;
}

void CloseLibraryWindowsOf() {
  std::shared_ptr<AccessDesks> desks;
  {
    rt::MutexGuard g(g_m);
    desks = g_desks;
  }
  if (desks) desks->CloseAll();
}

}  // namespace security
