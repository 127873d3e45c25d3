// The binary file layer: every failure of the file system leaves the target as it was and no
// temporary file behind; real files get the mode, the recovery and the chunked writing right.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "helpers.h"
#include "xmlstore/binary_file.h"
#include "xmlstore/notice.h"
#include "xmlstore/quire_xml.h"

namespace {

using xmlstore::BinaryFile;
using xmlstore::Ops;
using xstest::TempDir;

bool IsTemp(const char* p) {
  return std::string_view(p).ends_with(".tmp");
}

TEST(BinaryFile, FailureOfEachStepLeavesTheTargetAndNoTemporaryFile) {
  struct Case {
    const char* what;
    std::function<void(xmlstore::FileOps&)> inject;
    int code;
    std::string text;  // "%" stands for the file name, "#" for the temporary file's
  };
  const std::vector<Case> cases = {
      {"create refused",
       [](xmlstore::FileOps& o) {
         o.open = [](const char* p, int f, mode_t m) {
           if (IsTemp(p)) return errno = EACCES, -1;
           return ::open(p, f, m);
         };
       },
       -1, "Error saving to disk (WinAPI Error = 5) - could not create file. Filename = %"},
      {"disk full",
       [](xmlstore::FileOps& o) {
         o.write = [](int, const void*, size_t) -> ssize_t { return errno = ENOSPC, -1; };
       },
       -6, "Error - Could not write Data (WinAPI Error = 112). Filename = %"},
      {"write makes no progress",
       [](xmlstore::FileOps& o) {
         o.write = [](int, const void*, size_t) -> ssize_t { return 0; };
       },
       -5, "Error - Could not write ALL Data (only some) (wrote 0 of 11) Filename = %"},
      {"flush fails",
       [](xmlstore::FileOps& o) { o.fdatasync = [](int) { return errno = EIO, -1; }; }, -109,
       "Error - Could not flush data to file. (WinAPI Error = 1117). Filename = %"},
      {"close fails",
       [](xmlstore::FileOps& o) {
         o.close = [](int fd) {
           ::close(fd);
           return errno = EIO, -1;
         };
       },
       -110, "Error - Could not close file. (WinAPI Error = 1117). Filename = %"},
      {"rename fails",
       [](xmlstore::FileOps& o) {
         o.rename = [](const char*, const char*) { return errno = EXDEV, -1; };
       },
       -111, "Error. Could not rename file (# to %)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string name = dir / "Options.xml";
    xstest::WriteFile(name, "old content");
    xstest::OpsGuard guard;
    c.inject(Ops());
    BinaryFile f;
    f.SetFileName(name);
    f.SetData("new content");
    f.DIRTYBIT = 1;
    EXPECT_EQ(f.Save(), c.code);
    std::string want = c.text;
    want.replace(want.find('%'), 1, name);
    if (want.find('#') != std::string::npos) want.replace(want.find('#'), 1, name + ".tmp");
    EXPECT_EQ(f.ERRORSTR, want);
    EXPECT_EQ(f.DIRTYBIT, 1);
    xmlstore::ResetOps();
    EXPECT_EQ(xstest::ReadFile(name), "old content");
    EXPECT_FALSE(xstest::Exists(name + ".tmp"));
    // The same failures reach a store's Save unchanged.
    c.inject(Ops());
    rt::Queue<xstest::Domain> q;
    xmlstore::QuireXML store;
    store.Init(q, name);
    EXPECT_EQ(store.Save(), c.code);
    xmlstore::ResetOps();
    EXPECT_EQ(xstest::ReadFile(name), "old content");
    EXPECT_FALSE(xstest::Exists(name + ".tmp"));
  }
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
  EXPECT_FALSE(xstest::Exists(dir / "MailBoxes.xml.tmp"));

  // The mode the administrator gave the file is kept.
  ASSERT_EQ(::chmod((dir / "MailBoxes.xml").c_str(), 0640), 0);
  f.SetData("again");
  ASSERT_EQ(f.Save(), 0);
  ASSERT_EQ(::stat((dir / "MailBoxes.xml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(xstest::ReadFile(dir / "MailBoxes.xml"), "again");

  // A temporary name taken by a symbolic link is replaced, never followed.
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
  EXPECT_FALSE(xstest::Exists(name + ".tmp"));

  // Abandoned between Flush and Close: nothing is published, the temporary file goes.
  {
    BinaryFile g;
    g.SetFileName(dir / "File0000002.eml");
    g.SetBuffer(envelope);
    ASSERT_EQ(g.Flush(), 0);
  }
  EXPECT_FALSE(xstest::Exists(dir / "File0000002.eml"));
  EXPECT_FALSE(xstest::Exists(dir / "File0000002.eml.tmp"));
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
  std::string mb(1 << 20, '\0');
  for (size_t i = 0; i < mb.size(); ++i) mb[i] = char((i * 2654435761u) >> 24);
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"", "bytes()"},
      {"a", "bytes([97])"},
      {mb, "bytes(((i * 2654435761) >> 24) & 255 for i in range(1 << 20))"}};
  for (const auto& [data, python] : inputs) {
    BinaryFile f;
    f.SetBuffer(data);
    int status = -1;
    const std::string out =
        xstest::Run("python3 -c 'import zlib; print(zlib.crc32(" + python + "))'", &status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(uint32_t(f.GetCRC32()), std::stoul(out));
  }
}

}  // namespace
