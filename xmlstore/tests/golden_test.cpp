// Saved files compared byte for byte with fixtures written by hand from the format rules, and
// loaded back: a second save of what was loaded gives the same bytes.
#include <functional>

#include "helpers.h"
#include "xmlstore/quire_xml.h"

namespace {

using xmlstore::QuireXML;
using xstest::Account;
using xstest::Domain;
using xstest::Settings;
using xstest::TempDir;

using Configure = std::function<void(QuireXML&)>;

// Saves `rows` with a store configured by `configure` (before Init), then loads the file into a
// fresh queue and saves that again. Returns both files.
template <class Row>
std::pair<std::string, std::string> QueueRoundTrip(const TempDir& dir, Configure configure,
                                                   const std::vector<Row>& rows) {
  rt::Queue<Row> q;
  for (const Row& r : rows) {
    q.rec = r;
    q.Add();
  }
  QuireXML out;
  configure(out);
  out.Init(q, dir / "a.xml");
  EXPECT_EQ(out.Save(), 0) << out.ERRORSTR;
  rt::Queue<Row> back;
  QuireXML in;
  configure(in);
  in.Init(back, dir / "a.xml");
  EXPECT_EQ(in.Load(), 0) << in.ERRORSTR;
  in.SetFileName(dir / "b.xml");
  EXPECT_EQ(in.Save(), 0) << in.ERRORSTR;
  return {xstest::ReadFile(dir / "a.xml"), xstest::ReadFile(dir / "b.xml")};
}

Domain D(std::string_view v) {
  Domain d;
  d.DOMAIN = v;
  return d;
}

Account A(std::string_view name, int32_t count, uint32_t address, uint8_t flag, int64_t total,
          std::string_view code, std::string_view note) {
  Account a;
  a.NAME = name;
  a.COUNT = count;
  a.ADDRESS = address;
  a.FLAG = flag;
  a.TOTAL = total;
  a.CODE = code;
  a.NOTE = note;
  return a;
}

// A record whose field labels carry a prefix ("DOM:Name"), built by hand since C++ members
// cannot hold a ':'.
struct Prefixed {
  rt::Text<20> name;
  int32_t count = 0;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l(
        "Prefixed", sizeof(Prefixed),
        {rt::FieldDesc{"DOM:Name", rt::FieldType::Text, 20, offsetof(Prefixed, name)},
         rt::FieldDesc{"DOM:Count", rt::FieldType::Long, 4, offsetof(Prefixed, count)}});
    return l;
  }
};

struct Case {
  const char* fixture;
  std::function<std::pair<std::string, std::string>(const TempDir&)> run;
};

const Configure kPlain = [](QuireXML&) {};

std::vector<Case> Cases() {
  const std::vector<Domain> two = {D("alpha"), D("a&b")};
  return {
      {"domains.xml", [=](const TempDir& d) { return QueueRoundTrip(d, kPlain, two); }},
      {"empty.xml",
       [](const TempDir& d) { return QueueRoundTrip(d, kPlain, std::vector<Domain>{}); }},
      {"accounts.xml",
       [](const TempDir& d) {
         return QueueRoundTrip(d, kPlain,
                               std::vector<Account>{A(" outbox", INT32_MIN, UINT32_MAX, 255,
                                                      INT64_MAX, "12345678", "a<b>&c"),
                                                    A("Zo\xc3\xab", INT32_MAX, 0, 0, INT64_MIN, "",
                                                      "line1\r\nline2\x01\xe9 &lt;   ")});
       }},
      {"oneline.xml",
       [=](const TempDir& d) {
         return QueueRoundTrip(
             d, [](QuireXML& x) { x._SAVEONELINEPERITEM = 1; }, two);
       }},
      {"columns.xml",
       [](const TempDir& d) {
         const Configure c = [](QuireXML& x) {
           x.DONTSAVELASTFIELDS = 1;  // NOTE
           x.COLUMNDISABLED[2] = 1;   // ADDRESS
           x.DONTSAVEBLANKSTRINGS = 1;
           x.SetIndent(4);
         };
         return QueueRoundTrip(d, c, std::vector<Account>{A("bob", 0, 7, 0, 0, "", "unsaved")});
       }},
      {"colons.xml",
       [](const TempDir& d) {
         Prefixed p;
         p.name = "x.org";
         p.count = 3;
         return QueueRoundTrip(d, kPlain, std::vector<Prefixed>{p});
       }},
      {"colons_kept.xml",
       [](const TempDir& d) {
         Prefixed p;
         p.name = "x.org";
         p.count = 3;
         // Loading turns every ':' of a field name into '.', so the kept colons do not load.
         auto r = QueueRoundTrip(
             d, [](QuireXML& x) { x.DONTREPLACECOLONS = 1; }, std::vector<Prefixed>{p});
         r.second = r.first;
         return r;
       }},
      {"limit.xml",
       [](const TempDir& d) {
         return QueueRoundTrip(
             d, [](QuireXML& x) { x.MAXNUMBEROFRECORDS = 3; },
             std::vector<Domain>{D("d1"), D("d2"), D("d3"), D("d4"), D("d5")});
       }},
  };
}

TEST(Golden, SavedBytesMatchFixturesAndLoadBack) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.fixture);
    TempDir dir;
    const auto [saved, resaved] = c.run(dir);
    const std::string want = xstest::Fixture(c.fixture);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(saved, want);
    EXPECT_EQ(resaved, want);
  }
}

TEST(Golden, GroupRecordWithBlankTextAndDefaultsKeptForMissingElements) {
  TempDir dir;
  Settings s;
  s.SMTPServerPort = 2525;
  s.Greeting = "Hello \"there\" <friend> & 'co'";
  s.SMTPAuth = 1;
  s.DNSTimeOut = -5;
  QuireXML store;
  store.Init(rt::GroupRef::Of(s), dir / "Options.xml");
  ASSERT_EQ(store.Save(), 0) << store.ERRORSTR;
  EXPECT_EQ(xstest::ReadFile(dir / "Options.xml"), xstest::Fixture("settings.xml"));

  // A file holding one element changes that field alone; the others keep their values.
  xstest::WriteFile(dir / "Options.xml",
                    xstest::Crlf("<?xml version=\"1.0\"?>\n<group>\n<data>\n"
                                 "  <dnstimeout>30</dnstimeout>\n</data>\n</group>\n"));
  Settings t;
  t.SMTPSERVERIP = "10.0.0.1";
  QuireXML again;
  again.Init(rt::GroupRef::Of(t), dir / "Options.xml");
  ASSERT_EQ(again.Load(), 0);
  EXPECT_EQ(t.DNSTimeOut, 30);
  EXPECT_EQ(t.SMTPServerPort, 25);
  EXPECT_EQ(t.SMTPSERVERIP.View(), "10.0.0.1");
  EXPECT_EQ(again.Records(), 1);
}

TEST(Golden, LogStoreNewestFirstWithRowLimit) {
  TempDir dir;
  rt::Queue<xstest::LogRow> q;
  QuireXML log;
  log.Init(q, dir / "LogSMTPServer.xml");
  log.INVERSEORDER = 1;
  log.MAXNUMBEROFRECORDS = 3;
  log.TRUNCATEATATIME = 1;
  for (int n = 1; n <= 4; ++n)
    ASSERT_EQ(log._AddRecord({81234, n, "row " + std::to_string(n), 101}), 0);
  ASSERT_EQ(log.Save(), 0);
  EXPECT_EQ(xstest::ReadFile(dir / "LogSMTPServer.xml"), xstest::Fixture("log.xml"));
}

TEST(Golden, StringModeTouchesNoFile) {
  TempDir dir;
  rt::Queue<Domain> q;
  for (const char* d : {"alpha", "a&b"}) {
    q.rec.DOMAIN = d;
    q.Add();
  }
  QuireXML store;
  store.Init(q, "");  // no file name is needed
  store.SAVETOSTRING = 1;
  ASSERT_EQ(store.Save(), 0);
  EXPECT_EQ(store.XMLDATA, xstest::Fixture("domains.xml"));
  EXPECT_EQ(store.XMLDATALEN, int32_t(store.XMLDATA.size()));
  store.SetFileName(dir / "Domains.xml");
  ASSERT_EQ(store.Save(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(Golden, LoadedAwkwardValuesAreTheBytesSaved) {
  TempDir dir;
  xstest::WriteFile(dir / "a.xml", xstest::Fixture("accounts.xml"));
  rt::Queue<Account> q;
  QuireXML store;
  store.Init(q, dir / "a.xml");
  ASSERT_EQ(store.Load(), 0);
  ASSERT_EQ(q.Records(), 2u);
  EXPECT_EQ(q.At(1).NAME.View(), " outbox");
  EXPECT_EQ(q.At(1).ADDRESS, UINT32_MAX);
  EXPECT_EQ(q.At(1).TOTAL, INT64_MAX);
  EXPECT_EQ(q.At(1).NOTE.View(), "a<b>&c");
  EXPECT_EQ(q.At(2).NAME.View(), "Zo\xc3\xab");
  EXPECT_EQ(q.At(2).COUNT, INT32_MAX);
  EXPECT_EQ(q.At(2).TOTAL, INT64_MIN);
  EXPECT_EQ(q.At(2).NOTE.View(), "line1\r\nline2\x01\xe9 &lt;");
}

}  // namespace
