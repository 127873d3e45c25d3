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
  ASSERT_TRUE(core::ResolveDataFolder(root_ + "/a/b/", folder, error)) << error;
  EXPECT_EQ(folder, root_ + "/a/b");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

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

TEST(Brand, PathsJoinWithOneSlash) {
  EXPECT_EQ(core::JoinPath("/d", "Stats.xml"), "/d/Stats.xml");
  EXPECT_EQ(core::JoinPath("/d/", "/Logs/LogSMTPServer.xml"), "/d/Logs/LogSMTPServer.xml");
  EXPECT_EQ(core::JoinPath("/d  ", "x"), "/d/x");  // trailing blanks of the folder dropped
}

}  // namespace
