// Record operations of the store: the row limit with _AddRecord and FastDelete, KeepRange,
// RemoveDuplicates, copies to and from working copies, field access by name, field counts.
#include <deque>

#include "helpers.h"
#include "xmlstore/quire_xml.h"

namespace {

using xmlstore::QuireXML;
using xstest::Domain;
using xstest::LogRow;
using xstest::TempDir;

// A layout of n LONG fields named "F1".."Fn" (the first one `first_name` when given) from the
// start of the record.
rt::RecordLayout LongFields(const char* record, size_t size, int n, std::string first_name = {}) {
  static std::deque<std::string> names;  // the layouts keep pointers to these
  std::vector<rt::FieldDesc> fields;
  for (int i = 0; i < n; ++i) {
    names.push_back(i == 0 && !first_name.empty() ? first_name : "F" + std::to_string(i + 1));
    fields.push_back({names.back().c_str(), rt::FieldType::Long, 4, uint32_t(4 * i)});
  }
  return rt::RecordLayout(record, size, fields);
}

std::vector<int> Times(rt::Queue<LogRow>& q) {
  std::vector<int> out;
  for (const LogRow& r : q.Rows()) out.push_back(r.TIME);
  return out;
}

TEST(Records, AddRecordAtTheRowLimit) {
  struct Case {
    const char* what;
    int inverse, truncate;
    bool spare;
    std::vector<int> want;
  };
  // Limit 5; rows 1..7 added one by one.
  const std::vector<Case> cases = {
      {"newest first, oldest cut from the end", 1, 2, false, {7, 6, 5, 4, 3}},
      {"the same through the spare queue", 1, 2, true, {7, 6, 5, 4, 3}},
      {"oldest first, cut from the front", 0, 2, false, {3, 4, 5, 6, 7}},
      {"the same through the spare queue", 0, 2, true, {3, 4, 5, 6, 7}},
      {"a batch as large as the limit empties the queue", 1, 5, false, {7, 6}},
      {"no batch: the queue grows", 1, 0, false, {7, 6, 5, 4, 3, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    rt::Queue<LogRow> q, spare;
    QuireXML log;
    if (c.spare)
      log.Init(q, "log.xml", spare);
    else
      log.Init(q, "log.xml");
    log.MAXNUMBEROFRECORDS = 5;
    log.TRUNCATEATATIME = c.truncate;
    log.INVERSEORDER = c.inverse;
    for (int t = 1; t <= 7; ++t) ASSERT_EQ(log._AddRecord({1, t, "x"}), 0);
    EXPECT_EQ(Times(q), c.want);
  }
}

TEST(Records, ErrorCodesOfTheRecordOperations) {
  rt::Queue<Domain> q, spare;
  Domain g;
  QuireXML list, group, bare;
  list.Init(q, "d.xml");
  group.Init(rt::GroupRef::Of(g), "g.xml");
  list.MAXNUMBEROFRECORDS = 1;
  q.Add();
  EXPECT_EQ(list.FastDelete(), xmlstore::kErrNoTruncate);
  EXPECT_EQ(list.KeepRange(1, 1), xmlstore::kErrNoSpareQueue);
  list.TEMPQ = &spare;
  EXPECT_EQ(list.KeepRange(1, 2), xmlstore::kErrRangeBeyond);
  EXPECT_EQ(group._AddRecord({"a"}), xmlstore::kErrGroupMode);
  EXPECT_EQ(group.ERROR, xmlstore::kErrGroupMode);
  EXPECT_EQ(group.FastDelete(), xmlstore::kErrGroupMode);
  EXPECT_EQ(group.Records(), 1);
  EXPECT_EQ(bare.Save(), xmlstore::kErrNotInit);
  EXPECT_EQ(bare.ERRORSTR.substr(0, 40), "self.Q is NULL. Init must be called. (Yo");
  EXPECT_EQ(list.CopyGroup(&g, sizeof g, 0), xmlstore::kErrNotInit);
  EXPECT_EQ(list.ERRORSTR.substr(0, 15), "self.G is NULL.");
}

TEST(Records, KeepRangeKeepsTheRowsAsked) {
  struct Case {
    int first, last;
    std::vector<int> want;
  };
  const std::vector<Case> cases = {
      {2, 3, {2, 3}}, {0, 0, {1, 2, 3, 4}}, {3, 0, {3, 4}}, {0, 1, {1}}, {4, 3, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    rt::Queue<LogRow> q, spare;
    QuireXML log;
    log.Init(q, "l.xml", spare);
    for (int t = 1; t <= 4; ++t) log._AddRecord({0, t});
    EXPECT_EQ(log.KeepRange(c.first, c.last), 0);
    EXPECT_EQ(Times(q), c.want);
  }
}

// A dial-up schedule row: sorted by time and the weekdays, duplicates over 8 fields removed.
struct Schedule {
  uint8_t MONDAY = 0, TUESDAY = 0, WEDNESDAY = 0, THURSDAY = 0, FRIDAY = 0, SATURDAY = 0,
          SUNDAY = 0;
  int32_t TIME = 0;
  rt::Text<10> NOTE;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l(
        "Schedule", sizeof(Schedule),
        {RT_FIELD(Schedule, MONDAY), RT_FIELD(Schedule, TUESDAY), RT_FIELD(Schedule, WEDNESDAY),
         RT_FIELD(Schedule, THURSDAY), RT_FIELD(Schedule, FRIDAY), RT_FIELD(Schedule, SATURDAY),
         RT_FIELD(Schedule, SUNDAY), RT_FIELD(Schedule, TIME), RT_FIELD(Schedule, NOTE)});
    return l;
  }
};

TEST(Records, RemoveDuplicatesOnASortedSchedule) {
  rt::Queue<Schedule> q;
  QuireXML store;
  store.Init(q, "ScheduleDialUp.xml");
  auto add = [&](int time, uint8_t monday, const char* note) {
    store._AddRecord({monday, 0, 0, 0, 0, 0, 0, time, note});
  };
  add(900, 1, "a");
  add(800, 0, "b");
  add(900, 1, "c");  // same 8 fields as "a": the note is not compared
  add(900, 0, "d");
  add(900, 1, "e");
  q.Sort(rt::MakeKey(Schedule::Layout(), {"TIME", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY",
                                          "FRIDAY", "SATURDAY", "SUNDAY"}));
  store.DIRTYBIT = 0;
  ASSERT_EQ(store.RemoveDuplicates(8), 0);
  std::vector<std::string> notes;
  for (const Schedule& s : q.Rows()) notes.push_back(s.NOTE.Str());
  EXPECT_EQ(notes, (std::vector<std::string>{"b", "d", "e"}));  // the last of equal rows stays
  EXPECT_EQ(store.DIRTYBIT, 1);

  store.DIRTYBIT = 0;
  ASSERT_EQ(store.RemoveDuplicates(8), 0);
  EXPECT_EQ(store.DIRTYBIT, 0);              // nothing removed: not marked
  ASSERT_EQ(store.RemoveDuplicates(99), 0);  // more than the fields: all of them compared
  EXPECT_EQ(q.Records(), 3u);
}

TEST(Records, FieldValuesByNameInAnyCaseOnceLoaded) {
  TempDir dir;
  xstest::Settings s;
  QuireXML store;
  store.DONTLOADLASTFIELDS = 1;  // DNSTimeOut takes no part
  store.Init(rt::GroupRef::Of(s), dir / "Options.xml");
  EXPECT_EQ(store.GetFieldValue("SMTPServerPort"), "");  // names are known after a Load
  EXPECT_EQ(store.Load(), xmlstore::kErrFileNotFound);
  EXPECT_EQ(store.GetFieldValue("SMTPServerPort"), "25");
  EXPECT_EQ(store.GetFieldValue("smtpserverport"), "25");
  EXPECT_EQ(store.SetFieldValue("SmtpServerIp  ", "10.1.2.3"), 0);
  EXPECT_EQ(s.SMTPSERVERIP.View(), "10.1.2.3");
  EXPECT_EQ(store.GetFieldValue("SMTPSERVERIP"), "10.1.2.3");
  EXPECT_EQ(store.GetFieldValue("DNSTimeOut"), "");
  EXPECT_EQ(store.SetFieldValue("DNSTimeOut", "1"), -1);
  EXPECT_EQ(store.SetFieldValue("nosuchfield", "1"), -1);

  // In queue mode the record buffer is read and written.
  rt::Queue<Domain> q;
  QuireXML list;
  list.Init(q, dir / "Domains.xml");
  list.Load();
  q.rec.DOMAIN = "example.org";
  EXPECT_EQ(list.GetFieldValue("Domain"), "example.org");
}

TEST(Records, AddRecordTakesAtMostTwentyValuesAndTheAddFields) {
  struct Wide {
    int32_t F[22];
    static const rt::RecordLayout& Layout() {
      static const rt::RecordLayout l = LongFields("Wide", sizeof(Wide), 22);
      return l;
    }
  };
  rt::Queue<Wide> q;
  QuireXML store;
  store.Init(q, "w.xml");
  store._AddRecord({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22});
  EXPECT_EQ(q.At(1).F[19], 20);
  EXPECT_EQ(q.At(1).F[20], 0);
  QuireXML few;
  few.ADDFIELDS = 2;
  few.Init(q, "w.xml");
  few._AddRecord({1, 2, 3});
  EXPECT_EQ(q.At(2).F[1], 2);
  EXPECT_EQ(q.At(2).F[2], 0);
}

TEST(Records, CopiesToAndFromAWorkingCopyLeaveOutTheRunTimeFields) {
  rt::Queue<xstest::Account> global, edit;
  QuireXML store;
  store.DONTCOPYLASTFIELDS = 2;  // CODE and NOTE are run-time fields here
  store.Init(global, "MailBoxes.xml");
  store._AddRecord({"alice", 3, 4, 1, 5, "code", "note"});
  ASSERT_EQ(store.CopyQueue(edit, 0), 0);
  ASSERT_EQ(edit.Records(), 1u);
  EXPECT_EQ(edit.At(1).NAME.View(), "alice");
  EXPECT_EQ(edit.At(1).TOTAL, 5);
  EXPECT_TRUE(edit.At(1).CODE.Empty());
  edit.At(1).NAME = "bob";
  edit.rec = edit.At(1);
  edit.Add();
  ASSERT_EQ(store.CopyQueue(edit, 1), 0);
  ASSERT_EQ(global.Records(), 2u);
  EXPECT_EQ(global.At(2).NAME.View(), "bob");
  EXPECT_EQ(store.CopyQueue(global, 0), 0);  // a queue onto itself: nothing happens
  EXPECT_EQ(global.Records(), 2u);

  xstest::Settings s, dup;
  s.SMTPServerPort = 587;
  QuireXML options;
  options.Init(rt::GroupRef::Of(s), "Options.xml");
  ASSERT_EQ(options.CopyGroup(&dup, sizeof dup, 0), 0);
  EXPECT_EQ(dup.SMTPServerPort, 587);
  dup.Greeting = "changed";
  ASSERT_EQ(options.CopyGroup(&dup, sizeof dup, 1), 0);
  EXPECT_EQ(s.Greeting.View(), "changed");
}

TEST(Records, AtMost252FieldsTakePartAndNamesAreCut) {
  struct Many {
    int32_t F[253];
    static const rt::RecordLayout& Layout() {
      // The first name is longer than an element name may be.
      static const rt::RecordLayout l = LongFields("Many", sizeof(Many), 253, std::string(90, 'N'));
      return l;
    }
  };
  TempDir dir;
  rt::Queue<Many> q;
  for (int i = 0; i < 253; ++i) q.rec.F[i] = i + 1;
  q.Add();
  QuireXML store;
  store.Init(q, dir / "many.xml");
  EXPECT_EQ(store._INTERNALFIELDCOUNT, 252);
  ASSERT_EQ(store.Save(), 0);
  const std::string doc = xstest::ReadFile(dir / "many.xml");
  EXPECT_NE(doc.find("<" + std::string(79, 'n') + ">1</" + std::string(79, 'n') + ">"),
            std::string::npos);
  EXPECT_NE(doc.find("<f252>252</f252>"), std::string::npos);
  EXPECT_EQ(doc.find("f253"), std::string::npos);
  rt::Queue<Many> back;
  QuireXML in;
  in.Init(back, dir / "many.xml");
  ASSERT_EQ(in.Load(), 0);
  ASSERT_EQ(back.Records(), 1u);
  EXPECT_EQ(back.At(1).F[0], 1);
  EXPECT_EQ(back.At(1).F[251], 252);
  EXPECT_EQ(back.At(1).F[252], 0);
}

TEST(Records, RowLimitOnLoadAndSave) {
  TempDir dir;
  rt::Queue<Domain> five;
  for (int i = 1; i <= 5; ++i) {
    five.rec.DOMAIN = "d" + std::to_string(i);
    five.Add();
  }
  QuireXML all;
  all.Init(five, dir / "five.xml");
  ASSERT_EQ(all.Save(), 0);
  rt::Queue<Domain> q;
  QuireXML limited;
  limited.Init(q, dir / "five.xml");
  limited.MAXNUMBEROFRECORDS = 3;
  limited.DIRTYBIT = 1;
  ASSERT_EQ(limited.Load(), 0);
  EXPECT_EQ(q.Records(), 3u);
  EXPECT_EQ(q.At(3).DOMAIN.View(), "d3");
  EXPECT_EQ(limited.DIRTYBIT, 1);  // a load stopped by the limit leaves the mark alone

  // Without freeing first, a load adds to the queue and leaves the mark alone.
  limited.MAXNUMBEROFRECORDS = 0;
  limited._NOFREEBEFORELOAD = 1;
  ASSERT_EQ(limited.Load(), 0);
  EXPECT_EQ(q.Records(), 8u);
}

TEST(Records, ReplaceColons) {
  QuireXML store;
  std::string t = "a:b.c:";
  store._ReplaceColons(t, 1);
  EXPECT_EQ(t, "a.b.c.");
  store._ReplaceColons(t, 0);
  EXPECT_EQ(t, "a:b:c:");
}

}  // namespace
