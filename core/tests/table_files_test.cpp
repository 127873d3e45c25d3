#include "core/table_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/brand.h"
#include "rt/thread.h"
#include "store_fixture.h"

namespace {

class TableFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = core_test::MakeTempDir("core-tables");
    ASSERT_FALSE(dir_.empty());
    old_ = core::GlobalBrand().INFO.DATAPATH;
    core::GlobalBrand().INFO.DATAPATH = dir_;
    core::SetTableFileNames();
    rt::Attach("test");  // the first thread: others started later are not
  }
  void TearDown() override {
    core::CloseThreadFileManagers();
    core::SetRunApplicationCalled(false);
    core::SetRunningAsService(false);
    rt::SetThreadHooks(nullptr, nullptr);
    core::GlobalBrand().INFO.DATAPATH = old_;
    rt::Detach();
    core_test::RemoveTree(dir_);
  }
  std::string dir_, old_;
};

void AddEmail(core::EmailsTable& t, const char* box, uint8_t send, int32_t priority, int64_t size,
              const std::string& file) {
  t.rec = {};
  t.rec.MAILBOXNAME = box;
  t.rec.SENDFLAG = send;
  t.rec.PRIORITY = priority;
  t.rec.SIZE = size;
  t.rec.FILENAME = file;
  ASSERT_EQ(t.Add(), 0) << t.ErrorText();
}

// The files are made when missing, and the four keys order and find as declared.
TEST_F(TableFiles, CreatedWithTheirKeys) {
  // The names were made once: moving the data folder afterwards does not move the tables.
  core::GlobalBrand().INFO.DATAPATH = dir_ + "/elsewhere";
  EXPECT_EQ(core::EmailsFullName(), dir_ + "/Emails.tps");
  EXPECT_EQ(core::ToDelFullName(), dir_ + "/ToDel.tps");

  core::OpenThreadFileManagers();
  core::EmailsTable* emails = core::ThreadEmails();
  ASSERT_NE(emails, nullptr);
  ASSERT_NE(core::ThreadToDel(), nullptr);
  EXPECT_EQ(::access((dir_ + "/Emails.tps").c_str(), F_OK), 0);
  EXPECT_EQ(::access((dir_ + "/ToDel.tps").c_str(), F_OK), 0);
  EXPECT_EQ(emails->KeyCount(), 4);
  EXPECT_EQ(emails->KeyNumber("EMA:MailBoxName_SendFlag_Priority_Size_Key"), 1);

  AddEmail(*emails, "john", 0, 2, 300, "/d/MailBoxes/john/File0000001.eml");
  AddEmail(*emails, "JOHN", 1, 2, 500, "/d/MailBoxes/john/File0000002.eml");
  AddEmail(*emails, "john", 1, 0, 900, "/d/MailBoxes/john/File0000003.eml");
  AddEmail(*emails, "amy", 0, 2, 100, "/d/MailBoxes/amy/File0000001.eml");

  // Key 1: mailbox (any case), send flag descending, priority, size.
  std::vector<int64_t> sizes;
  ASSERT_EQ(emails->Set(1), 0);
  while (emails->Next() == 0) sizes.push_back(emails->rec.SIZE);
  EXPECT_EQ(sizes, (std::vector<int64_t>{100, 900, 500, 300}));

  // Key 3 finds a mailbox without regard to case; key 2 finds a file name exactly.
  emails->ClearBuffer();
  emails->rec.MAILBOXNAME = "John";
  ASSERT_EQ(emails->Get(3), 0);
  EXPECT_EQ(emails->rec.SIZE, 300);
  emails->ClearBuffer();
  emails->rec.FILENAME = "/d/MailBoxes/john/file0000002.eml";
  EXPECT_EQ(emails->Get(2), rt::TABLE_RecordNotFound);
  emails->rec.FILENAME = "/d/MailBoxes/john/File0000002.eml";
  ASSERT_EQ(emails->Get(2), 0);
  EXPECT_EQ(emails->rec.SIZE, 500);
}

// A deletion still owed survives a reopen; a second thread's tables on the same files are its
// own and see the same rows.
TEST_F(TableFiles, ToDelKeepsItsRowsAndThreadsHaveTheirOwn) {
  core::OpenThreadFileManagers();
  core::ToDelTable* todel = core::ThreadToDel();
  ASSERT_NE(todel, nullptr);
  todel->rec.FILENAME = dir_ + "/OutBox/File0000007.eml";
  ASSERT_EQ(todel->Add(), 0);
  core::CloseThreadFileManagers();
  EXPECT_EQ(core::ThreadToDel(), nullptr);

  core::OpenThreadFileManagers();
  ASSERT_NE(core::ThreadToDel(), nullptr);
  EXPECT_EQ(core::ThreadToDel()->Records(), 1);

  core::SetRunApplicationCalled(true);
  rt::SetThreadHooks(core::ThreadStartFiles, core::ThreadEndFiles);
  int64_t seen = -1;
  core::ToDelTable* other_table = nullptr;
  const rt::ThreadNo t = rt::Start([&] {
    other_table = core::ThreadToDel();
    if (other_table) seen = other_table->Records();
  });
  ASSERT_NE(t, 0);
  ASSERT_TRUE(rt::Join(t, 10000));
  EXPECT_EQ(seen, 1);
  EXPECT_NE(other_table, core::ThreadToDel());
}

// Threads started before the program body has begun get no tables.
TEST_F(TableFiles, NoTablesBeforeTheProgramBody) {
  rt::SetThreadHooks(core::ThreadStartFiles, core::ThreadEndFiles);
  bool had = true;
  const rt::ThreadNo t = rt::Start([&] { had = core::ThreadEmails() != nullptr; });
  ASSERT_TRUE(rt::Join(t, 10000));
  EXPECT_FALSE(had);
}

// Emails is made anew from the folders at every start: a file of another layout is replaced.
TEST_F(TableFiles, EmailsOfAnotherLayoutIsMadeAnew) {
  {
    rt::TableOf<core::ToDelRecord> wrong(core::ToDelKeys(), "Emails");
    wrong.SetName(dir_ + "/Emails.tps");
    ASSERT_EQ(wrong.Open(), 0);
    wrong.rec.FILENAME = "x";
    ASSERT_EQ(wrong.Add(), 0);
  }
  core::OpenThreadFileManagers();
  ASSERT_NE(core::ThreadEmails(), nullptr);
  EXPECT_EQ(core::ThreadEmails()->Records(), 0);
}

}  // namespace
