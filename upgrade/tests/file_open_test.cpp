#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "upgrade/upgrade.h"

namespace {

using namespace upgrade;

class FileOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/upgrade-open-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    path_ = dir_ + "/File0000001.eml";
    std::ofstream(path_) << "Subject: x\r\n\r\nbody";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_, path_;
};

// A first open held, then a second open tried: the sharing rules among the program's opens.
TEST_F(FileOpen, SharingTable) {
  struct Case {
    int32_t held, second, code;
  } cases[] = {
      {kReadOnly | kDenyWrite, kReadOnly | kDenyWrite, kNoError},  // two readers
      {kReadOnly | kDenyWrite, kReadWrite | kDenyWrite, kSharingViolation},
      {kReadOnly | kDenyWrite, kReadWrite | kDenyNone, kSharingViolation},
      {kReadWrite | kDenyAll, kReadOnly | kDenyNone, kSharingViolation},
      {kReadWrite | kDenyAll, kReadWrite | kDenyWrite, kSharingViolation},  // POP3 RETR (34)
      {kReadWrite | kDenyNone, kReadWrite | kDenyNone, kNoError},
      {kReadWrite | kDenyNone, kReadOnly | kDenyWrite, kSharingViolation},  // denies a writer
      {kReadOnly | kDenyNone, kReadOnly | kDenyRead, kSharingViolation},
      {kReadOnly | kDenyRead, kReadWrite | kDenyNone, kSharingViolation},
      {kReadWrite | kDenyWrite, kReadOnly | kDenyNone, kNoError},
      {kReadOnly, kReadWrite, kNoError},  // compatibility mode restricts nobody
  };
  for (const Case& c : cases) {
    SharedFile first, second;
    ASSERT_EQ(ds_FileOpen(first, path_, c.held), kNoError) << c.held;
    EXPECT_EQ(ds_FileOpen(second, path_, c.second), c.code) << c.held << " then " << c.second;
    EXPECT_EQ(second.IsOpen(), c.code == kNoError);
    first.Close();
    // Closing the first open lifts its sharing mode.
    EXPECT_EQ(ds_FileOpen(second, path_, c.second), kNoError);
  }
}

TEST_F(FileOpen, HeldByAnotherThread) {
  SharedFile held;
  ASSERT_EQ(ds_FileOpen(held, path_, kReadWrite | kDenyAll), kNoError);
  int32_t code = -1;
  std::thread t([&] {
    SharedFile mine;
    code = ds_FileOpen(mine, path_, 34);
  });
  t.join();
  EXPECT_EQ(code, kSharingViolation);
  EXPECT_EQ(FileErrorText(code), "File Is Already Locked");
}

// A file with a second name (a hard link, whose other name may lie anywhere) is opened by
// neither name: its bytes are never served through a name that is not its own.
TEST_F(FileOpen, AFileWithASecondNameIsOpenedByNeither) {
  const std::string link = dir_ + "/File0000001.lnk";
  ASSERT_EQ(::link(path_.c_str(), link.c_str()), 0);
  for (const std::string& name : {path_, link}) {
    for (const int32_t mode : {kReadOnly | kDenyNone, kReadWrite | kDenyWrite}) {
      SCOPED_TRACE(name + " " + std::to_string(mode));
      SharedFile f;
      EXPECT_EQ(ds_FileOpen(f, name, mode), kAccessDenied);
      EXPECT_FALSE(f.IsOpen());
    }
  }
  ASSERT_EQ(::unlink(link.c_str()), 0);
  SharedFile f;
  EXPECT_EQ(ds_FileOpen(f, path_, kReadOnly | kDenyNone), kNoError);  // its own name alone again
}

// Threads open one file as readers that deny writing and as writers that deny nothing, while
// others open files of their own: a reader and a writer never hold the file at once, and the
// opens of the other files are never refused.
TEST_F(FileOpen, OpensOnManyThreadsKeepTheSharingRules) {
  constexpr int kThreads = 6, kOpens = 3000;
  std::atomic<int> readers{0}, writers{0}, overlaps{0}, opened{0}, others_refused{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string own = dir_ + "/own" + std::to_string(t) + ".eml";
      std::ofstream(own) << "x";
      const bool reader = t % 2 == 0;
      for (int i = 0; i < kOpens; ++i) {
        SharedFile f;
        if (ds_FileOpen(f, path_, reader ? kReadOnly | kDenyWrite : kReadWrite | kDenyNone) ==
            kNoError) {
          ++opened;
          std::atomic<int>& mine = reader ? readers : writers;
          const std::atomic<int>& theirs = reader ? writers : readers;
          ++mine;
          if (theirs > 0) ++overlaps;
          --mine;
        }
        f.Close();
        SharedFile other;
        if (ds_FileOpen(other, own, kReadWrite | kDenyAll) != kNoError) ++others_refused;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_GT(opened.load(), 0);
  EXPECT_EQ(others_refused.load(), 0);
}

TEST_F(FileOpen, Errors) {
  SharedFile f;
  EXPECT_EQ(ds_FileOpen(f, dir_ + "/missing.eml", kReadOnly), kFileNotFound);
  EXPECT_EQ(ds_FileOpen(f, path_ + "/x", kReadOnly), kPathNotFound);
  EXPECT_EQ(ds_FileOpen(f, path_, 0x03), kInvalidMode);
  EXPECT_EQ(ds_FileOpen(f, path_, 0x52), kInvalidMode);
  ASSERT_EQ(ds_FileOpen(f, path_, kReadOnly | kDenyWrite), kNoError);
  char buf[8] = {};
  EXPECT_EQ(::read(f.Fd(), buf, 7), 7);
  EXPECT_EQ(std::string(buf), "Subject");
  if (::geteuid() != 0) {
    ::chmod(path_.c_str(), 0200);
    SharedFile g;
    EXPECT_EQ(ds_FileOpen(g, path_, kReadOnly), kAccessDenied);
  }
}

TEST(UpgradeSetUp, OptionsDriversAndFiles) {
  ds_SetOption("BadFile", 0);
  ds_SetOption("SPCreate", 1);
  EXPECT_EQ(ds_GetOption("spcreate"), 1);
  EXPECT_EQ(ds_GetOption("BADFILE"), 0);
  EXPECT_EQ(ds_GetOption("unknown"), 0);
  int32_t result = -1;
  ds_AddDriver("", 0, result, "Tps");
  EXPECT_EQ(result, 0);
  ds_IgnoreDriver("AllFiles", 1);
  EXPECT_TRUE(IsDriverIgnored("allfiles"));
  EXPECT_TRUE(ds_UsingFile("ToDel.tps", 2, "ToDel", "TOD"));
  EXPECT_FALSE(ds_UsingFile("ToDel.tps", 3, "ToDel", "tod"));  // once per prefix
  EXPECT_EQ(UsingFileVersion("TOD"), 2);
  EXPECT_EQ(ds_UpgradingFlag(), 0);
}

}  // namespace
