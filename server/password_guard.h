// Failed password checks counted per caller address and per account, across connections and
// across the SMTP (AUTH LOGIN and ADMIN) and POP3 (PASS) ports when the servers share one guard.
// Reconnecting costs a guesser nothing, so the count belongs to the address, not the connection;
// and since a guesser may have many addresses (every 127.x.y.z of this machine, or a network of
// hosts), the account guessed at counts too.
//
// Per address: a repeat of a wrong password already counted for the same user from the same
// address counts once (a phone retrying an old password is not a guesser). After kMaxFailures
// counted failures within kWindowMs the address is refused for kWindowMs: every check from it is
// answered without looking at the password. The loopback network 127.0.0.0/8 is one address.
//
// Per account: the first kAccountFreeFailures failures within kWindowMs cost nothing; each
// further one makes the account's next check wait, from every address, kAccountFirstDelayMs at
// first and twice as long each time up to kWindowMs. The owner is never locked out for good: a
// right password after the wait is taken, and ends the account's count.
//
// Both tables are bounded; a full one makes room by forgetting what is no longer in force, never
// a refusal or wait still running. Times come from the process clock (tests inject one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "rt/mutex.h"

namespace server {

class PasswordGuard {
 public:
  static constexpr int32_t kMaxFailures = 10;
  static constexpr int64_t kWindowMs = 15 * 60 * 1000;
  static constexpr size_t kMaxAddresses = 4096;
  static constexpr int32_t kAccountFreeFailures = kMaxFailures;
  static constexpr int64_t kAccountFirstDelayMs = 15 * 1000;
  static constexpr size_t kMaxAccounts = 4096;

  // True while checks from this address are refused.
  bool Refused(std::string_view address);
  // True while a check of `user` from `address` is refused unseen: the address is refused, or
  // the account's wait runs.
  bool Refused(std::string_view address, std::string_view user);

  // What a failure began, for the caller's log.
  struct Failure {
    bool address_refused = false;  // this failure started the address's refusal
    int32_t account_failures = 0;  // the account's count now
    int64_t account_wait_ms = 0;   // the wait this failure began for the account (0: none)
  };
  // Counts a failed check of `user`'s `password` (kept only as a hash, only in memory).
  Failure Failed(std::string_view address, std::string_view user, std::string_view password);
  // A right password: the account's count ends.
  void Succeeded(std::string_view user);

  // The key an address is counted under ("127.0.0.0/8" for every loopback address).
  static std::string AddressKey(std::string_view address);

 private:
  struct Entry {
    int64_t first = 0;          // monotonic ms of the window's first failure
    int64_t refusedUntil = 0;   // monotonic ms; 0 while not refused
    std::vector<size_t> tried;  // hashes of the failed user and password pairs of the window
  };
  struct Account {
    int32_t failures = 0;
    int64_t last = 0;           // monotonic ms of the last counted failure
    int64_t until = 0;          // no check before this
    std::vector<size_t> tried;  // hashes of the wrong passwords counted (the last few)
  };
  static bool Stale(const Entry& e, int64_t now);
  static bool Stale(const Account& a, int64_t now);
  // Makes room for one more entry; false when every entry is in force (nothing is added then).
  bool RoomForAddress(int64_t now);
  bool RoomForAccount(int64_t now);
  // Refused(address), under the mutex.
  bool AddressRefused(std::string_view address, int64_t now);

  rt::Mutex mutex_{rt::LockRank::kLeaf,
                   "the password guard's addresses and accounts"};  // the servers may run on
                                                                    // different threads in tests
  std::map<std::string, Entry, std::less<>> entries_;
  std::map<std::string, Account, std::less<>> accounts_;
};

// The log line written once when an address's refusal begins.
std::string GuardRefusalText(std::string_view address);
// The log lines a failure calls for: the address's refusal, the account's wait.
std::vector<std::string> GuardFailureLines(const PasswordGuard::Failure& f,
                                           std::string_view address, std::string_view user);

}  // namespace server
