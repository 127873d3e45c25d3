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

// A trace file with a second name (a hard link to a file elsewhere): the other file is neither
// appended to nor made private; the name gets a new file of its own.
TEST(TraceFile, ASecondNameIsReplacedNotWrittenThrough) {
  rt_test::TempFolder dir;
  const std::string file = dir.Path() + "/trace.txt", outside = dir.Path() + "/outside.txt";
  rt_test::WriteAll(outside, "outside\n");
  ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
  ASSERT_EQ(::link(outside.c_str(), file.c_str()), 0);
  ASSERT_TRUE(rt::TraceToFile(file));
  rt::Trace("Test", "a line");
  rt::TraceOff();
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(rt_test::ReadAll(outside), "outside\n");
  EXPECT_NE(rt_test::ReadAll(file).find("a line"), std::string::npos);
}

// A file chosen before the data folder is known is made only by OpenHeldTrace, after it; the
// lines traced meanwhile come first in it.
TEST(TraceFile, AFileChosenEarlyIsOpenedLaterWithTheLinesHeld) {
  rt_test::TempFolder dir;
  const std::string file = dir.Path() + "/trace.txt";
  rt::TraceToFileLater(file);
  EXPECT_TRUE(rt::TraceOn());
  rt::Trace("Test", "before the root");
  EXPECT_NE(::access(file.c_str(), F_OK), 0) << "made before OpenHeldTrace";
  std::string opened;
  ASSERT_TRUE(rt::OpenHeldTrace(opened));
  EXPECT_EQ(opened, file);
  rt::Trace("Test", "after it");
  rt::TraceOff();
  const std::string text = rt_test::ReadAll(file);
  const size_t before = text.find("before the root"), after = text.find("after it");
  ASSERT_NE(before, std::string::npos);
  ASSERT_NE(after, std::string::npos);
  EXPECT_LT(before, after);
  // A file that cannot be opened: the trace goes to stderr instead, and says so by false.
  rt::TraceToFileLater(dir.Path());  // a folder
  EXPECT_FALSE(rt::OpenHeldTrace(opened));
  rt::TraceOff();
}

}  // namespace
