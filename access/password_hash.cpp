#include "access/password_hash.h"

#include <sodium.h>

#include <cstdlib>
#include <mutex>

#include "rt/fixed.h"
#include "rt/trace.h"

namespace security {
namespace {

constexpr unsigned long long kOps = crypto_pwhash_OPSLIMIT_INTERACTIVE;
constexpr size_t kMemory = crypto_pwhash_MEMLIMIT_INTERACTIVE;

void InitSodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) {
      // Without it no password can be checked or kept safely.
      rt::Trace("Keyvane", "libsodium could not be initialised");
      std::abort();
    }
  });
}

// The text that is hashed: trailing blanks go (the entries are blank-padded), and with the case
// rule the letters are upper-cased.
std::string Normalised(std::string_view plain, bool fold_case) {
  std::string p(rt::Clip(plain));
  return fold_case ? rt::Upper(p) : p;
}

void Wipe(std::string& s) {
  if (!s.empty()) sodium_memzero(s.data(), s.size());
}

}  // namespace

std::string HashPassword(std::string_view plain, bool fold_case) {
  InitSodium();
  std::string p = Normalised(plain, fold_case);
  char out[crypto_pwhash_STRBYTES];
  const int rc = crypto_pwhash_str(out, p.data(), p.size(), kOps, kMemory);
  Wipe(p);
  if (rc != 0) return "";
  return std::string(fold_case ? "U" : "P") + out;
}

bool PasswordMatches(std::string_view stored, std::string_view plain) {
  InitSodium();
  stored = rt::Clip(stored);
  if (stored.size() < 2 || (stored[0] != 'U' && stored[0] != 'P') ||
      stored.size() >= crypto_pwhash_STRBYTES + 1)
    return false;
  const std::string hash(stored.substr(1));
  std::string p = Normalised(plain, stored[0] == 'U');
  const bool ok = crypto_pwhash_str_verify(hash.c_str(), p.data(), p.size()) == 0;
  Wipe(p);
  return ok;
}

bool PasswordNeedsRehash(std::string_view stored, bool fold_case) {
  InitSodium();
  stored = rt::Clip(stored);
  if (stored.size() < 2 || stored[0] != (fold_case ? 'U' : 'P')) return true;
  const std::string hash(stored.substr(1));
  return crypto_pwhash_str_needs_rehash(hash.c_str(), kOps, kMemory) != 0;
}

void SpendPasswordCheck() {
  static const std::string dummy = HashPassword("no operator has this login", false);
  PasswordMatches(dummy, "a password");
}

}  // namespace security
