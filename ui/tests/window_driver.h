// Drives a tool window as the console does: the window runs on a runtime thread of its own, the
// test leaves input on its controls by use name and reads its model back.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "rt/tests/ui_wait.h"
#include "rt/thread.h"
#include "rt/window.h"
#include "ui/ui.h"

namespace ui_test {

class WindowDriver {
 public:
  ~WindowDriver() { Stop(); }

  // Starts `make()`'s window on a new thread and waits until the window named `procedure` is open.
  template <class Make>
  void Start(const std::string& procedure, Make make) {
    opened_before_ = ui::OpenWindows();
    thread_ = rt::Start([make] {
      auto w = make();
      w->Run();
    });
    ASSERT_TRUE(rt_test::Eventually([&] {
      for (const rt::WindowInfo& w : rt::SnapshotWindows())
        if (w.procedure == procedure) id_ = w.id;
      return id_ != 0;
    }));
  }
  // Closes the window and waits for its thread.
  void Stop() {
    if (!thread_) return;
    if (id_) rt::InputToWindow(id_, 0, rt::EVENT_CloseWindow, "", false);
    rt::Join(thread_, 5000);
    thread_ = 0;
    id_ = 0;
  }
  rt::WindowInfo Info() const {
    for (const rt::WindowInfo& w : rt::SnapshotWindows())
      if (w.id == id_) return w;
    ADD_FAILURE() << "the window is not open";
    return {};
  }
  rt::Control C(const std::string& use) const {
    for (const rt::Control& c : Info().controls)
      if (c.use == use) return c;
    ADD_FAILURE() << "no control " << use;
    return {};
  }
  void Input(const std::string& use, int32_t event, const std::string& value = "",
             bool has_value = false) {
    ASSERT_TRUE(rt::InputToWindow(id_, C(use).feq, event, value, has_value)) << use;
  }
  void Press(const std::string& use) { Input(use, rt::EVENT_Accepted); }
  bool Place(rt::Rect r) { return rt::PlaceWindow(id_, rt::EVENT_Sized, r); }

  int id() const { return id_; }
  int opened_before() const { return opened_before_; }

 private:
  rt::ThreadNo thread_ = 0;
  int id_ = 0;
  int opened_before_ = 0;
};

}  // namespace ui_test
