// Waiting in tests for something the windows or prompts do.
#pragma once

#include <chrono>
#include <cstdint>

#include "rt/window.h"

namespace rt_test {

// Waits (bounded) until `pred` holds, re-checking whenever the windows or prompts change.
template <class F>
bool Eventually(F pred, int ms = 20000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  int64_t v = rt::UiVersion();
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    v = rt::WaitUiChange(v, 100);
  }
  return true;
}

}  // namespace rt_test
