// Every store against files that do not parse whole: none of them changes what the store holds
// (so no address widens and no list shrinks), none changes a file on disk; a settings file is
// never saved over, a log or status file is kept aside byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/globals.h"
#include "core/stores.h"
#include "store_fixture.h"

namespace {

using core_test::Fixture;
using core_test::ReadFile;
using core_test::StoreTest;
using core_test::WriteFile;

// The damaged forms of a good file: named, with their bytes.
std::vector<std::pair<std::string, std::string>> Damaged(const std::string& good,
                                                         const std::string& doc_tag,
                                                         const std::string& rec_tag) {
  std::vector<std::pair<std::string, std::string>> out;
  // The first field element of the first record: "<name>value</name>".
  const size_t rec = good.find("<" + rec_tag + ">");
  const size_t open = good.find('<', rec + rec_tag.size() + 2);
  const size_t name_end = good.find('>', open);
  const std::string name = good.substr(open + 1, name_end - open - 1);
  const size_t close = good.find("</" + name + ">", name_end);
  auto edit = [&](size_t at, size_t n, const std::string& with) {
    std::string s = good;
    return s.replace(at, n, with);
  };
  out.emplace_back("unclosed tag", edit(close + name.size() + 2, 1, ""));
  out.emplace_back("misspelt closing tag", edit(close + 2, name.size(), name + "x"));
  out.emplace_back("unclosed element", edit(close, name.size() + 3, ""));
  out.emplace_back("bad entity", edit(close, 0, "&bogus;"));
  out.emplace_back("second document tag", good + "<" + doc_tag + "></" + doc_tag + ">\r\n");
  const std::string long_name(80, 'n');
  out.emplace_back("element name over the limit",
                   edit(open, 0, "<" + long_name + ">v</" + long_name + ">"));
  const size_t whole = good.rfind("</" + doc_tag + ">") + doc_tag.size() + 3;
  // Every byte of a small file; a larger one (the options) in steps, to keep the test short.
  const size_t step = whole / 150 + 1;
  for (size_t n = 0; n < whole; n += step)
    out.emplace_back("cut at byte " + std::to_string(n), good.substr(0, n));
  return out;
}

// What a store holds, as it would save it.
std::string Held(core::AppStore& s) {
  s.SAVETOSTRING = 1;
  EXPECT_EQ(s.Save(), 0);
  s.SAVETOSTRING = 0;
  return s.XMLDATA;
}

TEST_F(StoreTest, NoDamagedFileChangesAStoreOrAFile) {
  for (const core_test::StoreFile& c : core_test::StoreFiles()) {
    SCOPED_TRACE(c.file);
    const std::string path = Path(c.file);
    std::string good = Fixture(c.fixture);
    const std::string any_ip = "<smtpserverip></smtpserverip>";
    if (const size_t at = good.find(any_ip); at != std::string::npos)
      good.replace(at, any_ip.size(), "<smtpserverip>127.0.0.1</smtpserverip>");
    WriteFile(path, good);
    ASSERT_EQ(c.store->Load(), 0) << c.store->ERRORSTR;
    const std::string held = Held(*c.store);
    for (const auto& [what, bytes] :
         Damaged(good, c.store->_CFILEBOUNDARY, c.store->_CRECORDBOUNDARY)) {
      SCOPED_TRACE(what);
      WriteFile(path, bytes);
      ::unlink((path + ".bad").c_str());
      ASSERT_EQ(c.store->Load(), xmlstore::kErrNotWellFormed);
      ASSERT_NE(c.store->ERRORSTR.find("The file " + path + " cannot be read whole: line "),
                std::string::npos)
          << c.store->ERRORSTR;
      ASSERT_EQ(Held(*c.store), held);
      ASSERT_EQ(ReadFile(path), bytes);
      if (c.store->SETTINGS) {
        ASSERT_EQ(c.store->Save(), xmlstore::kErrLoadFailedBefore);
        ASSERT_EQ(ReadFile(path), bytes);
      } else {
        // A log or status record starts anew; the damaged file is kept aside.
        ASSERT_EQ(ReadFile(path + ".bad"), bytes);
        ASSERT_EQ(c.store->Save(), 0);
        ASSERT_EQ(ReadFile(path), held);
      }
    }
  }
  // The listening address of the options never fell back to every address.
  EXPECT_EQ(core::GlobalOptions.SMTPSERVERIP.Str(), "127.0.0.1");
}

// At start the settings files are checked before anything is loaded: the first that cannot be
// read whole is named; a missing one is no fault.
TEST_F(StoreTest, SettingsFilesAreCheckedWhole) {
  std::string why;
  EXPECT_TRUE(core::CheckSettingsFiles(why)) << why;
  WriteFile(Path("Domains.xml"), Fixture("Domains.xml"));
  WriteFile(Path("MailBoxes.xml"),
            "<queue>\r\n<item>\r\n  <mailboxname>bob</mailboxnme>\r\n</item>\r\n</queue>\r\n");
  WriteFile(Path("Logs/LogSMTPServer.xml"), "<queue>");  // a log is no setting
  EXPECT_FALSE(core::CheckSettingsFiles(why));
  EXPECT_EQ(why, "The file " + Path("MailBoxes.xml") +
                     " cannot be read whole: line 3: expected </mailboxname>, found </mailboxnme>");
  EXPECT_EQ(core::qMailBoxes.Records(), 0u);
}

}  // namespace
