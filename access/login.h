// The login's parts: deciding whether an operator must log in, checking a login code and
// password, the User Login window, and the login that guards the desktop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "access/login_guard.h"
#include "rt/window.h"

namespace security {

struct LoginStart {
  int32_t app = 0;
  int operators_with_level = 0;
  bool needed = true;    // an operator must log in
  bool readable = true;  // the operators could be read
};
// The opening of a login: registers the application, opens its session as the login window
// has it (no operator, all rights), and counts the operators with a level in it.
LoginStart BeginLogin(std::string_view application, int32_t options);
// The operators with a level in the application; `readable` false when the tables cannot be read.
int OperatorsWithLevel(int32_t app, bool& readable);

struct LoginCheck {
  bool ok = false;
  int32_t op = 0;     // the operator found, when the password matched
  int32_t level = 0;  // its level in the application
  int32_t password_changed = 0;  // 0: set by a supervisor, to be changed at this login
  int64_t wait_ms = 0;  // refused unseen: the name's failures make it wait this long
};
// Checks a login code and plain password against the operators; on success the application's
// session takes the operator. Failures are counted and logged per name (login_guard.h).
LoginCheck CheckLogin(int32_t app, std::string_view login, std::string_view password,
                      int32_t options);
// After a successful login: the change of a password that is due. False when a password set by
// a supervisor was not changed: then the login does not count.
bool ChangeDuePassword(int32_t app, int32_t password_changed, int32_t options);
// Set by each successful login from its options.
bool StrongPasswords();
// The picture of the library's windows ("hide": none), and an image control that shows it.
std::string LogoName();
void ShowLogo(rt::Window& w, int image);

class LoginWindow : public rt::Window {
 public:
  // `failures`: the count of the console session the window serves (kept across its windows);
  // nullptr: the window's own.
  LoginWindow(int32_t app, int32_t options, FailureCount* failures = nullptr);
  int TakeAccepted() override;
  bool Done() const { return done_; }
  int32_t PasswordChanged() const { return password_changed_; }

 private:
  int32_t app_, options_;
  int image_ = 0, login_ = 0, password_ = 0, ok_ = 0, cancel_ = 0;
  int attempts_ = 0;
  FailureCount own_failures_;
  FailureCount& failures_;  // this console session's
  bool done_ = false;
  int32_t password_changed_ = 0;
};

}  // namespace security
