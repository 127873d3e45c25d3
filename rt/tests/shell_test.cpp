#include "rt/shell.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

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

}  // namespace
