// A test of the access library on a data folder of its own: the library's files lie in a fresh
// folder, every session and setting of an earlier test is forgotten, and the message boxes that
// nobody can answer are kept in `boxes`.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "access/access.h"
#include "access/login_guard.h"
#include "access/security.h"
#include "access/users.h"
#include "rt/prompt.h"
#include "rt/tests/temp_folder.h"

namespace security {

// Calls `attempt` with 0 to n-1 on n threads let go at once; returns when all have ended.
inline void AtOnce(int n, const std::function<void(int)>& attempt) {
  std::latch start(n);
  std::vector<std::jthread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      attempt(i);
    });
}

// Counts the login log's lines that hold `text`, from any thread, while it lives.
class LoginLogCount {
 public:
  explicit LoginLogCount(std::string text) : text_(std::move(text)) {
    SetLoginLog([this](const std::string& line) {
      std::lock_guard<std::mutex> g(m_);
      n_ += line.find(text_) != std::string::npos;
    });
  }
  ~LoginLogCount() { SetLoginLog(nullptr); }
  int Lines() {
    std::lock_guard<std::mutex> g(m_);
    return n_;
  }

 private:
  std::mutex m_;
  const std::string text_;
  int n_ = 0;
};

// The row of a plain login as the lists read it; a failure of the test when there is none.
inline UserEntry FindUser(int32_t app, std::string_view login) {
  std::vector<UserEntry> rows;
  EXPECT_TRUE(ReadUsers(app, kOpeKey, rows));
  for (const UserEntry& e : rows)
    if (e.rec.LOGIN == StoredLogin(login)) return e;
  ADD_FAILURE() << "no user " << login;
  return {};
}

// Registers the test's application and opens the program's own session in it: a supervisor's,
// as at a start where nobody has a level yet. Returns the application's number.
inline int32_t OpenProgramSession() {
  const int32_t app = RegisterApplication("Test | Main");
  Session s;
  s.access = kLevelSupervisor;
  OpenSession(app, s);
  return app;
}

class SecurityFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetForTests();
    SetProgramFolder(dir.Path());
    SecurityInit("EXEDIR", "", "EXEDIR");
    rt::SetUnansweredPromptLog([this](const std::string& line) { boxes.push_back(line); });
  }
  void TearDown() override {
    CloseLibraryWindows();
    rt::SetUnansweredPromptLog(nullptr);
    ResetForTests();
  }

  rt_test::TempFolder dir;
  std::vector<std::string> boxes;
};

}  // namespace security
