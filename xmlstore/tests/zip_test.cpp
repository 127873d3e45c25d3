// The zip container, checked against Python's zipfile as the independent peer, and the store
// working on when minizip cannot be loaded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>

#include "helpers.h"
#include "rt/dll.h"
#include "rt/lock.h"
#include "rt/safe_path.h"
#include "rt/tests/tool_skip.h"
#include "xmlstore/binary_file.h"
#include "xmlstore/link_dll.h"
#include "xmlstore/notice.h"
#include "xmlstore/quire_xml.h"
#include "xmlstore/zip_api.h"

namespace {

using xmlstore::BinaryFile;
using xstest::TempDir;

TEST(Zip, StoreRoundTripReadByPythonWithAndWithoutPassword) {
  for (const std::string password : {"", "s3cret"}) {
    SCOPED_TRACE("password '" + password + "'");
    TempDir dir;
    rt::Queue<xstest::Domain> q;
    for (const char* d : {"alpha", "a&b", "\xe9t\xe9"}) {
      q.rec.DOMAIN = d;
      q.Add();
    }
    xmlstore::QuireXML store;
    store.Init(q, dir / "Domains.xml");
    store.SAVETOSTRING = 1;
    ASSERT_EQ(store.Save(), 0);
    const std::string doc = store.XMLDATA;
    store.SAVETOSTRING = 0;
    store.ZIPUSEZIP = 1;
    store.ZIPPASSWORD = password;
    ASSERT_EQ(store.Save(), 0) << store.ERRORSTR;
    EXPECT_FALSE(store._ZIPVERSION.empty());

    const std::string out = xstest::Python(dir, R"(
import zipfile
z = zipfile.ZipFile(')" + (dir / "Domains.xml") +
                                                    R"(')
i = z.infolist()[0]
print(z.namelist(), i.date_time, i.compress_type, i.flag_bits & 1)
pwd = ')" + password + R"('.encode() or None
open(')" + (dir / "out.xml") + R"(', 'wb').write(z.read('boo.xml', pwd=pwd))
if pwd:
    try:
        z.read('boo.xml')
        print('read without password')
    except RuntimeError:
        print('password needed')
)");
    const std::string want = password.empty()
                                 ? "['boo.xml'] (2004, 1, 1, 0, 0, 0) 8 0\n"
                                 : "['boo.xml'] (2004, 1, 1, 0, 0, 0) 8 1\npassword needed\n";
    EXPECT_EQ(out, want);
    EXPECT_EQ(xstest::ReadFile(dir / "out.xml"), doc);

    rt::Queue<xstest::Domain> back;
    xmlstore::QuireXML in;
    in.Init(back, dir / "Domains.xml");
    in.ZIPUSEZIP = 1;
    in.ZIPPASSWORD = password;
    ASSERT_EQ(in.Load(), 0) << in.ERRORSTR;
    ASSERT_EQ(back.Records(), 3u);
    EXPECT_EQ(back.At(2).DOMAIN.View(), "a&b");
    EXPECT_EQ(back.At(3).DOMAIN.View(), "\xe9t\xe9");
    if (!password.empty()) {
      in.ZIPPASSWORD = "wrong";
      EXPECT_EQ(in.Load(), -121);
      EXPECT_EQ(in.ERRORSTR,
                "Error opening file - could not load data. Filename = " + (dir / "Domains.xml"));
    }
  }
}

TEST(Zip, ArchivesMadeByPythonAndBrokenOnes) {
  TempDir dir;
  xstest::Python(dir, R"(
import zipfile
with zipfile.ZipFile(')" + (dir / "two.zip") +
                          R"(', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('first.xml', 'one' * 1000)
    z.writestr('second.xml', 'two')
# An archive of no entries after other bytes (minizip cannot open one that starts the file).
open(')" + (dir / "none.zip") +
                          R"(', 'wb').write(b'#!/bin/sh\n')
zipfile.ZipFile(')" + (dir / "none.zip") +
                          R"(', 'a').close()
with zipfile.ZipFile(')" + (dir / "zero.zip") +
                          R"(', 'w') as z:
    z.writestr('x.xml', '')
data = open(')" + (dir / "two.zip") +
                          R"(', 'rb').read()
open(')" + (dir / "cut.zip") +
                          R"(', 'wb').write(data[:len(data) // 2])
# One small entry whose central record states a size just over 1 GiB (packed or unpacked).
import struct
with zipfile.ZipFile(')" + (dir / "small.zip") +
                          R"(', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('x.xml', 'x' * 100)
small = bytearray(open(')" +
                          (dir / "small.zip") +
                          R"(', 'rb').read())
at = small.find(b'PK')
for name, offset in (('huge.zip', 24), ('hugepacked.zip', 20)):
    b = bytearray(small)
    struct.pack_into('<I', b, at + offset, (1 << 30) + 1)
    open(')" + dir.path() +
                          R"(/' + name, 'wb').write(b)
)");
  BinaryFile f;
  f.ZIPUSEZIP = 1;
  f.SetFileName(dir / "two.zip");
  ASSERT_EQ(f.Load(), 0) << f.ERRORSTR;
  std::string three_thousand;
  for (int i = 0; i < 1000; ++i) three_thousand += "one";
  EXPECT_EQ(f.Data(), three_thousand);

  struct Case {
    const char* file;
    int code;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"none.zip", -123, "Error opening file - Zip file is empty. Filename = "},
      {"zero.zip", -125, "Error - zip file we are about to unzip is 0 bytes long. Filename = "},
      {"cut.zip", -121, "Error opening file - could not load data. Filename = "},
      {"huge.zip", -126, "Could not allocate memory. Filename = "},
      {"hugepacked.zip", -126, "Could not allocate memory. Filename = "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    f.SetFileName(dir / c.file);
    EXPECT_EQ(f.Load(), c.code);
    EXPECT_EQ(f.ERRORSTR.substr(0, c.text.size()), c.text);
  }
  EXPECT_EQ(f.ERRORSTR.find("fileinzip"), std::string::npos);
  f.SetFileName(dir / "zero.zip");
  f.Load();
  EXPECT_EQ(f.ERRORSTR, "Error - zip file we are about to unzip is 0 bytes long. Filename = " +
                            (dir / "zero.zip") + " fileinzip = x.xml");
}

TEST(Zip, ArchiveEncryptedByTheZipCommand) {
  MS_SKIP_WITHOUT_TOOL(std::system("command -v zip >/dev/null 2>&1") == 0, "zip");
  TempDir dir;
  xstest::WriteFile(dir / "doc.xml", "<queue></queue>");
  int status = -1;
  xstest::Run("cd " + dir.path() + " && zip -q -P s3cret enc.zip doc.xml", &status);
  ASSERT_EQ(status, 0);
  BinaryFile f;
  f.ZIPUSEZIP = 1;
  f.SetFileName(dir / "enc.zip");
  f.ZIPPASSWORD = "s3cret";
  ASSERT_EQ(f.Load(), 0) << f.ERRORSTR;
  EXPECT_EQ(f.Data(), "<queue></queue>");
  f.ZIPPASSWORD = "wrong";
  EXPECT_EQ(f.Load(), -121);
  f.ZIPPASSWORD.clear();
  EXPECT_EQ(f.Load(), -121);
}

TEST(Zip, LevelsOutsideZeroToNineAreTakenAsOne) {
  TempDir dir;
  std::string data;
  for (int i = 0; i < 5000; ++i) data += "line " + std::to_string(i % 97) + "\r\n";
  auto save = [&](int level) {
    BinaryFile f;
    f.ZIPUSEZIP = 1;
    f._ZIPCOMPRESSION = level;
    f.SetFileName(dir / ("l" + std::to_string(level) + ".zip"));
    f.SetBuffer(data);
    EXPECT_EQ(f.Save(), 0) << f.ERRORSTR;
    return xstest::ReadFile(dir / ("l" + std::to_string(level) + ".zip"));
  };
  const std::string one = save(1);
  EXPECT_EQ(save(-1), one);
  EXPECT_EQ(save(10), one);
  EXPECT_NE(save(0), one);  // level 0 stores the data uncompressed
}

TEST(Zip, FlushThenSaveGoesIntoOneEntry) {
  TempDir dir;
  BinaryFile f;
  f.ZIPUSEZIP = 1;
  f.SetFileName(dir / "m.zip");
  f.SetBuffer("head;");
  ASSERT_EQ(f.Flush(), 0);
  EXPECT_FALSE(xstest::Exists(dir / "m.zip"));
  f.SetBuffer("tail");
  ASSERT_EQ(f.Save(), 0);
  BinaryFile g;
  g.ZIPUSEZIP = 1;
  g.SetFileName(dir / "m.zip");
  ASSERT_EQ(g.Load(), 0);
  EXPECT_EQ(g.Data(), "head;tail");
}

// Load, Save and Flush reach the zip operations when the option is set, so that a class that
// overrides them handles every archive the file is kept in; without the option none is reached.
TEST(Zip, LoadAndSaveGoThroughTheZipOperationsOnlyWithTheOption) {
  struct Counting : BinaryFile {
    int _ZipInit() override {
      ++init;
      return BinaryFile::_ZipInit();
    }
    int _ZipSave() override {
      ++save;
      return BinaryFile::_ZipSave();
    }
    int _ZipLoad() override {
      ++load;
      return BinaryFile::_ZipLoad();
    }
    int init = 0, save = 0, load = 0;
  };
  TempDir dir;
  for (const int zip : {0, 1}) {
    SCOPED_TRACE(zip ? "zip" : "plain");
    Counting f;
    f.ZIPUSEZIP = zip;
    f.SetFileName(dir / (zip ? "z.zip" : "p.txt"));
    f.SetBuffer("head;");
    ASSERT_EQ(f.Flush(), 0) << f.ERRORSTR;
    f.SetBuffer("tail");
    ASSERT_EQ(f.Save(), 0) << f.ERRORSTR;
    ASSERT_EQ(f.Load(), 0) << f.ERRORSTR;
    EXPECT_EQ(f.Data(), "head;tail");
    EXPECT_EQ(f.save, zip * 2);
    EXPECT_EQ(f.load, zip);
    EXPECT_EQ(f.init, zip * 3);  // each save and load links the functions (once per process)
  }
  // The XML store links them before it reads or writes its archive.
  struct CountingStore : xmlstore::QuireXML {
    int _ZipInit() override {
      ++init;
      return xmlstore::QuireXML::_ZipInit();
    }
    int init = 0;
  };
  rt::Queue<xstest::Domain> q;
  q.rec.DOMAIN = "alpha";
  q.Add();
  CountingStore store;
  store.Init(q, dir / "Domains.xml");
  store.ZIPUSEZIP = 1;
  ASSERT_EQ(store.Save(), 0) << store.ERRORSTR;
  ASSERT_EQ(store.Load(), 0) << store.ERRORSTR;
  EXPECT_EQ(q.Records(), 1u);
  EXPECT_EQ(store.init, 2);
}

TEST(Zip, WithoutMinizipTheContainerFailsOnceAndPlainStoresWork) {
  TempDir dir;
  int notices = 0;
  auto old = xmlstore::SetNoticeHandler([&](std::string_view t) {
    if (t == "Could not load zlib_BinaryFile.dll - Zip functionality will be ignored") ++notices;
  });
  xmlstore::ResetZipForTest("libno-such-minizip.so.1");
  BinaryFile f;
  f.ZIPUSEZIP = 1;
  f.SetFileName(dir / "z.zip");
  f.SetBuffer("data");
  EXPECT_EQ(f.Save(), -106);
  EXPECT_EQ(f.ERRORSTR, "Error. Could not load zip libraries");
  EXPECT_EQ(f.Load(), -106);
  EXPECT_EQ(f._ZIPDLLLOADED, 0);
  EXPECT_FALSE(xstest::Exists(dir / "z.zip"));
  EXPECT_EQ(notices, 1);  // the failed load is remembered: one notice, no second attempt

  rt::Queue<xstest::Domain> q;
  q.Add();
  xmlstore::QuireXML store;
  store.Init(q, dir / "plain.xml");
  EXPECT_EQ(store.Save(), 0);
  EXPECT_EQ(store.Load(), 0);
  EXPECT_EQ(q.Records(), 1u);
  f.ZIPUSEZIP = 0;
  EXPECT_NE(f.GetCRC32(), 0);  // the CRC needs no minizip

  xmlstore::ResetZipForTest(xmlstore::kZipLibrary);
  xmlstore::SetNoticeHandler(old);
  f.ZIPUSEZIP = 1;
  EXPECT_EQ(f.Save(), 0);
}

TEST(Zip, LinkDLLLoadsOnceAndRemembersFailures) {
  std::vector<std::string> notices;
  auto old = xmlstore::SetNoticeHandler([&](std::string_view t) { notices.emplace_back(t); });
  xmlstore::LinkDLL l;
  l.SEARCH = rt::LibrarySearch::System;
  void* p = nullptr;
  EXPECT_EQ(l.LoadFunction("zipClose", xmlstore::kZipLibrary, &p), 0);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(l.LoadFunction("noSuchFunction", xmlstore::kZipLibrary, &p), -1);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(l.LoadFunction("zipClose", "libno-such-library.so.9", &p), -1);
  const uint64_t attempts = rt::LibraryLoadAttempts();
  EXPECT_EQ(l.LoadFunction("unzClose", "libno-such-library.so.9", &p), -1);
  EXPECT_EQ(rt::LibraryLoadAttempts(), attempts);  // a missing library is not tried again
  EXPECT_EQ(notices,
            (std::vector<std::string>{"Can't load function noSuchFunction in DLL libminizip.so.1",
                                      "Can't load DLL libno-such-library.so.9"}));
  // A plug-in is looked for in the program's folder only.
  xmlstore::LinkDLL plugin;
  plugin.DONTDISPLAYMESSAGES = 1;
  EXPECT_EQ(plugin.LoadFunction("zipClose", "libminizip.so.1", &p), -1);
  xmlstore::SetNoticeHandler(old);
}

// A zipped store file that is a link, a second name of a file lying anywhere, or a FIFO: the
// archive is refused by the link layer with its notice (the library never opens a name itself),
// nothing is loaded, the file outside keeps its bytes and a save replaces the name. A reader
// waiting on the FIFO is let go by a guard thread, so a wait fails the test instead of hanging it.
TEST(Zip, AZippedStoreFileThatIsALinkASecondNameOrAFifoIsRefused) {
  enum class Kind { Link, SecondName, Fifo };
  for (const Kind kind : {Kind::Link, Kind::SecondName, Kind::Fifo}) {
    SCOPED_TRACE(kind == Kind::Link ? "link" : kind == Kind::SecondName ? "second name" : "FIFO");
    TempDir dir;
    const std::string data = dir / "Data", outside = dir / "outside.xml";
    const std::string path = data + "/Domains.xml";
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    {
      rt::Queue<xstest::Domain> theirs;
      theirs.rec.DOMAIN = "theirs";
      theirs.Add();
      xmlstore::QuireXML s;
      s.Init(theirs, outside);
      s.ZIPUSEZIP = 1;
      ASSERT_EQ(s.Save(), 0) << s.ERRORSTR;
    }
    const std::string before = xstest::ReadFile(outside);
    const int made = kind == Kind::Link         ? ::symlink(outside.c_str(), path.c_str())
                     : kind == Kind::SecondName ? ::link(outside.c_str(), path.c_str())
                                                : ::mkfifo(path.c_str(), 0600);
    ASSERT_EQ(made, 0);
    std::vector<std::string> notices;
    rt::SetWriteRoot(data);
    rt::SetLinkRefusedReport([&](const std::string& t) { notices.push_back(t); });
    rt::Queue<xstest::Domain> q;
    xmlstore::QuireXML store;
    store.Init(q, path);
    store.ZIPUSEZIP = 1;
    std::atomic<bool> done{false};
    std::thread guard([&] {
      for (int i = 0; i < 100000 && !done.load(); ++i) {
        const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);  // fails unless a reader is in
        if (w >= 0) ::close(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
    const int loaded = store.Load();
    done = true;
    guard.join();
    EXPECT_NE(loaded, 0);
    EXPECT_EQ(q.Records(), 0u);
    EXPECT_EQ(notices.size(), 1u);
    for (const std::string& n : notices)
      EXPECT_NE(n.find("Refused: " + path), std::string::npos) << n;
    if (kind != Kind::Fifo) {
      q.rec.DOMAIN = "ours";
      q.Add();
      store.Save();  // refused or not, it never writes through the link or the second name
    }
    rt::SetLinkRefusedReport(nullptr);
    rt::SetWriteRoot("");
    EXPECT_EQ(xstest::ReadFile(outside), before);
  }
}

// The library is linked by a thread that holds no lock as by one holding the process lock: its
// own lock is free while the linker takes the process lock (the test build checks the order).
TEST(Zip, TheLibraryIsLinkedWithOrWithoutTheProcessLockHeld) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held);
    xmlstore::ResetZipForTest(xmlstore::kZipLibrary);
    std::optional<rt::LockGuard> lock;
    if (held) lock.emplace();
    EXPECT_NE(xmlstore::ZipLinker(false), nullptr);
    EXPECT_FALSE(xmlstore::ZipVersion().empty());
  }
}

}  // namespace
