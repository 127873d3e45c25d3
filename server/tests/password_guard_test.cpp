// The password guard on its own, on the injected clock: guessing one account from many addresses
// meets the account's growing wait (the owner's right password works after it), the loopback
// network is one address, and a full table never forgets a refusal still in force.
#include "server/password_guard.h"

#include <gtest/gtest.h>

#include "rt/clock.h"

namespace {

using server::PasswordGuard;

std::string Loopback(int n) {
  return "127." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
         std::to_string(n % 256 + 1);
}
std::string Host(int n) {
  return "10." + std::to_string(n / 65536 % 256) + "." + std::to_string(n / 256 % 256) + "." +
         std::to_string(n % 256 + 1);
}

TEST(PasswordGuard, GuessingOneAccountFromManyAddressesMeetsAGrowingWaitThatEnds) {
  rt::ScopedManualClock clock;
  PasswordGuard guard;
  int64_t last_wait = 0;
  std::vector<std::string> lines;
  // 200 addresses, one guess each: none of them is refused as an address.
  for (int n = 0; n < 200; ++n) {
    if (guard.Refused(Host(n), "alice")) {
      // Refused unseen: the guesser comes back the moment the wait ends.
      clock->Advance(last_wait - 1);
      EXPECT_TRUE(guard.Refused(Host(n), "alice"));
      clock->Advance(1);
      EXPECT_FALSE(guard.Refused(Host(n), "alice"));
    }
    const PasswordGuard::Failure f = guard.Failed(Host(n), "alice", "guess" + std::to_string(n));
    EXPECT_FALSE(f.address_refused);
    if (n < PasswordGuard::kAccountFreeFailures) {
      EXPECT_EQ(f.account_wait_ms, 0) << n;
    }
    if (n == PasswordGuard::kAccountFreeFailures) {
      EXPECT_EQ(f.account_wait_ms, PasswordGuard::kAccountFirstDelayMs);
      lines = server::GuardFailureLines(f, Host(n), "alice");
    }
    EXPECT_GE(f.account_wait_ms, last_wait > 0 && f.account_wait_ms > 0 ? last_wait : 0) << n;
    if (f.account_wait_ms) last_wait = f.account_wait_ms;
    EXPECT_LE(f.account_wait_ms, PasswordGuard::kWindowMs);
  }
  EXPECT_EQ(last_wait, PasswordGuard::kWindowMs);  // grown to its bound
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("failed logins for [alice] from any address"), std::string::npos);
  // While the wait runs every address is refused for alice, none for bob.
  EXPECT_TRUE(guard.Refused(Host(9999), "ALICE"));
  EXPECT_FALSE(guard.Refused(Host(9999), "bob"));
  // After it, the owner's right password is looked at again, and ends the count.
  clock->Advance(PasswordGuard::kWindowMs);
  EXPECT_FALSE(guard.Refused(Host(9999), "alice"));
  guard.Succeeded("alice");
  EXPECT_EQ(guard.Failed(Host(1), "alice", "typo").account_wait_ms, 0);
}

TEST(PasswordGuard, TheLoopbackNetworkIsOneAddress) {
  rt::ScopedManualClock clock;
  PasswordGuard guard;
  bool refused = false;
  for (int n = 0; n < PasswordGuard::kMaxFailures; ++n)
    refused = guard.Failed(Loopback(n * 7919), "user" + std::to_string(n), "x").address_refused;
  EXPECT_TRUE(refused);
  EXPECT_TRUE(guard.Refused("127.200.1.1"));
  EXPECT_FALSE(guard.Refused("10.0.0.1"));
  EXPECT_NE(server::GuardRefusalText("127.0.0.9").find("(counted as 127.0.0.0/8)"), std::string::npos);
}

// The refusal and the wait are the oldest entries of their tables, the first a full table would
// forget if it forgot what is in force; past them the tables fill and overflow by a few entries,
// each of which makes room.
TEST(PasswordGuard, AFullTableNeverForgetsARefusalInForce) {
  rt::ScopedManualClock clock;
  PasswordGuard guard;
  for (int n = 0; n < PasswordGuard::kMaxFailures; ++n)
    guard.Failed("10.0.0.1", "u" + std::to_string(n), "x");
  ASSERT_TRUE(guard.Refused("10.0.0.1"));
  for (int n = 0; n <= PasswordGuard::kAccountFreeFailures; ++n)
    guard.Failed(Host(n), "carol", "p" + std::to_string(n));
  ASSERT_TRUE(guard.Refused("10.99.0.1", "carol"));
  // Other addresses fail once each, with distinct accounts so that no account waits; the clock
  // moves on, within carol's wait, so that every later entry ranks after both.
  constexpr size_t kPast = 16;
  static_assert(PasswordGuard::kMaxAddresses == PasswordGuard::kMaxAccounts);
  for (size_t n = 0; n < PasswordGuard::kMaxAddresses + kPast; ++n) {
    clock->Advance(1);
    guard.Failed(Host(1000 + int(n)), "v" + std::to_string(n), "x");
  }
  static_assert((PasswordGuard::kMaxAddresses + kPast) < PasswordGuard::kAccountFirstDelayMs);
  EXPECT_TRUE(guard.Refused("10.0.0.1"));
  EXPECT_TRUE(guard.Refused("10.99.0.1", "carol"));
  // The tables did make room: the newest address and account are counted.
  const std::string newest = Host(1000 + int(PasswordGuard::kMaxAddresses + kPast) - 1);
  for (int n = 1; n < PasswordGuard::kMaxFailures; ++n)
    guard.Failed(newest, "z" + std::to_string(n), "x");
  EXPECT_TRUE(guard.Refused(newest));
}

}  // namespace
