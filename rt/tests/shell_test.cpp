#include "rt/shell.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "rt/tests/temp_folder.h"

namespace {

// Puts a fake "xdg-open" first on PATH: it writes each argument it gets on a line of its own
// into the file named by RT_TEST_OPENER_OUT.
struct FakeOpener : ::testing::Test {
  rt_test::TempFolder dir;
  std::string old_path = getenv("PATH") ? getenv("PATH") : "";
  std::string out = dir / "argv.txt";
  void SetUp() override {
    const std::string bin = dir / "bin";
    std::filesystem::create_directory(bin);
    rt_test::WriteAll(bin + "/xdg-open",
                      "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
                      "\"$RT_TEST_OPENER_OUT\"\n");
    chmod((bin + "/xdg-open").c_str(), 0755);
    setenv("PATH", (bin + ":" + old_path).c_str(), 1);
    setenv("RT_TEST_OPENER_OUT", out.c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("RT_TEST_OPENER_OUT");
  }
  // Runs the opener and waits for it; returns what it was given.
  std::string Open(const std::string& target) {
    std::filesystem::remove(out);
    pid_t pid = 0;
    EXPECT_EQ(rt::ShellOpen(target, &pid), 0);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return rt_test::ReadAll(out);
  }
};

// Every target reaches the opener as one argument, exactly as given: nothing is interpreted.
TEST_F(FakeOpener, TheTargetIsOneArgumentAsItStands) {
  const std::string planted = dir / "planted";
  const std::string targets[] = {
      "http://www.example.test/",
      "mailto:postmaster@example.test?subject=a b",
      "http://x.test/a b?c=$(touch " + planted + ")&d='e'\"f\";g|h`touch " + planted + "`",
      dir / "Data/Mail Boxes/some one",
      "file name with * and ? and ~",
  };
  for (const auto& t : targets) EXPECT_EQ(Open(t), t + "\n");
  EXPECT_FALSE(std::filesystem::exists(planted));
}

TEST_F(FakeOpener, RefusesWhatTheOpenerWouldMisread) {
  for (std::string_view bad : {std::string_view(""), std::string_view("--help"),
                               std::string_view("-x"), std::string_view("a\0b", 3)}) {
    pid_t pid = -1;
    EXPECT_EQ(rt::ShellOpen(bad, &pid), EINVAL);
    EXPECT_EQ(pid, -1);
  }
  EXPECT_FALSE(std::filesystem::exists(out));
  setenv("PATH", (dir / "nowhere").c_str(), 1);
  EXPECT_EQ(rt::ShellOpen("http://x.test/"), ENOENT);
  rt::PlaySound("Error.wav");  // nothing to hear, nothing to fail
}

// A process started with its standard descriptors closed gets them back on /dev/null, so that
// the sockets it opens next never take 0 (the datagram sender's "temporary socket").
TEST(StandardDescriptors, ClosedOnesAreOccupied) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(0);
    ::close(2);
    rt::OccupyStandardDescriptors();
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    struct stat st {};
    const bool null0 = ::fstat(0, &st) == 0 && S_ISCHR(st.st_mode);
    const bool open2 = ::fcntl(2, F_GETFD) != -1;
    ::_exit(s > 2 && null0 && open2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
