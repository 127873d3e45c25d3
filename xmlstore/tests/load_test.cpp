// Loading what others wrote: the tolerance rules of the scanner and files that are damaged,
// foreign or hostile. None of them may crash the store or be saved over unless it loaded.
#include <fcntl.h>
#include <unistd.h>

#include <random>

#include "helpers.h"
#include "rt/trace.h"
#include "xmlstore/quire_xml.h"

namespace {

using xmlstore::QuireXML;
using xstest::TempDir;

struct Row {
  rt::Text<20> NAME;
  int32_t NUM = 0;
  rt::Text<20> NOTE;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l("Row", sizeof(Row),
                                    {RT_FIELD(Row, NAME), RT_FIELD(Row, NUM), RT_FIELD(Row, NOTE)});
    return l;
  }
};

std::string Doc(std::string_view body) {
  return "<?xml version=\"1.0\"?>\r\n<queue>\r\n" + std::string(body) + "</queue>\r\n";
}

// The rows of a queue as "name|num|note".
std::vector<std::string> Rows(rt::Queue<Row>& q) {
  std::vector<std::string> out;
  for (const Row& r : q.Rows())
    out.push_back(r.NAME.Str() + "|" + std::to_string(r.NUM) + "|" + r.NOTE.Str());
  return out;
}

// Captures the trace lines written while it lives.
struct TraceLines {
  std::vector<std::string> lines;
  std::mutex m;
  int id;
  TraceLines() {
    id = rt::AddTraceCapture([this](std::string_view l) {
      std::lock_guard<std::mutex> g(m);
      lines.emplace_back(l);
    });
  }
  ~TraceLines() { rt::RemoveTraceCapture(id); }
  bool Has(std::string_view part) {
    std::lock_guard<std::mutex> g(m);
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
};

TEST(Load, ToleranceTable) {
  struct Case {
    const char* what;
    std::string file;
    std::vector<std::string> rows;
  };
  const std::vector<Case> cases = {
      {"reordered", Doc("<item><note>n</note><num>2</num><name>a</name></item>"), {"a|2|n"}},
      {"missing elements are cleared", Doc("<item><name>a</name></item>"), {"a|0|"}},
      {"unknown element",
       Doc("<item><name>a</name><colour>red</colour><num>1</num></item>"),
       {"a|1|"}},
      {"upper case does not match", Doc("<item><NAME>A</NAME><name>a</name></item>"), {"a|0|"}},
      {"attributes make an unknown name",
       Doc("<item><name lang=\"x\">b</name><num>3</num></item>"),
       {"|3|"}},
      {"self-closing and blank-padded tags, comments",
       Doc("<item><name>a</name><name/><!-- c --><num >6</num ><note x=\"1\"/></item>"),
       {"|6|"}},
      {"record tag inside a record starts it again",
       Doc("<item><name>a</name><item><num>4</num></item>"),
       {"|4|"}},
      {"record tag with a trailing blank", Doc("<item ><name>a</name></item>"), {"a|0|"}},
      {"text outside elements", Doc("junk<item>more<name>a</name>tail</item>junk"), {"a|0|"}},
      {"last of repeated elements wins",
       Doc("<item><name>a</name><name>b</name></item>"),
       {"b|0|"}},
      {"nested element is the raw value",
       Doc("<item><name><b>x</b></name></item>"),
       {"<b>x</b>|0|"}},
      {"value cut to its field",
       Doc("<item><name>abcdefghijklmnopqrstuvwxyz</name></item>"),
       {"abcdefghijklmnopqrst|0|"}},
      {"numbers: blanks allowed, junk gives 0",
       Doc("<item><num> 7 </num></item><item><num>12abc</num></item>"),
       {"|7|", "|0|"}},
      {"empty element", Doc("<item><name></name><num>5</num></item>"), {"|5|"}},
      {"truncated last record is dropped",
       Doc("<item><name>a</name></item><item><name>b</na"),
       {"a|0|"}},
      {"nothing after the closing document tag",
       Doc("<item><name>a</name></item></queue><item><name>b</name></item>"),
       {"a|0|"}},
      {"first document tag only",
       "<queue><item><name>a</name></item></queue><queue><item><name>b</name></item></queue>",
       {"a|0|"}},
      {"records before the document tag are ignored",
       "<item><name>z</name></item><queue><item><name>a</name></item></queue>",
       {"a|0|"}},
      {"an element never closed ends the scan",
       Doc("<item><name>a</name><x><num>1</num></item><item><name>b</name></item>"),
       {}},
      {"decoding: once, other entities and short tails kept",
       Doc("<item><name>&amp;lt;</name><note>AT&T &#65; x&am</note></item>"
           "<item><name>a&amp</name><note>&lt;&gt;&amp;</note></item>"),
       {"&lt;|0|AT&T &#65; x&am", "a&amp|0|<>&"}},
      {"one line without line ends",
       "<queue><item><name>a</name><num>9</num></item></queue>",
       {"a|9|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    xstest::WriteFile(dir / "t.xml", c.file);
    rt::Queue<Row> q;
    q.rec.NAME = "stale";  // the buffer's old content must not leak into a record
    QuireXML store;
    store.Init(q, dir / "t.xml");
    store.DIRTYBIT = 1;
    EXPECT_EQ(store.Load(), 0);
    EXPECT_EQ(Rows(q), c.rows);
    EXPECT_EQ(store.DIRTYBIT, 0);
  }
}

TEST(Load, GroupKeepsValuesOfMissingAndBlankElements) {
  TempDir dir;
  xstest::WriteFile(dir / "g.xml",
                    "<group><data><num>4</num><note></note><name>x</name></data>"
                    "<data><name>y</name></data></group>");
  Row r;
  r.NOTE = "kept";
  QuireXML store;
  store.DONTLOADBLANKSTRINGS = 1;
  store.Init(rt::GroupRef::Of(r), dir / "g.xml");
  ASSERT_EQ(store.Load(), 0);
  EXPECT_EQ(r.NAME.View(), "y");  // every record goes to the one group: the last value wins
  EXPECT_EQ(r.NUM, 4);
  EXPECT_EQ(r.NOTE.View(), "kept");
}

TEST(Load, FileWithoutDocumentTagIsKeptAsideOnceAndLoadsNothing) {
  TempDir dir;
  const std::string zeros(4096, '\0');
  xstest::WriteFile(dir / "MailBoxes.xml", zeros);
  rt::Queue<Row> q;
  q.rec.NAME = "x";
  q.Add();
  QuireXML store;
  store.Init(q, dir / "MailBoxes.xml");
  TraceLines trace;
  EXPECT_EQ(store.Load(), 0);
  EXPECT_EQ(q.Records(), 0u);
  EXPECT_TRUE(trace.Has("MailBoxes.xml has no <queue> tag"));
  EXPECT_EQ(xstest::ReadFile(dir / "MailBoxes.xml.unreadable"), zeros);

  // A second bad file does not replace the first copy.
  xstest::WriteFile(dir / "MailBoxes.xml", "garbage");
  EXPECT_EQ(store.Load(), 0);
  EXPECT_EQ(xstest::ReadFile(dir / "MailBoxes.xml.unreadable"), zeros);
  EXPECT_TRUE(trace.Has("an earlier copy is kept"));

  // The store may save: the old bytes are safe.
  EXPECT_EQ(store.Save(), 0);
  EXPECT_EQ(xstest::ReadFile(dir / "MailBoxes.xml"), Doc(""));
}

TEST(Load, EveryPrefixOfAFileLoadsTheCompleteRecordsOnly) {
  TempDir dir;
  rt::Queue<Row> full;
  for (int i = 1; i <= 3; ++i) {
    full.rec.NAME = "name" + std::to_string(i);
    full.rec.NUM = i * 111;
    full.rec.NOTE = "a&b<" + std::to_string(i);
    full.Add();
  }
  QuireXML writer;
  writer.Init(full, dir / "full.xml");
  ASSERT_EQ(writer.Save(), 0);
  const std::string bytes = xstest::ReadFile(dir / "full.xml");
  const std::vector<std::string> want = Rows(full);
  for (size_t n = 0; n <= bytes.size(); ++n) {
    xstest::WriteFile(dir / "cut.xml", bytes.substr(0, n));
    rt::Queue<Row> q;
    QuireXML store;
    store.Init(q, dir / "cut.xml");
    ASSERT_EQ(store.Load(), 0) << n;
    const std::vector<std::string> got = Rows(q);
    ASSERT_LE(got.size(), want.size()) << n;
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], want[i]) << n;
    if (n == bytes.size()) {
      EXPECT_EQ(got, want);
    }
  }
}

TEST(Load, RandomBytesNeverCrash) {
  TempDir dir;
  std::mt19937 rng(20240607);
  for (int round = 0; round < 30; ++round) {
    std::string junk(size_t(rng() % 65536), '\0');
    for (char& c : junk) c = "<>/&qeuitmnam \r\n"[rng() % 16];  // bytes the scanner reacts to
    if (round % 3 == 0) junk = "<queue>" + junk;
    xstest::WriteFile(dir / "j.xml", junk);
    rt::Queue<Row> q;
    QuireXML store;
    store.Init(q, dir / "j.xml");
    EXPECT_EQ(store.Load(), 0);
  }
}

TEST(Load, HugeValueIsCutAndHugeFileIsRefusedWithoutBeingSavedOver) {
  TempDir dir;
  const std::string big(8 << 20, 'v');
  xstest::WriteFile(dir / "v.xml", Doc("<item><name>" + big + "</name><num>1</num></item>"));
  rt::Queue<Row> q;
  QuireXML store;
  store.Init(q, dir / "v.xml");
  ASSERT_EQ(store.Load(), 0);
  ASSERT_EQ(q.Records(), 1u);
  EXPECT_EQ(q.At(1).NAME.View(), std::string(20, 'v'));

  // A file larger than the store reads (sparse: it takes no disk space).
  const std::string huge = dir / "huge.xml";
  const int fd = ::open(huge.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, off_t(xmlstore::kMaxFileBytes) + 1), 0);
  ::close(fd);
  QuireXML h;
  rt::Queue<Row> hq;
  h.Init(hq, huge);
  EXPECT_EQ(h.Load(), xmlstore::kErrMemory);
  EXPECT_EQ(h.ERRORSTR, "Could not allocate memory. Filename = " + huge);
  EXPECT_EQ(h.Save(), xmlstore::kErrLoadFailedBefore);
  EXPECT_EQ(std::filesystem::file_size(huge), xmlstore::kMaxFileBytes + 1);
}

TEST(Load, UnreadableFileIsNeverReplacedUntilALoadSucceeds) {
  TempDir dir;
  const std::string path = dir / "Aliases.xml";
  const std::string original = Doc("<item><name>postmaster</name></item>");
  xstest::WriteFile(path, original);
  xstest::OpsGuard guard;
  xmlstore::Ops().open = [](const char* p, int flags, mode_t mode) -> int {
    if (std::string_view(p).ends_with("Aliases.xml") && (flags & O_ACCMODE) == O_RDONLY) {
      errno = EACCES;
      return -1;
    }
    return ::open(p, flags, mode);
  };
  rt::Queue<Row> q;
  QuireXML store;
  store.Init(q, path);
  EXPECT_EQ(store.Load(), -1);
  EXPECT_EQ(store.ERRORSTR,
            "Error opening file (WinAPI Error = 5) - could not load data. Filename = " + path);
  EXPECT_EQ(store._AddRecord({"x"}), 0);
  EXPECT_EQ(store.Save(), xmlstore::kErrLoadFailedBefore);
  EXPECT_EQ(xstest::ReadFile(path), original);

  xmlstore::ResetOps();
  ASSERT_EQ(store.Load(), 0);
  EXPECT_EQ(Rows(q), std::vector<std::string>{"postmaster|0|"});
  EXPECT_EQ(store.Save(), 0);
}

TEST(Load, MissingFileGivesMinus11AndKeepsTheData) {
  TempDir dir;
  rt::Queue<Row> q;
  q.rec.NAME = "keep";
  q.Add();
  QuireXML store;
  store.Init(q, dir / "none.xml");
  EXPECT_EQ(store.Load(), xmlstore::kErrFileNotFound);
  EXPECT_EQ(store.ERRORSTR, "File not found. Filename = " + (dir / "none.xml"));
  EXPECT_EQ(q.Records(), 1u);
  EXPECT_EQ(store.Save(), 0);  // a missing file is no reason to refuse saving
}

}  // namespace
