#include "core/brand.h"

#include "store_fixture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

TEST(Brand, ComposedTextsWithBlankMakerAddresses) {
  core::Brand b;
  core::InitBrand(b);
  // The URL of the company is blank, so the full name ends in one blank that readers clip.
  EXPECT_EQ(b.INFO.FULLNAME.Str(), "Tarnbeck Devev Udizev v3.00 build 2102");
  EXPECT_EQ(b.INFO.FULLNAME.Raw().substr(0, 39), "Tarnbeck Devev Udizev v3.00 build 2102 ");
  EXPECT_EQ(b.INFO.EMAILSUPPORTURL.Str(), "?subject=Tarnbeck Devev Udizev v3.00");
  EXPECT_EQ(b.SECURITY.ESREPORTSUBJECT.Str(), "Tarnbeck Devev Udizev v3.00 System Feedback");
  EXPECT_TRUE(b.SECURITY.ESREPORTEMAIL.Empty());  // no feedback mail leaves unless set
  EXPECT_EQ(b.SECURITY.ADMINREQUESTSTR.Str(), "Status Query Vireo Ledger Go");
  EXPECT_STREQ(b.INFO.SERVICENAME.c_str(), "Tarnbeck");
  EXPECT_EQ(b.SaveMessageAction("a", "b", 0, 0, "", 1), 0);
}

class DataFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = core_test::MakeTempDir("core-brand");
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { core_test::RemoveTree(root_); }
  std::string root_;
};

TEST_F(DataFolder, ResolvesCreatesAndRefuses) {
  const mode_t old = ::umask(022);
  std::string folder, error;
  // Nested folders are created, private, and the path is absolute without a trailing "/".
  // The outermost folder made is named (a run that does not start removes it), none when all
  // were there.
  std::string made;
  ASSERT_TRUE(core::ResolveDataFolder(root_ + "/a/b/", folder, error, &made)) << error;
  EXPECT_EQ(folder, root_ + "/a/b");
  EXPECT_EQ(made, root_ + "/a");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(core::ResolveDataFolder(root_ + "/a/b/c", folder, error, &made)) << error;
  EXPECT_EQ(made, root_ + "/a/b/c");
  ASSERT_TRUE(core::ResolveDataFolder(root_ + "/a/b", folder, error, &made)) << error;
  EXPECT_EQ(made, "");

  // Relative to the current folder; the default is "Data".
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(root_.c_str()), 0);
  EXPECT_TRUE(core::ResolveDataFolder("", folder, error)) << error;
  EXPECT_EQ(folder, root_ + "/Data");
  EXPECT_TRUE(core::ResolveDataFolder("x/y", folder, error)) << error;
  EXPECT_EQ(folder, root_ + "/x/y");
  ASSERT_EQ(::chdir(cwd), 0);

  // A file in the way is an error, and the folder is left as it was.
  std::ofstream(root_ + "/file") << "x";
  folder = "unchanged";
  EXPECT_FALSE(core::ResolveDataFolder(root_ + "/file", folder, error));
  EXPECT_EQ(folder, "unchanged");
  EXPECT_NE(error.find(root_ + "/file"), std::string::npos);
  ::umask(old);
}

// A data folder another user can change is refused before anything is written in it: one others
// can write in, one below a folder others can write in (a sticky one like /tmp is fine), one of
// another user, one with a link planted where the program writes.
TEST_F(DataFolder, OneThatOthersCanChangeIsRefusedBeforeAnythingIsWritten) {
  std::string folder, error;
  const std::string data = root_ + "/p/Data";
  ASSERT_TRUE(core::ResolveDataFolder(data, folder, error)) << error;
  ASSERT_EQ(::chmod(root_.c_str(), 0700), 0);
  const auto refused = [&](const char* what, const std::string& part) {
    error.clear();
    EXPECT_FALSE(core::ResolveDataFolder(data, folder, error)) << what;
    EXPECT_NE(error.find(part), std::string::npos) << what << ": " << error;
    EXPECT_NE(error.find("start again"), std::string::npos) << what << ": " << error;
  };
  ASSERT_EQ(::chmod(data.c_str(), 0777), 0);
  refused("writable data folder",
          "the data folder " + data + " can be written by other users (mode 0777)");
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0777u) << "left as it was";
  ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
  ASSERT_EQ(::chmod((root_ + "/p").c_str(), 0775), 0);
  refused("a folder above writable by the group",
          "the folder " + root_ + "/p above the data folder");
  ASSERT_EQ(::chmod((root_ + "/p").c_str(), 01777), 0);  // sticky, as /tmp
  EXPECT_TRUE(core::ResolveDataFolder(data, folder, error)) << error;
  ASSERT_EQ(::chmod((root_ + "/p").c_str(), 0755), 0);
  const std::string elsewhere = root_ + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), (data + "/Logs").c_str()), 0);
  refused("a planted link", data + "/Logs is a symbolic link");
  ASSERT_EQ(::unlink((data + "/Logs").c_str()), 0);
  ASSERT_EQ(::symlink("/etc/passwd", (data + "/Options.xml").c_str()), 0);
  refused("a planted file link", data + "/Options.xml is a symbolic link");
  ASSERT_EQ(::unlink((data + "/Options.xml").c_str()), 0);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
    refused("another user's folder", "the data folder " + data + " belongs to ");
    ASSERT_EQ(::chown(data.c_str(), 0, 0), 0);
  }
  EXPECT_TRUE(core::ResolveDataFolder(data, folder, error)) << error;
  EXPECT_EQ(::access((elsewhere + "/LogSMTPServer.xml").c_str(), F_OK), -1);
}

TEST(Brand, PathsJoinWithOneSlash) {
  EXPECT_EQ(core::JoinPath("/d", "Stats.xml"), "/d/Stats.xml");
  EXPECT_EQ(core::JoinPath("/d/", "/Logs/LogSMTPServer.xml"), "/d/Logs/LogSMTPServer.xml");
  EXPECT_EQ(core::JoinPath("/d  ", "x"), "/d/x");  // trailing blanks of the folder dropped
}

}  // namespace
