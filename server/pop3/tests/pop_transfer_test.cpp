// RETR and TOP of stored files through the server: dot-stuffing where "\r\n." meets the
// boundaries of the server's 16384-byte reads, line ends as stored, sizes as sent, and a large
// message streamed to a slow reader without piling up in the send queue.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

#include "core/brand.h"
#include "net/layer.h"
#include "server/pop3/pop_message_file.h"
#include "server/pop3/tests/pop_test_host.h"

namespace {

using poptest::PopClient;

const std::string kEnvelope =
    "MAIL FROM: <a@example.com>\r\nRCPT TO: <alpha@example.com>\r\nDATA\r\n";

// What a client makes of a multi-line reply: the dots of stuffing and the end line removed.
std::string Unstuff(const std::string& wire) {
  std::string text;
  size_t at = 0;
  while (at < wire.size()) {
    const size_t nl = wire.find('\n', at);
    std::string line = wire.substr(at, nl == std::string::npos ? std::string::npos : nl + 1 - at);
    at += line.size();
    if (line == ".\r\n") break;
    if (line[0] == '.') line.erase(0, 1);
    text += line;
  }
  return text;
}

// A text of `size` bytes with CR LF line ends, "\r\n." placed so that its CR is at file offset
// `cr` once the envelope is in front of it.
std::string DotAt(size_t cr, size_t size) {
  std::string text;
  while (text.size() < size) text += "a line of text, long enough\r\n";
  text.resize(size, 'z');
  text.replace(cr - kEnvelope.size(), 5, "\r\n.\r\n");
  return text;
}

struct Stored {
  const char* name;
  std::string file;  // the whole file, envelope included
};

class PopTransfer : public poptest::PopHost {
 protected:
  void SetUp() override {
    PopHost::SetUp();
    SetPassword("alpha", "pw");
  }
};

TEST_F(PopTransfer, EveryMessageComesBackAsStoredWithItsListedSizeAndStuffedAtBlockBoundaries) {
  constexpr size_t kBlock = server::kPopReadBlock;
  const std::vector<Stored> cases = {
      {"CR as the last byte of a block", kEnvelope + DotAt(kBlock - 1, 40000)},
      {"LF as the last byte of a block", kEnvelope + DotAt(kBlock - 2, 40000)},
      {"dot as the last byte of a block", kEnvelope + DotAt(kBlock - 3, 40000)},
      {"CR as the first byte of a block", kEnvelope + DotAt(kBlock, 40000)},
      {"dot at the start of the third block", kEnvelope + DotAt(2 * kBlock - 2, 40000)},
      {"a file of exactly one block", kEnvelope + std::string(kBlock - kEnvelope.size(), 'x')},
      {"no envelope, ends with CR LF", "Subject: s\r\n\r\n.\r\n..\r\nend\r\n"},
      {"first line is a dot", kEnvelope + ".\r\nSubject: s\r\n\r\nb"},
      {"bare LF line ends", kEnvelope + "Subject: s\n\n.\nend\n"},
      {"envelope only", kEnvelope},
      {"a text of one byte", kEnvelope + "x"},
      {"a text of one CR LF", kEnvelope + "\r\n"},
      {"ends with a CR alone", kEnvelope + "Subject: s\r\n\r\nend\r"},
      {"ends with CR LF past the first block", kEnvelope + std::string(kBlock, 'y') + "\r\n"},
      {"a long envelope", "MAIL FROM: <a@example.com>\r\n" +
                              [] {
                                std::string r;
                                for (int i = 0; i < 800; ++i)
                                  r += "RCPT TO: <r" + std::to_string(i) + "@example.com>\r\n";
                                return r;
                              }() +
                              "DATA\r\nSubject: many\r\n\r\nbody"},
  };
  std::vector<std::string> files;
  for (const Stored& c : cases) files.push_back(c.file);
  WriteFiles("alpha", files);

  PopClient c(port_);
  ASSERT_TRUE(c.Login("alpha", "pw"));
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const std::string n = std::to_string(i + 1);
    const std::string& file = cases[i].file;
    const size_t start = file.starts_with("MAIL") ? file.find("DATA\r\n") + 6 : 0;
    std::string text = file.substr(start);
    if (!text.empty() && !text.ends_with("\r\n")) text += "\r\n";
    const std::string list = c.Cmd("LIST " + n);
    EXPECT_EQ(list, "+OK " + n + " " + std::to_string(text.size()));
    ASSERT_EQ(c.Cmd("RETR " + n), "+OK");
    const std::string wire = c.Multi();
    EXPECT_TRUE(wire.ends_with(".\r\n"));
    EXPECT_EQ(Unstuff(wire), text);
    // Every line that begins with a dot went out with one more.
    for (size_t at = wire.find("\n."); at != std::string::npos; at = wire.find("\n.", at + 1))
      if (wire.compare(at + 1, 3, ".\r\n") != 0) {
        EXPECT_EQ(wire[at + 2], '.') << at;
      }
  }
  EXPECT_EQ(c.Cmd("QUIT"), "+OK");
}

TEST_F(PopTransfer, ALargeMessageWaitsForASlowReaderAndPipelinedCommandsWaitForIt) {
  std::string text = "Subject: big\r\n\r\n";
  for (int i = 0; text.size() < (8u << 20); ++i)
    text += (i % 7 == 0 ? ".dot line " : "line ") + std::to_string(i) + "\r\n";
  WriteFiles("alpha", {kEnvelope + text});

  PopClient c(port_);
  ASSERT_TRUE(c.Login("alpha", "pw"));
  c.Send("RETR 1\r\nNOOP\r\n");
  ASSERT_EQ(c.Line(), "+OK");
  // Read in small steps; between them look at what waits in the server's send queue.
  int64_t most_queued = 0;
  std::string wire;
  size_t end = std::string::npos;
  for (int step = 0; step < 100000 && end == std::string::npos; ++step) {
    const std::string got = c.Some(32 * 1024);
    if (got.empty()) break;
    wire += got;
    end = wire.find("\r\n.\r\n", wire.size() - std::min(wire.size(), got.size() + 4));
    OnServer([&](server::POPServer& s) {
      s.GetServerConnections(0);
      for (const auto& conn : s.QSERVERCONNECTIONS->Rows()) {
        int32_t packets = 0;
        int64_t bytes = 0;
        net::NetSimpleOutgoing(conn.SOCKET, conn.SOCKID, packets, bytes);
        most_queued = std::max(most_queued, bytes);
      }
    });
  }
  ASSERT_NE(end, std::string::npos);
  const std::string after = wire.substr(end + 5);
  wire.resize(end + 5);
  EXPECT_EQ(Unstuff(wire), text);
  EXPECT_LE(most_queued, server::kPOPSendWindow + 2 * net::Net_MaxBinData);
  // NOOP was answered only after the message.
  EXPECT_EQ(after.find("\r\n") != std::string::npos ? after : after + c.Line() + "\r\n", "+OK\r\n");
}

}  // namespace

namespace {

TEST(PopSizeCache, AFileIsReadOnceAndAPathUsedAgainByAnotherMessageIsReadAgain) {
  const std::string dir = core_test::MakeTempDir("pop3-sizes");
  ASSERT_FALSE(dir.empty());
  const std::string file = dir + "/File0000001.eml";
  core_test::WriteFile(file, kEnvelope + "Subject: a\r\n\r\nbody");
  server::PopSizeCache cache;
  const int64_t stored = int64_t(kEnvelope.size()) + 18;
  EXPECT_EQ(cache.WireSize(file, stored, "uid-1"), 20);
  core_test::WriteFile(file, "Subject: b\r\n\r\nlonger body\r\n");   // the same path, later
  EXPECT_EQ(cache.WireSize(file, stored, "uid-1"), 20);              // remembered
  EXPECT_EQ(cache.WireSize(file, 27, "uid-2"), 27);                  // another message
  EXPECT_EQ(cache.WireSize(dir + "/missing.eml", 99, "uid-3"), 99);  // unreadable: stored size
  core_test::RemoveTree(dir);
}

// Right after the start a mailbox is checked against its folder before any login sees it: a
// login waits for that check (its pipelined STAT too), which also records the sizes on the wire
// that the rows of files written by hand lacked.
TEST_F(PopTransfer, ALoginRightAfterTheStartWaitsForItsMailBoxsCheck) {
  const std::string one = "Subject: one\r\n\r\nno line end at the end";
  const std::string two = "Subject: two\r\n\r\n.a dot line\r\n";
  WriteFiles("alpha", {kEnvelope + one, kEnvelope + two});  // rows without sizes
  std::mutex m;
  std::condition_variable cv;
  bool reached = false, released = false;
  core::GlobalMailStore().SetHook([&](core::MailStoreStep step, const std::string& name) {
    if (step != core::MailStoreStep::Check || name != "alpha") return 0;
    std::unique_lock<std::mutex> l(m);
    reached = true;
    cv.notify_all();
    cv.wait_for(l, std::chrono::milliseconds(poptest::kWaitMs), [&] { return released; });
    return 0;
  });
  auto release = [&] {
    std::lock_guard<std::mutex> l(m);
    released = true;
    cv.notify_all();
  };
  core::GlobalMailStore().StartMailStore();
  core::GlobalMailStore().StartChecks();
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(
        cv.wait_for(l, std::chrono::milliseconds(poptest::kWaitMs), [&] { return reached; }));
  }
  PopClient c(port_);
  ASSERT_TRUE(c.Line().starts_with("+OK"));
  ASSERT_TRUE(c.Cmd("USER alpha").starts_with("+OK"));
  c.Send("PASS pw\r\nSTAT\r\n");
  ASSERT_TRUE(WaitLog("waits for the check of its mailbox"));
  release();
  const int64_t octets = int64_t(one.size() + 2 + two.size());
  EXPECT_EQ(c.Line(),
            "+OK alpha [alpha]  has 2 message(s) (" + std::to_string(octets) + " octets)");
  EXPECT_EQ(c.Line(), "+OK 2 " + std::to_string(octets));
  EXPECT_EQ(c.Cmd("QUIT"), "+OK");
  EXPECT_EQ(WireSizes("alpha"),
            (std::map<std::string, int64_t>{{"File0000001.eml", int64_t(one.size()) + 2},
                                            {"File0000002.eml", int64_t(two.size())}}));
  core::GlobalMailStore().SetHook(nullptr);
  core::GlobalMailStore().StopChecks();
}

// A data folder moved elsewhere, a copy of its messages left at the old place (a backup restored
// to another disk): after the start a session reads and deletes the messages where the folder is
// now, and never touches the old copy. The rows are already what a rebuild makes of the files,
// so the move is the only thing that changes them.
TEST_F(PopTransfer, AfterTheDataFolderMovesSessionsReadAndDeleteWhereItIsNow) {
  const std::vector<std::string> texts = {"Subject: one\r\n\r\nin the moved folder\r\n",
                                          "Subject: two\r\n\r\nthe second message\r\n"};
  WriteFiles("alpha", {kEnvelope + texts[0], kEnvelope + texts[1]});
  core::CloseThreadFileManagers();
  OnServer([](server::POPServer&) { core::CloseThreadFileManagers(); });
  const std::string old_dir = dir_;
  dir_ += "-moved";
  ASSERT_EQ(std::rename(old_dir.c_str(), dir_.c_str()), 0);
  struct Gone {
    std::string dir;
    ~Gone() { core_test::RemoveTree(dir); }
  } old_copy{old_dir};
  const std::string old_folder = old_dir + "/MailBoxes/alpha/";
  for (const std::string& f : {old_dir, old_dir + "/MailBoxes", old_folder})
    ASSERT_EQ(::mkdir(f.c_str(), 0700), 0) << f;
  const std::vector<std::string> old_texts = {"Subject: one\r\n\r\nin the old place!!!\r\n",
                                              "Subject: two\r\n\r\nthe old copy: two!\r\n"};
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(old_texts[i].size(), texts[i].size());
    core_test::WriteFile(old_folder + "File000000" + std::to_string(i + 1) + ".eml",
                         kEnvelope + old_texts[i]);
  }
  core::GlobalBrand().INFO.DATAPATH = dir_;
  core::SetTableFileNames();
  core::GlobalMailStore().StartMailStore();
  core::GlobalMailStore().StartChecks();
  core::GlobalMailStore().FinishChecks();

  PopClient c(port_);
  ASSERT_TRUE(c.Login("alpha", "pw"));
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(c.Cmd("RETR " + std::to_string(i + 1)), "+OK");
    EXPECT_EQ(Unstuff(c.Multi()), texts[i]);
  }
  EXPECT_EQ(c.Cmd("DELE 1"), "+OK");
  EXPECT_EQ(c.Cmd("QUIT"), "+OK");
  EXPECT_TRUE(c.WaitClosed());
  EXPECT_EQ(Files("alpha"), std::vector<std::string>{"File0000002.eml"});
  EXPECT_EQ(core_test::FolderNames(old_folder),
            (std::vector<std::string>{"File0000001.eml", "File0000002.eml"}));
  EXPECT_EQ(core_test::ReadFile(old_folder + "File0000001.eml"), kEnvelope + old_texts[0]);
  core::GlobalMailStore().StopChecks();
}

}  // namespace
