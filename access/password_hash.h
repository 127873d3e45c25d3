// How operators' passwords are kept: a salted slow hash (Argon2id with libsodium's limits for
// interactive logins), never the password or anything it can be read back from.
//
// The stored form is one letter and the hash text: 'U' when the password was upper-cased before
// hashing (logins that compare passwords without regard to case), 'P' when it was hashed as
// typed. A user group's row holds kUnusablePassword, which no password matches.
#pragma once

#include <string>
#include <string_view>

namespace security {

constexpr const char* kUnusablePassword = "!";

// The stored form of `plain`; "" when it could not be made (no memory for the hash).
std::string HashPassword(std::string_view plain, bool fold_case);
// Whether `plain` is the password of the stored form. Trailing blanks are not part of a password.
bool PasswordMatches(std::string_view stored, std::string_view plain);
// Whether the stored form should be made anew from the plain password just checked: hashed with
// another case rule than `fold_case`, or with weaker limits than today's.
bool PasswordNeedsRehash(std::string_view stored, bool fold_case);
// Spends the time of one check, so that a login naming nobody takes as long as a wrong password.
void SpendPasswordCheck();

}  // namespace security
