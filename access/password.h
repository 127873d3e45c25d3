// Changing the logged-in operator's password: the rules, the check of the old password, the
// store, and the Change User Password and Password Change Required windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rt/prompt.h"
#include "rt/window.h"

namespace security {

// The message key of the first password rule a new password breaks ("CantBeBlank",
// "CantBeSimple"), or "" when it may be stored. `strong`: at least 6 letters and 3 others.
std::string PasswordRuleBroken(std::string_view new_password, bool strong);
// Whether `old_password` is the password of the application's logged-in operator. A wrong one
// counts as a failed login of that operator's name (login_guard.h): past the free failures,
// the next checks wait; while a wait runs nothing is checked, false is returned and `wait_ms`
// (when given) says how long is left.
bool OldPasswordRight(int32_t app, std::string_view old_password, int64_t* wait_ms = nullptr);
// Whether two passwords count as the same for the application's logged-in operator: the same
// characters, or, where logins ignore case (option 0x20), the same but for case.
bool SamePassword(int32_t app, std::string_view a, std::string_view b);
// Stores a new password with today's date for the application's logged-in operator; false when
// it could not be stored.
bool StorePassword(int32_t app, std::string_view new_password);

class ChangePasswordWindow : public rt::Window {
 public:
  explicit ChangePasswordWindow(int32_t app);
  int TakeAccepted() override;
  bool Changed() const { return changed_; }

 private:
  void Message(std::string_view key, std::string_view text, rt::Icon icon);
  void NewPasswordsEnabled(bool on);
  // An entry's value as far as it holds one.
  std::string Entered(int field) const;
  int32_t app_;
  int old_prompt_ = 0, old_ = 0, new_prompt_ = 0, new_ = 0, again_prompt_ = 0, again_ = 0;
  int ok_ = 0, cancel_ = 0, region_ = 0;
  std::string old_value_, new_value_;
  bool changed_ = false;
};

// The windows, on the calling thread. Each returns whether the password was changed.
bool ds_ChangePassword(int32_t app);
// `set_by_supervisor`: the password was set in the user form and must be changed before the
// login is done (the window says so instead of naming the 30 days).
bool ds_ForcePasswordChange(int32_t app, bool set_by_supervisor = false);
// Whether a login with this last change date and these options must change the password first:
// a password set by a supervisor (date 0) always, an expired one with the expiry option.
enum class PasswordChange { None, Expired, SetBySupervisor };
PasswordChange PasswordChangeDue(int32_t last_change, int32_t options, int32_t today);

}  // namespace security
