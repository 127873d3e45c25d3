// A test of the access library on a data folder of its own: the library's files lie in a fresh
// folder, every session and setting of an earlier test is forgotten, and the message boxes that
// nobody can answer are kept in `boxes`.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/access.h"
#include "access/security.h"
#include "access/users.h"
#include "rt/prompt.h"
#include "rt/tests/temp_folder.h"

namespace security {

// The row of a plain login as the lists read it; a failure of the test when there is none.
inline UserEntry FindUser(int32_t app, std::string_view login) {
  std::vector<UserEntry> rows;
  EXPECT_TRUE(ReadUsers(app, kOpeKey, rows));
  for (const UserEntry& e : rows)
    if (e.rec.LOGIN == StoredLogin(login)) return e;
  ADD_FAILURE() << "no user " << login;
  return {};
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
