// The mail store's Record step held until the test lets it go: a test sees what goes on while a
// copy is being written. Each call waits once (at most 20 s, so that a program that waited for
// the copy itself holds the test only so long); the copy numbered `failing` (1 the first) fails
// as a full disk does. The end lets a held copy go and takes the hook away.
#pragma once

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "core/mail_store.h"

namespace core_test {

class HeldStore {
 public:
  explicit HeldStore(int failing = 0) : s_(std::make_shared<State>()) {
    s_->failing = failing;
    // The state outlives this object while a copy still waits in the hook.
    core::GlobalMailStore().SetHook([s = s_](core::MailStoreStep step, const std::string&) {
      if (step != core::MailStoreStep::Record) return 0;
      std::unique_lock<std::mutex> g(s->mu);
      s->storing = true;
      s->cv.notify_all();
      s->cv.wait_for(g, std::chrono::seconds(20), [&] { return s->released; });
      return ++s->copies == s->failing ? ENOSPC : 0;
    });
  }
  ~HeldStore() {
    Release();
    core::GlobalMailStore().SetHook(nullptr);
  }
  HeldStore(const HeldStore&) = delete;
  HeldStore& operator=(const HeldStore&) = delete;

  // Waits until a copy has come to the step (at most `ms`).
  bool WaitStoring(int64_t ms) {
    std::unique_lock<std::mutex> g(s_->mu);
    return s_->cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return s_->storing; });
  }
  void Release() {
    std::lock_guard<std::mutex> g(s_->mu);
    s_->released = true;
    s_->cv.notify_all();
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool storing = false, released = false;
    int copies = 0, failing = 0;
  };
  std::shared_ptr<State> s_;
};

}  // namespace core_test
