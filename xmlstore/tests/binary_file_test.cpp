// The binary file layer: every failure of the file system leaves the target as it was and no
// temporary file behind; real files get the mode, the recovery and the chunked writing right.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "helpers.h"
#include "rt/durable.h"
#include "xmlstore/binary_file.h"
#include "xmlstore/notice.h"
#include "xmlstore/quire_xml.h"

namespace {

using xmlstore::BinaryFile;
using xmlstore::Ops;
using xstest::TempDir;

// Whether a file of the folder is a temporary file (ours end in ".tmp").
bool TempFilesIn(const std::string& dir) {
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().ends_with(".tmp")) return true;
  return false;
}

// `text` is `want` where "%" stands for `name` and "#" for any text.
void ExpectText(const std::string& text, std::string want, const std::string& name) {
  for (size_t at; (at = want.find('%')) != std::string::npos;) want.replace(at, 1, name);
  const size_t any = want.find('#');
  if (any == std::string::npos) {
    EXPECT_EQ(text, want);
    return;
  }
  EXPECT_TRUE(text.starts_with(want.substr(0, any)) && text.ends_with(want.substr(any + 1)))
      << text;
}

TEST(BinaryFile, FailureOfEachWriteStepLeavesTheTargetAndNoTemporaryFile) {
  struct Case {
    rt::DurableStep step;
    int err;
    int code;
    std::string text;  // "%" stands for the file name, "#" for any text
  };
  const std::vector<Case> cases = {
      {rt::DurableStep::Create, EACCES, -1,
       "Error saving to disk (WinAPI Error = 5) - could not create file. Filename = %"},
      {rt::DurableStep::Write, ENOSPC, -6,
       "Error - Could not write Data (WinAPI Error = 112). Filename = %"},
      {rt::DurableStep::Sync, EIO, -109,
       "Error - Could not flush data to file. (WinAPI Error = 1117). Filename = %"},
      {rt::DurableStep::Close, EIO, -110,
       "Error - Could not close file. (WinAPI Error = 1117). Filename = %"},
      {rt::DurableStep::Rename, EXDEV, -111, "Error. Could not rename file (#.tmp to %)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(rt::DurableStepName(c.step));
    TempDir dir;
    const std::string name = dir / "Options.xml";
    xstest::WriteFile(name, "old content");
    rt::ScopedDurableHook hook(
        [&](rt::DurableStep step, const std::string&) { return step == c.step ? c.err : 0; });
    BinaryFile f;
    f.SetFileName(name);
    f.SetData("new content");
    f.DIRTYBIT = 1;
    EXPECT_EQ(f.Save(), c.code);
    ExpectText(f.ERRORSTR, c.text, name);
    EXPECT_EQ(f.DIRTYBIT, 1);
    EXPECT_EQ(xstest::ReadFile(name), "old content");
    EXPECT_FALSE(TempFilesIn(dir.path()));
    // The same failures reach a store's Save unchanged, and the store stays dirty.
    rt::Queue<xstest::Domain> q;
    xmlstore::QuireXML store;
    store.Init(q, name);
    store.DIRTYBIT = 1;
    EXPECT_EQ(store.Save(), c.code);
    ExpectText(store.ERRORSTR, c.text, name);
    EXPECT_EQ(store.DIRTYBIT, 1);
    EXPECT_EQ(xstest::ReadFile(name), "old content");
    EXPECT_FALSE(TempFilesIn(dir.path()));
  }
}

TEST(BinaryFile, FailedFolderSyncIsReportedAfterTheFileIsInPlace) {
  TempDir dir;
  rt::ScopedDurableHook hook([](rt::DurableStep step, const std::string&) {
    return step == rt::DurableStep::SyncFolder ? EIO : 0;
  });
  BinaryFile f;
  f.SetFileName(dir / "x");
  f.SetData("new");
  f.DIRTYBIT = 1;
  EXPECT_EQ(f.Save(), -109);
  EXPECT_EQ(f.ERRORSTR, "Error - Could not flush data to file. (WinAPI Error = 1117). Filename = " +
                            dir.path());
  EXPECT_EQ(f.DIRTYBIT, 1);  // not known to be on disk: still to be saved
  EXPECT_EQ(xstest::ReadFile(dir / "x"), "new");
}

TEST(BinaryFile, ReadsThatReturnLittleOrFail) {
  TempDir dir;
  const std::string name = dir / "f.bin";
  std::string content(10000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = char(i * 7);
  xstest::WriteFile(name, content);
  xstest::OpsGuard guard;
  BinaryFile f;
  f.SetFileName(name);

  Ops().read = [](int fd, void* b, size_t n) { return ::read(fd, b, n > 0 ? 1 : 0); };
  ASSERT_EQ(f.Load(), 0);
  EXPECT_EQ(f.Data(), content);

  Ops().read = [](int, void*, size_t) -> ssize_t { return errno = EIO, -1; };
  EXPECT_EQ(f.Load(), -5);
  EXPECT_EQ(f.ERRORSTR, "Error - Could not read Data (WinAPI Error = 1117). Filename = " + name);
  EXPECT_EQ(f.Data(), content);  // a failed load leaves the buffer

  Ops().read = [](int, void*, size_t) -> ssize_t { return 0; };
  EXPECT_EQ(f.Load(), -5);
  EXPECT_EQ(f.ERRORSTR, "Error - Could not read ALL Data (only some was read). Filename = " + name);

  Ops().fstat = [](int, struct stat*) { return errno = EIO, -1; };
  EXPECT_EQ(f.Load(), -15);
  EXPECT_EQ(f.ERRORSTR, "Could not get File Size of Filename = " + name);
}

TEST(BinaryFile, SaveReplacesTheTargetWithItsModeAndLeavesNoTemporaryFile) {
  TempDir dir;
  const mode_t old_mask = ::umask(022);
  BinaryFile f;
  f.SetFileName(dir / "MailBoxes.xml");
  f.SetData("secret");
  ASSERT_EQ(f.Save(), 0);
  struct stat st;
  ASSERT_EQ(::stat((dir / "MailBoxes.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(TempFilesIn(dir.path()));

  // The mode the administrator gave the file is kept.
  ASSERT_EQ(::chmod((dir / "MailBoxes.xml").c_str(), 0640), 0);
  f.SetData("again");
  ASSERT_EQ(f.Save(), 0);
  ASSERT_EQ(::stat((dir / "MailBoxes.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(xstest::ReadFile(dir / "MailBoxes.xml"), "again");

  // A symbolic link in the place of the old temporary name is never followed.
  xstest::WriteFile(dir / "victim", "untouched");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "MailBoxes.xml.tmp").c_str()), 0);
  ASSERT_EQ(f.Save(), 0);
  EXPECT_EQ(xstest::ReadFile(dir / "victim"), "untouched");
  ::umask(old_mask);
}

TEST(BinaryFile, PlainCasesOfLoadAndSave) {
  TempDir dir;
  BinaryFile f;
  EXPECT_EQ(f.Load(), -3);
  EXPECT_EQ(f.ERRORSTR, "No filename specified");
  f.SetFileName(std::string(5000, 'x'));
  EXPECT_EQ(f.Save(), -3);  // never cut to another name

  f.SetFileName(dir / "none");
  EXPECT_EQ(f.Load(), -11);
  EXPECT_EQ(f.ERRORSTR, "File not found. Filename = " + (dir / "none"));

  xstest::WriteFile(dir / "empty", "");
  f.SetFileName(dir / "empty   ");  // trailing blanks are not part of the name
  f.SetData("stale");
  ASSERT_EQ(f.Load(), 0);
  EXPECT_EQ(f.BINDATALEN, 0);

  f.SetFileName(dir / "no-such-folder/file");
  EXPECT_EQ(f.Save(), -1);
  EXPECT_EQ(f.ERRORSTR,
            "Error saving to disk (WinAPI Error = 3) - could not create file. Filename = " +
                (dir / "no-such-folder/file"));

  f.SetFileName(dir / "closed");
  EXPECT_EQ(f.Close(), -19);
  EXPECT_EQ(f.ERRORSTR, "Error in Close Function - File not open. Filename = " + (dir / "closed"));
}

TEST(BinaryFile, FlushThenSaveWritesTheEnvelopeAndTheText) {
  TempDir dir;
  const std::string name = dir / "File0000001.eml";
  const std::string envelope = "MAIL FROM: <a@b>\r\nRCPT TO: <c@d>\r\nDATA\r\n";
  const std::string text = "Subject: hi\r\n\r\nbody\r\n";
  BinaryFile f;
  f.SetFileName(name);
  f.SetBuffer(envelope);
  ASSERT_EQ(f.Flush(), 0);
  EXPECT_FALSE(xstest::Exists(name));  // nothing is visible before the close
  f.SetBuffer(text);                   // the caller's buffer, not copied
  ASSERT_EQ(f.Save(), 0);
  EXPECT_EQ(xstest::ReadFile(name), envelope + text);
  EXPECT_FALSE(TempFilesIn(dir.path()));

  // Abandoned between Flush and Close: nothing is published, the temporary file goes.
  {
    BinaryFile g;
    g.SetFileName(dir / "File0000002.eml");
    g.SetBuffer(envelope);
    ASSERT_EQ(g.Flush(), 0);
  }
  EXPECT_FALSE(xstest::Exists(dir / "File0000002.eml"));
  EXPECT_FALSE(TempFilesIn(dir.path()));
}

TEST(BinaryFile, ReplaceAndFree) {
  BinaryFile f;
  const std::string borrowed = "a-b-c";
  f.SetBuffer(borrowed);
  EXPECT_EQ(f.Replace("", "x"), 0);
  EXPECT_EQ(f.ERRORSTR, "Nothing to do");
  EXPECT_EQ(f.Replace("-", "--"), 0);
  EXPECT_EQ(f.Data(), "a--b--c");
  EXPECT_EQ(borrowed, "a-b-c");  // the caller's buffer is never written
  EXPECT_EQ(f.BINDATALEN, 7);
  f.FreeBinData();
  EXPECT_EQ(f.Data(), "");
  EXPECT_EQ(f.BINDATALEN, 0);
}

TEST(BinaryFile, LoneTemporaryFileIsRecoveredOnlyWhenComplete) {
  TempDir dir;
  std::vector<std::string> notices;
  auto old = xmlstore::SetNoticeHandler([&](std::string_view t) { notices.emplace_back(t); });
  const std::string name = dir / "Options.xml";
  const std::string doc =
      "<?xml version=\"1.0\"?>\r\n<group>\r\n<data>\r\n  <smtpserverport>26</smtpserverport>\r\n"
      "</data>\r\n</group>\r\n";

  // Complete: published under the target's name and loaded.
  xstest::WriteFile(name + ".tmp", doc);
  xstest::Settings s;
  xmlstore::QuireXML store;
  store.Init(rt::GroupRef::Of(s), name);
  ASSERT_EQ(store.Load(), 0);
  EXPECT_EQ(s.SMTPServerPort, 26);
  EXPECT_EQ(xstest::ReadFile(name), doc);
  EXPECT_FALSE(xstest::Exists(name + ".tmp"));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0], "Recovering from file " + name + ".tmp");

  // Cut short: what is complete is loaded, but it never takes the target's name.
  std::remove(name.c_str());
  const std::string list = dir / "Domains.xml";
  xstest::WriteFile(list + ".tmp",
                    "<?xml version=\"1.0\"?>\r\n<queue>\r\n<item>\r\n  <domain>a</domain>\r\n"
                    "</item>\r\n<item>\r\n  <domain>b");
  rt::Queue<xstest::Domain> q;
  xmlstore::QuireXML domains;
  domains.Init(q, list);
  ASSERT_EQ(domains.Load(), 0);
  ASSERT_EQ(q.Records(), 1u);
  EXPECT_FALSE(xstest::Exists(list));

  // A bare binary file cannot show it is complete: never recovered.
  xstest::WriteFile(dir / "File0000009.eml.tmp", "MAIL FROM: <a@b>\r\n");
  BinaryFile raw;
  raw.SetFileName(dir / "File0000009.eml");
  EXPECT_EQ(raw.Load(), -11);
  EXPECT_FALSE(xstest::Exists(dir / "File0000009.eml"));
  xmlstore::SetNoticeHandler(old);
}

TEST(BinaryFile, Crc32MatchesPython) {
  TempDir dir;
  std::string mb(1 << 20, '\0');
  for (size_t i = 0; i < mb.size(); ++i) mb[i] = char((i * 2654435761u) >> 24);
  const std::vector<std::string> inputs = {"", "a", mb};
  std::string script = "import zlib\n";
  for (size_t i = 0; i < inputs.size(); ++i) {
    xstest::WriteFile(dir / std::to_string(i), inputs[i]);
    script += "print(zlib.crc32(open('" + (dir / std::to_string(i)) + "', 'rb').read()))\n";
  }
  std::istringstream python(xstest::Python(dir, script));
  for (const std::string& data : inputs) {
    BinaryFile f;
    f.SetBuffer(data);
    uint32_t want = 0;
    python >> want;
    EXPECT_EQ(uint32_t(f.GetCRC32()), want) << data.size() << " bytes";
  }
}

// A store whose file mutex a test can look at.
class ProbedStore : public xmlstore::QuireXML {
 public:
  // Whether another thread could take the file mutex now (a notice handler that takes the
  // process lock would otherwise deadlock against a save waiting for this mutex).
  bool FileMutexFree() {
    bool free = false;
    std::thread([&] {
      free = file_mutex_.try_lock();
      if (free) file_mutex_.unlock();
    }).join();
    return free;
  }
};

// Every notice a load raises comes once the store's file mutex is free again.
TEST(BinaryFile, NoticesAreRaisedWithTheFileMutexFree) {
  const struct {
    const char* file;  // written before the load
    const char* bytes;
    const char* notice_start;
  } cases[] = {
      {"Domains.xml.tmp", "<queue>\r\n</queue>\r\n", "Recovering from file "},
      {"Domains.xml.tmp", "<queue>\r\n<item>", "Recovering from file "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    TempDir dir;
    xstest::WriteFile(dir / c.file, c.bytes);
    rt::Queue<xstest::Domain> q;
    ProbedStore store;
    store.Init(q, dir / "Domains.xml");
    std::vector<std::string> notices;
    std::vector<bool> free;
    auto old = xmlstore::SetNoticeHandler([&](std::string_view t) {
      notices.emplace_back(t);
      free.push_back(store.FileMutexFree());
    });
    EXPECT_EQ(store.Load(), 0);
    xmlstore::SetNoticeHandler(old);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].starts_with(c.notice_start)) << notices[0];
    EXPECT_TRUE(free[0]);
  }
}

// FORCEFILEFLUSH 0 drops the fsyncs of the file and of its folder; the rename stays.
TEST(BinaryFile, ForceFileFlushZeroSavesWithoutSync) {
  for (const int32_t flush : {1, 0}) {
    SCOPED_TRACE(flush);
    TempDir dir;
    std::vector<rt::DurableStep> steps;
    rt::ScopedDurableHook hook([&](rt::DurableStep step, const std::string&) {
      steps.push_back(step);
      return 0;
    });
    BinaryFile f;
    f.FORCEFILEFLUSH = flush;
    f.SetFileName(dir / "Stats.xml");
    f.SetData("new");
    ASSERT_EQ(f.Save(), 0);
    EXPECT_EQ(xstest::ReadFile(dir / "Stats.xml"), "new");
    EXPECT_FALSE(TempFilesIn(dir.path()));
    auto count = [&](rt::DurableStep step) { return std::count(steps.begin(), steps.end(), step); };
    EXPECT_EQ(count(rt::DurableStep::Sync), flush);
    EXPECT_EQ(count(rt::DurableStep::SyncFolder), flush);
    EXPECT_EQ(count(rt::DurableStep::Rename), 1);
  }
}

}  // namespace
