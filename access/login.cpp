// The login of an application: whether an operator must log in, the User Login window, the
// check of a login code and password, and the session it opens.
#include "access/login.h"

#include <atomic>
#include <cassert>

#include "access/access.h"
#include "access/password.h"
#include "access/password_hash.h"
#include "access/security.h"
#include "rt/date.h"
#include "rt/prompt.h"
#include "rt/switches.h"
#include "rt/thread.h"
#include "rt/trace.h"
#include "rt/window.h"

namespace security {
namespace {

using K = rt::ControlKind;

std::atomic<bool> g_strong_passwords{false};

// A hash made with another case rule or older limits is made anew while the password is known.
void RehashPassword(const rt::Text<12>& login, std::string_view password, bool fold) {
  const std::string hash = HashPassword(password, fold);
  if (hash.empty()) return;
  SecurityHold hold;
  if (!UseOperators()) return;
  OperatorsTable& t = Operators();
  t.ClearBuffer();
  t.rec.LOGIN = login;
  if (t.Get(kOpeLoginKey) == 0) {
    t.rec.PASSWORD = hash;
    if (t.Put() != 0) rt::Trace("Keyvane", "Could not store a password's new hash: " + t.ErrorText());
  }
  t.ClearBuffer();
  CloseOperators();
}

bool SkipsWithoutUsers(int32_t options) {
  return (options & (kLoginSkipWithoutUsers | kLoginSkipWithoutUsers2 | kLoginNoMessages)) != 0;
}

}  // namespace

LoginStart BeginLogin(std::string_view application, int32_t options) {
  SecurityHold hold;
  SecurityInitDefault();
  LoginStart start;
  start.app = RegisterApplication(application);
  EndSession(start.app);
  Session s;
  s.access = kLevelSupervisor;  // the library's own checks grant all while the window is open
  s.login_options = options;
  OpenSession(start.app, s);
  start.operators_with_level = OperatorsWithLevel(start.app, start.readable);
  if (!start.readable) {
    // Nobody can be told apart from an operator: nobody gets in until the file is mended.
    EndSession(start.app);
    return start;
  }
  start.needed = !(start.operators_with_level == 0 && SkipsWithoutUsers(options));
  return start;
}

int OperatorsWithLevel(int32_t app, bool& readable) {
  SecurityHold hold;
  readable = true;
  if (!UseOperators() || !(Access().IsOpen() || OpenSecurityTable(Access()))) {
    readable = false;
    if (Operators().IsOpen()) CloseOperators();
    return 0;
  }
  OperatorsTable& t = Operators();
  std::vector<int32_t> operators;
  t.Set(0);
  while (t.Next() == 0)
    if (t.rec.USERGROUP != -1) operators.push_back(t.rec.NUMBER);
  t.ClearBuffer();
  CloseOperators();
  int n = 0;
  for (int32_t op : operators)
    if (AccessValue(app, op, kRowLevel) != 0) ++n;
  return n;
}

LoginCheck CheckLogin(int32_t app, std::string_view login, std::string_view password,
                      int32_t options) {
  LoginCheck r;
  const std::string wanted = rt::Upper(rt::Clip(login));
  // Until this check is recorded, another of the same name waits (login_guard.h); a thread that
  // holds the library's lock must not wait for one that may need it.
  assert(!SecurityLock().HeldByMe());
  NameCheck check(wanted);
  if ((r.wait_ms = check.WaitMs()) > 0) return r;
  bool found = false;
  OperatorRecord op;
  {
    SecurityHold hold;
    if (!UseOperators()) return r;
    OperatorsTable& t = Operators();
    t.Set(0);
    while (!wanted.empty() && !found && t.Next() == 0)
      found = t.rec.USERGROUP != -1 && rt::Upper(ReadBack(t.rec.LOGIN.Raw())) == wanted;
    op = t.rec;
    t.ClearBuffer();
    CloseOperators();
  }
  // The hash is checked outside the library's lock: it takes a tenth of a second on purpose.
  // A name that nobody has costs the same time as a wrong password.
  bool right = false;
  if (found)
    right = PasswordMatches(op.PASSWORD.View(), password);
  else
    SpendPasswordCheck();
  if (!right) {
    const FailureCount c = check.Failed();
    WriteLoginLog(LoginFailedText(login));
    if (c.until_ms > 0) WriteLoginLog(NameWaitText(login, c.failures, c.until_ms - c.last_ms));
    return r;
  }
  check.Succeeded();
  const bool fold = (options & kLoginUpperCasePasswords) != 0;
  if (PasswordNeedsRehash(op.PASSWORD.View(), fold)) RehashPassword(op.LOGIN, password, fold);
  SecurityHold hold;
  r.op = op.NUMBER;
  r.level = AccessValue(app, op.NUMBER, kRowLevel);
  if (r.level == 0) return r;  // known, but no access to this application
  r.ok = true;
  r.password_changed = op.LASTPASSWORDCHANGEDATE;
  Session s;
  s.op = op.NUMBER;
  s.access = r.level;
  s.login_options = options;
  s.login = op.LOGIN;
  OpenSession(app, s);
  g_strong_passwords = (options & kLoginStrongPasswords) != 0;
  return r;
}

bool ChangeDuePassword(int32_t app, int32_t password_changed, int32_t options) {
  switch (PasswordChangeDue(password_changed, options, rt::Today())) {
    case PasswordChange::None:
      return true;
    case PasswordChange::Expired:
      ds_ForcePasswordChange(app);  // asked; the login holds either way
      return true;
    case PasswordChange::SetBySupervisor:
      return ds_ForcePasswordChange(app, true);
  }
  return false;
}

bool StrongPasswords() {
  return g_strong_passwords;
}

LoginWindow::LoginWindow(int32_t app, int32_t options, FailureCount* failures)
    : rt::Window("ds_Login", TranslateText("ds_LoginText", "window", "User Login"),
                 {0, 0, 200, 78}),
      app_(app),
      options_(options),
      failures_(failures ? *failures : own_failures_) {
  image_ = Add(K::Image, "?IMAGE1", "", {8, 8, 32, 32});
  Add(K::Prompt, "?pLogin", TranslateText("ds_LoginText", "?pLogin", "Login"), {48, 10, 50, 10});
  login_ = Add(K::Entry, "?LOGINCODE", "", {100, 8, 92, 12});
  Add(K::Prompt, "?pPassword", TranslateText("ds_LoginText", "?pPassword", "Password"),
      {48, 28, 50, 10});
  password_ = Add(K::Entry, "?PASSWORD", "", {100, 26, 92, 12});
  Modify(password_, [](rt::Control& c) { c.password = true; });
  for (int f : {login_, password_}) Modify(f, [](rt::Control& c) { c.picture = "@s12"; });
  ok_ = Add(K::Button, "?Ok", TranslateText("ds_LoginText", "?Ok", "OK"), {88, 54, 50, 14});
  Modify(ok_, [](rt::Control& c) { c.is_default = true; });
  cancel_ = Add(K::Button, "?Cancel", TranslateText("ds_LoginText", "?Cancel", "Cancel"),
                {142, 54, 50, 14});
  ShowLogo(*this, image_);
}

int LoginWindow::TakeAccepted() {
  if (Field() == cancel_) {
    Close();
  } else if (Field() == ok_) {
    if (const int64_t wait = failures_.WaitMs(LoginNowMs()); wait > 0) {
      SetValue(password_, "");
      rt::Message(LoginWaitMessage(wait), "Security", rt::Icon::Exclamation);
      return rt::Level_Benign;
    }
    ++attempts_;
    // The password is kept only as long as the check needs it.
    std::string password = Value(password_);
    const LoginCheck r = CheckLogin(app_, Value(login_), password, options_);
    std::fill(password.begin(), password.end(), '\0');
    SetValue(password_, "");
    if (r.wait_ms > 0) {
      rt::Message(LoginWaitMessage(r.wait_ms), "Security", rt::Icon::Exclamation);
      return rt::Level_Benign;
    }
    if (!r.ok && failures_.Fail(LoginNowMs()) > 0)
      WriteLoginLog(SessionWaitText(failures_.failures, failures_.until_ms - failures_.last_ms));
    if (r.ok) {
      done_ = true;
      password_changed_ = r.password_changed;
      Close();
    } else {
      if (!(options_ & kLoginNoMessages))
        rt::Message(TranslateText("Messages", "InvalidLogin", "Invalid Login"), "Security",
                    rt::Icon::Exclamation);
      if ((options_ & kLoginThreeAttempts) && attempts_ >= 3)
        Close();
      else
        SetValue(login_, "");
    }
  }
  return rt::Level_Benign;
}

std::string LogoName() {
  return "~Keyvane2.Ico";
}

void ShowLogo(rt::Window& w, int image) {
  const std::string logo = LogoName();
  if (logo == "hide")
    w.SetVisible(image, false);
  else
    w.SetPicture(image, logo);
}

int32_t LoginOf(std::string_view application, std::string_view login, std::string_view password,
                int32_t options) {
  const LoginStart start = BeginLogin(application, options);
  if (!start.needed && start.readable) return start.app;
  bool done = false;
  int32_t password_changed = 0;
  if (start.readable && (options & kLoginAutomatic) && !login.empty()) {
    const LoginCheck r = CheckLogin(start.app, login, password, options);
    done = r.ok;
    password_changed = r.password_changed;
    if (!done && (options & (kLoginAutomaticFailCloses | kLoginStrongPasswords))) {
      if (!(options & kLoginNoMessages))
        rt::Message(TranslateText("Messages", "AccessDenied", "Access Denied"), "",
                    rt::Icon::Exclamation);
      EndSession(start.app);
      return 0;
    }
  }
  if (!done) {
    LoginWindow w(start.app, options);
    w.Run();
    done = w.Done();
    password_changed = w.PasswordChanged();
  }
  if (!done) {
    EndSession(start.app);
    if (!(options & kLoginNoMessages))
      rt::Message(TranslateText("Messages", "AccessDenied", "Access Denied"), "",
                  rt::Icon::Exclamation);
    return 0;
  }
  if (!ChangeDuePassword(start.app, password_changed, options)) {
    EndSession(start.app);
    if (!(options & kLoginNoMessages))
      rt::Message(TranslateText("Messages", "AccessDenied", "Access Denied"), "",
                  rt::Icon::Exclamation);
    return 0;
  }
  return start.app;
}

}  // namespace security
