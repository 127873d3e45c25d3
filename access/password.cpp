#include "access/password.h"

#include <cassert>

#include "access/access.h"
#include "access/login.h"
#include "access/login_guard.h"
#include "access/password_hash.h"
#include "access/security.h"
#include "access/users.h"
#include "access/users_window.h"
#include "rt/date.h"
#include "rt/prompt.h"
#include "rt/trace.h"

namespace security {
namespace {

using K = rt::ControlKind;

constexpr const char* kSection = "ds_changepassword";
// A password is stored in 12 characters; the entries hold no more, so that the rules see what
// is stored.
constexpr size_t kPasswordChars = 12;

// Reads the logged-in operator's row by the session's stored login; false when the session or
// the row is missing, or the row is not the session's operator. ds_operators must be in use.
bool ReadSessionOperator(int32_t app, Session& session) {
  const Session* s = FindSession(app);
  if (!s || s->op == 0) return false;
  session = *s;
  OperatorsTable& t = Operators();
  t.ClearBuffer();
  t.rec.LOGIN = s->login;
  return t.Get(kOpeLoginKey) == 0 && t.rec.NUMBER == s->op;
}

}  // namespace

std::string PasswordRuleBroken(std::string_view new_password, bool strong) {
  const std::string_view p = rt::Clip(new_password);
  if (p.empty()) return "CantBeBlank";
  if (strong) {
    int letters = 0, others = 0;
    for (char c : p) ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ? letters : others)++;
    if (letters < 6 || others < 3) return "CantBeSimple";
  }
  return "";
}

bool OldPasswordRight(int32_t app, std::string_view old_password, int64_t* wait_ms) {
  if (wait_ms) *wait_ms = 0;
  std::string stored, name;
  {
    SecurityHold hold;
    if (!UseOperators()) return false;
    Session s;
    if (ReadSessionOperator(app, s)) {
      stored = Operators().rec.PASSWORD.Str();
      name = rt::Upper(rt::Clip(ReadBack(s.login.Raw())));
    }
    Operators().ClearBuffer();
    CloseOperators();
  }
  if (name.empty()) return false;
  // The name's count of the login: guessing here is guessing at the login. Until this check is
  // recorded, another of the same name waits.
  assert(!SecurityLock().HeldByMe());
  NameCheck check(name);
  if (const int64_t wait = check.WaitMs(); wait > 0) {
    if (wait_ms) *wait_ms = wait;
    return false;
  }
  // Checked outside the lock (slow on purpose); a wrong old password counts as a failed login.
  // A right one leaves the count as it is: the operator is logged in already.
  if (PasswordMatches(stored, old_password.substr(0, kPasswordChars))) return true;
  const FailureCount c = check.Failed();
  WriteLoginLog("Warning:***** Console Password Change Failed: wrong old password for [" + name +
                "]");
  if (c.until_ms > 0) WriteLoginLog(NameWaitText(name, c.failures, c.until_ms - c.last_ms));
  return false;
}

bool SamePassword(int32_t app, std::string_view a, std::string_view b) {
  bool fold = false;
  {
    SecurityHold hold;
    if (const Session* s = FindSession(app))
      fold = (s->login_options & kLoginUpperCasePasswords) != 0;
  }
  a = rt::Clip(a);
  b = rt::Clip(b);
  return fold ? rt::Upper(a) == rt::Upper(b) : a == b;
}

bool StorePassword(int32_t app, std::string_view new_password) {
  bool fold = false;
  {
    SecurityHold hold;
    const Session* s = FindSession(app);
    if (!s || s->op == 0) return false;
    fold = (s->login_options & kLoginUpperCasePasswords) != 0;
  }
  const std::string hash = HashPassword(new_password.substr(0, kPasswordChars), fold);
  if (hash.empty()) return false;
  SecurityHold hold;
  if (!UseOperators()) return false;
  Session s;
  bool stored = ReadSessionOperator(app, s);
  if (stored) {
    OperatorsTable& t = Operators();
    t.rec.PASSWORD = hash;
    t.rec.LASTPASSWORDCHANGEDATE = rt::Today();
    stored = t.Put() == 0;
    if (!stored) rt::Trace("Keyvane", "Could not store a new password: " + t.ErrorText());
  }
  Operators().ClearBuffer();
  CloseOperators();
  return stored;
}

ChangePasswordWindow::ChangePasswordWindow(int32_t app)
    : rt::Window("ds_ChangePassword", TranslateText(kSection, "window", "Change User Password"),
                 {0, 0, 244, 96}),
      app_(app) {
  const auto text = [](const char* key, const char* def) {
    return TranslateText(kSection, key, def);
  };
  region_ = AddLogo(*this, 8, 8, 32);
  old_prompt_ =
      Add(K::Prompt, "?pOldPassword", text("?pOldPassword", "Old password"), {48, 10, 96, 10});
  old_ = Add(K::Entry, "?OLDPASSWORD", "", {146, 8, 90, 12});
  new_prompt_ =
      Add(K::Prompt, "?pNewPassword", text("?pNewPassword", "New password"), {48, 28, 96, 10});
  new_ = Add(K::Entry, "?NEWPASSWORD", "", {146, 26, 90, 12});
  again_prompt_ = Add(K::Prompt, "?pNewPasswordAgain",
                      text("?pNewPasswordAgain", "New password again"), {48, 46, 96, 10});
  again_ = Add(K::Entry, "?VERIFYPASSWORD", "", {146, 44, 90, 12});
  for (int f : {old_, new_, again_})
    Modify(f, [](rt::Control& c) {
      c.password = true;
      c.picture = "@s12";
    });
  ok_ = Add(K::Button, "?Ok", text("?Ok", "OK"), {132, 72, 50, 14});
  Modify(ok_, [](rt::Control& c) { c.is_default = true; });
  cancel_ = Add(K::Button, "?Cancel", text("?Cancel", "Cancel"), {186, 72, 50, 14});
  NewPasswordsEnabled(false);
}

void ChangePasswordWindow::NewPasswordsEnabled(bool on) {
  for (int f : {new_prompt_, new_, again_prompt_, again_}) SetEnabled(f, on);
  SetEnabled(ok_, false);
}

void ChangePasswordWindow::Message(std::string_view key, std::string_view text, rt::Icon icon) {
  rt::Message(TranslateText("Messages", key, text), "Security", icon);
}

std::string ChangePasswordWindow::Entered(int field) const {
  return Value(field).substr(0, kPasswordChars);
}

int ChangePasswordWindow::TakeAccepted() {
  const int f = Field();
  if (f == region_) {
    SecurityAbout();
  } else if (f == cancel_) {
    Close();
  } else if (f == old_) {
    const std::string entered = Entered(old_);
    SetValue(old_, "");
    int64_t wait_ms = 0;
    if (OldPasswordRight(app_, entered, &wait_ms)) {
      old_value_ = entered;
      SetEnabled(old_prompt_, false);
      SetEnabled(old_, false);
      NewPasswordsEnabled(true);
    } else if (wait_ms > 0) {
      rt::Message(LoginWaitMessage(wait_ms), "Security", rt::Icon::Exclamation);
    } else {
      Message("BadOldPassword", "Incorrect Old Password", rt::Icon::Exclamation);
    }
  } else if (f == new_) {
    new_value_ = Entered(new_);
    if (SamePassword(app_, new_value_, old_value_)) {
      new_value_.clear();
      SetValue(new_, "");
      Message("CantBeSame", "New password cannot be the same as old password",
              rt::Icon::Exclamation);
    }
    SetEnabled(ok_, false);
  } else if (f == again_) {
    if (Entered(again_) == new_value_ && !new_value_.empty()) {
      SetEnabled(ok_, true);
    } else {
      new_value_.clear();
      SetValue(new_, "");
      SetValue(again_, "");
      SetEnabled(ok_, false);
      Message("PasswordsMustMatch", "New passwords must match.  Please try again.",
              rt::Icon::Exclamation);
    }
  } else if (f == ok_ && Enabled(ok_)) {
    const std::string broken = PasswordRuleBroken(new_value_, StrongPasswords());
    if (!broken.empty()) {
      SecurityMessage(broken);
    } else if (!StorePassword(app_, new_value_)) {
      // Told, and the window stays: the old password is still the one that logs in.
      rt::Message("The new password could not be stored; the old one still holds.", "Security",
                  rt::Icon::Exclamation);
    } else {
      AuditChange(app_, "changed the operator's own password");
      changed_ = true;
      SetResponse(rt::RequestCompleted);
      Close();
    }
  }
  return rt::Level_Benign;
}

bool ds_ChangePassword(int32_t app) {
  ChangePasswordWindow w(app);
  w.Run();
  return w.Changed();
}

void ChangeOwnPassword(int32_t app) {
  bool logged_in = false;
  {
    SecurityHold hold;
    const Session* s = FindSession(app);
    logged_in = s && s->op != 0;
  }
  if (!logged_in) {
    rt::Message("Nobody is logged in at this console: there is no password to change.",
                TranslateText("Messages", "Security", "Security"), rt::Icon::Information);
    return;
  }
  ds_ChangePassword(app);
}

PasswordChange PasswordChangeDue(int32_t last_change, int32_t options, int32_t today) {
  if (last_change == 0) return PasswordChange::SetBySupervisor;
  if ((options & kLoginPasswordExpiry) && today - last_change > 30) return PasswordChange::Expired;
  return PasswordChange::None;
}

namespace {

class ForcePasswordChangeWindow : public rt::Window {
 public:
  ForcePasswordChangeWindow(int32_t app, bool set_by_supervisor)
      : rt::Window("ds_ForcePasswordChange",
                   TranslateText("ds_ForcePasswordChange", "window", "Password Change Required"),
                   {0, 0, 280, 74}),
        app_(app) {
    const auto text = [](const char* key, const char* def) {
      return TranslateText("ds_ForcePasswordChange", key, def);
    };
    ShowLogo(*this, Add(K::Image, "?IMAGE1", "", {8, 8, 32, 32}));
    Add(K::String, "?String1",
        set_by_supervisor
            ? text("?String1First", "Your password was set by a supervisor.")
            : text("?String1", "It has been 30 days (or more) since your last password change."),
        {48, 8, 226, 10});
    Add(K::String, "?String2",
        text("?String2", "It is necessary for you to change your password now."),
        {48, 20, 226, 10});
    Add(K::String, "?String3", text("?String3", "Click on OK to change your password."),
        {48, 32, 226, 10});
    ok_ = Add(K::Button, "?Button1", text("?Button1", "&Ok"), {224, 52, 50, 14});
    Modify(ok_, [](rt::Control& c) { c.is_default = true; });
  }
  int TakeAccepted() override {
    if (Field() == ok_) {
      changed_ = ds_ChangePassword(app_);
      Close();
    }
    return rt::Level_Benign;
  }
  bool Changed() const { return changed_; }

 private:
  int32_t app_;
  int ok_ = 0;
  bool changed_ = false;
};

}  // namespace

bool ds_ForcePasswordChange(int32_t app, bool set_by_supervisor) {
  ForcePasswordChangeWindow w(app, set_by_supervisor);
  w.Run();
  return w.Changed();
}

}  // namespace security
