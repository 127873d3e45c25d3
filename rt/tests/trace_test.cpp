// The trace file: private, and never written through a link.
#include "rt/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "rt/tests/temp_folder.h"

namespace {

TEST(TraceFile, IsMadePrivateAndNeverFollowsALink) {
  rt_test::TempFolder dir;
  const std::string file = dir.Path() + "/trace.txt";
  rt_test::WriteAll(file, "earlier\n");
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  ASSERT_TRUE(rt::TraceToFile(file));
  rt::Trace("Test", "a line");
  rt::TraceOff();
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text.rfind("earlier\n", 0), 0u);
  EXPECT_NE(text.find("a line"), std::string::npos);

  const std::string link = dir.Path() + "/link.txt", target = dir.Path() + "/elsewhere.txt";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_FALSE(rt::TraceToFile(link));
  EXPECT_NE(::access(target.c_str(), F_OK), 0) << "nothing made through the link";
  EXPECT_FALSE(rt::TraceToFile(dir.Path()));  // a folder
}

}  // namespace
