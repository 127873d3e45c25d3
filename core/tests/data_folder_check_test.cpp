// The start's refusal of a data folder another user could change, driven through a data folder on
// disk: each way in that the check guards is opened once, refused, and closed again.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/brand.h"
#include "store_fixture.h"

namespace {

class DataFolderCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = core_test::MakeTempDir("core-folder-check");
    ASSERT_FALSE(root_.empty());
    ASSERT_EQ(::chmod(root_.c_str(), 0700), 0);
    data_ = root_ + "/Data";
    std::string folder, error;
    ASSERT_TRUE(core::ResolveDataFolder(data_, folder, error)) << error;
    for (const char* sub : {"Logs", "Backup", "MailBoxes", "OutBox", "Secondary"})
      ASSERT_EQ(::mkdir((data_ + "/" + sub).c_str(), 0700), 0) << sub;
    elsewhere_ = root_ + "/elsewhere";
    ASSERT_EQ(::mkdir(elsewhere_.c_str(), 0700), 0);
  }
  void TearDown() override { core_test::RemoveTree(root_); }
  std::string root_, data_, elsewhere_;
};

// One way another user could change what the program writes: made, then undone.
struct Opening {
  const char* what;
  std::function<int()> open, close;
  std::string said;  // how the refusal begins
};

TEST_F(DataFolderCheck, EachWayAnotherUserCouldChangeItIsRefused) {
  const auto mode = [&](mode_t m) { return [this, m] { return ::chmod(data_.c_str(), m); }; };
  const auto linked = [&](std::string target, const char* at) {
    return [this, target, at] { return ::symlink(target.c_str(), (data_ + at).c_str()); };
  };
  const auto unlinked = [&](const char* at) {
    return [this, at] { return ::unlink((data_ + at).c_str()); };
  };
  const std::string folder_is = "the data folder " + data_ + " can be written by other users ";
  const std::vector<Opening> openings = {
      // A sticky folder (as /tmp) is allowed above the data folder, not as the data folder.
      {"shared sticky data folder", mode(01777), mode(0700), folder_is + "(mode 1777)"},
      {"data folder the group can write", mode(0770), mode(0700), folder_is + "(mode 0770)"},
      // A mailbox's folder that is a link: its messages would be written elsewhere.
      {"mailbox as a link", linked(elsewhere_, "/MailBoxes/alice"), unlinked("/MailBoxes/alice"),
       data_ + "/MailBoxes/alice is a symbolic link"},
      {"outbox file as a link", linked(elsewhere_, "/OutBox/x.eml"), unlinked("/OutBox/x.eml"),
       data_ + "/OutBox/x.eml is a symbolic link"},
      {"log as a link", linked("/etc/passwd", "/Logs/LogSMTPServer.xml"),
       unlinked("/Logs/LogSMTPServer.xml"), data_ + "/Logs/LogSMTPServer.xml is a symbolic link"},
      {"backup as a link", linked(elsewhere_, "/Backup/Options.xml"),
       unlinked("/Backup/Options.xml"), data_ + "/Backup/Options.xml is a symbolic link"},
      {"secondary as a link", linked(elsewhere_, "/Secondary/x"), unlinked("/Secondary/x"),
       data_ + "/Secondary/x is a symbolic link"},
      {"settings file as a link", linked("/etc/passwd", "/Options.xml"), unlinked("/Options.xml"),
       data_ + "/Options.xml is a symbolic link"},
  };
  for (const Opening& o : openings) {
    SCOPED_TRACE(o.what);
    std::string folder = "unchanged", error;
    ASSERT_EQ(o.open(), 0);
    EXPECT_FALSE(core::ResolveDataFolder(data_, folder, error));
    EXPECT_EQ(folder, "unchanged");
    EXPECT_EQ(error.rfind(o.said, 0), 0u) << error;
    EXPECT_NE(error.find("start again"), std::string::npos) << error;
    ASSERT_EQ(o.close(), 0);
    EXPECT_TRUE(core::ResolveDataFolder(data_, folder, error)) << error;
  }
  // Nothing was written through a link.
  EXPECT_EQ(::access((elsewhere_ + "/LogSMTPServer.xml").c_str(), F_OK), -1);
}

}  // namespace
