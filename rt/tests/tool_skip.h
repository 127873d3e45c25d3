// A test that needs a tool scripts/deps installs skips without it on a developer's machine, and
// fails under CI (CI=true), where the tool is always there: a missing tool there is a fault of
// the set-up, never a silent pass.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace rt_test {

inline bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci && std::strcmp(ci, "true") == 0;
}

}  // namespace rt_test

// Use in a test body or SetUp, like GTEST_SKIP: MS_SKIP_WITHOUT_TOOL(installed, "dovecot-pop3d").
#define MS_SKIP_WITHOUT_TOOL(installed, tool)                                         \
  if (installed) {                                                                    \
  } else if (rt_test::UnderCI())                                                      \
    GTEST_FAIL() << tool << " is missing, though scripts/deps installs it (CI=true)"; \
  else                                                                                \
    GTEST_SKIP() << tool << " is not installed"
