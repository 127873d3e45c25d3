// Loading what others wrote: the tolerance rules of the scanner and files that are damaged,
// foreign or hostile. None of them may crash the store or be saved over unless it loaded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <random>
#include <string>
#include <vector>

#include "helpers.h"
#include "rt/safe_path.h"
#include "rt/tests/fifo_wait.h"
#include "rt/trace.h"
#include "xmlstore/notice.h"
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

// Well-formed files that are not quite what Save writes load as far as they match the fields.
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
      {"record tag with a trailing blank", Doc("<item ><name>a</name></item>"), {"a|0|"}},
      {"text outside elements", Doc("junk<item>more<name>a</name>tail</item>junk"), {"a|0|"}},
      {"last of repeated elements wins",
       Doc("<item><name>a</name><name>b</name></item>"),
       {"b|0|"}},
      {"value cut to its field",
       Doc("<item><name>abcdefghijklmnopqrstuvwxyz</name></item>"),
       {"abcdefghijklmnopqrst|0|"}},
      {"numbers: blanks allowed, junk gives 0",
       Doc("<item><num> 7 </num></item><item><num>12abc</num></item>"),
       {"|7|", "|0|"}},
      {"empty element", Doc("<item><name></name><num>5</num></item>"), {"|5|"}},
      {"decoding: once; quotes and character references",
       Doc("<item><name>&amp;lt;</name><note>&quot;&apos;&#65;&#x42;&#1;</note></item>"
           "<item><note>&lt;&gt;&amp;&#233;&#x20AC;</note></item>"),
       {"&lt;|0|\"'AB\x01", "|0|<>&\xe9\xe2\x82\xac"}},
      {"one line without line ends, no declaration",
       "<queue><item><name>a</name><num>9</num></item></queue>",
       {"a|9|"}},
      {"byte order mark, comments before and after",
       "\xEF\xBB\xBF<!-- x --><?xml version=\"1.0\"?><queue><item><name>a</name></item>"
       "</queue>\r\n<!-- y -->\r\n",
       {"a|0|"}},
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
    EXPECT_EQ(store.Load(), 0) << store.ERRORSTR;
    EXPECT_EQ(Rows(q), c.rows);
    EXPECT_EQ(store.DIRTYBIT, 0);
  }
}

// An element of no field is named once a load, with the line where it first stands; the
// fields around it load as before.
TEST(Load, UnknownElementsAreNamedOnce) {
  TempDir dir;
  xstest::WriteFile(dir / "MailBoxes.xml",
                    Doc("<item>\r\n<name>a</name>\r\n<pasword>x</pasword>\r\n</item>\r\n"
                        "<item><name>b</name><pasword>y</pasword><colour>red</colour>\r\n"
                        "<note lang=\"en\">n</note></item>\r\n"));
  xmlstore::TakeLoadWarnings();
  rt::Queue<Row> q;
  QuireXML store;
  store.Init(q, dir / "MailBoxes.xml");
  ASSERT_EQ(store.Load(), 0) << store.ERRORSTR;
  EXPECT_EQ(Rows(q), (std::vector<std::string>{"a|0|", "b|0|"}));
  EXPECT_EQ(xmlstore::TakeLoadWarnings(),
            (std::vector<std::string>{"MailBoxes.xml line 5: unknown element <pasword>, ignored",
                                      "MailBoxes.xml line 7: unknown element <colour>, ignored"}));
  ASSERT_EQ(store.Load(), 0);  // each load names them again
  EXPECT_EQ(xmlstore::TakeLoadWarnings().size(), 2u);
}

// A file that does not parse whole is refused with its line and what was expected; what the
// store held stays, and it is never saved over.
TEST(Load, FaultTable) {
  struct Case {
    const char* what;
    std::string file;
    int line;
    std::string expected;
  };
  const std::string long_name(80, 'n');
  const std::vector<Case> cases = {
      {"empty file", "", 1, "<queue>"},
      {"no document tag", std::string(64, '\0'), 1, "<queue>"},
      {"another document tag", "<group></group>", 1, "<queue>, found <group>"},
      {"misspelt closing tag", Doc("<item>\r\n<name>bob</nmae>\r\n</item>\r\n"), 4,
       "</name>, found </nmae>"},
      {"tag missing its >", Doc("<item><name>a</name><num1</num></item>"), 3,
       "\">\" to end the tag <num1"},
      {"tag missing its <", Doc("<item><name>a</name>num>1</num></item>"), 3,
       "</item>, found </num>"},
      {"unclosed element", Doc("<item><name>a</name><x><num>1</num></item>"), 3,
       "</x> (a value holds no elements)"},
      {"unclosed record", Doc("<item><name>a</name><item><num>4</num></item>"), 3,
       "</item> before <item>"},
      {"nested element", Doc("<item><name><b>x</b></name></item>"), 3,
       "</name> (a value holds no elements)"},
      {"cut in a record", Doc("<item><name>a</name></item><item><name>b</na"), 3,
       "\">\" to end the tag </na"},
      {"cut after a record", "<queue>\r\n<item><name>a</name></item>\r\n", 3, "</queue>"},
      {"bad entity", Doc("<item><note>AT&T</note></item>"), 3,
       "an entity (&lt; &gt; &amp; &quot; &apos; or &#...;) after \"&\""},
      {"entity without ;", Doc("<item><name>a&amp</name></item>"), 3,
       "an entity (&lt; &gt; &amp; &quot; &apos; or &#...;) after \"&\""},
      {"character reference 0", Doc("<item><name>&#0;</name></item>"), 3,
       "an entity (&lt; &gt; &amp; &quot; &apos; or &#...;) after \"&\""},
      {"a second document", Doc("<item><name>a</name></item>") + "<queue></queue>", 4,
       "the end of the file after </queue>"},
      {"records after the document", Doc("") + "<item><name>b</name></item>", 4,
       "the end of the file after </queue>"},
      {"records before the document", "<item></item><queue></queue>", 1, "<queue>, found <item>"},
      {"element name over the limit", Doc("<item><" + long_name + ">v</" + long_name + "></item>"),
       3, "an element name of at most 79 characters"},
      {"unclosed comment", Doc("<item><!-- x </item>"), 3, "\"-->\" to end the comment"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir / "t.xml";
    xstest::WriteFile(path, Doc("<item><name>kept</name></item>"));
    rt::Queue<Row> q;
    QuireXML store;
    store.Init(q, path);
    ASSERT_EQ(store.Load(), 0);
    xstest::WriteFile(path, c.file);
    EXPECT_EQ(store.Load(), xmlstore::kErrNotWellFormed);
    EXPECT_EQ(store.ERRORSTR, "The file " + path + " cannot be read whole: line " +
                                  std::to_string(c.line) + ": expected " + c.expected);
    EXPECT_EQ(store.CheckFile(), xmlstore::kErrNotWellFormed);
    EXPECT_EQ(Rows(q), std::vector<std::string>{"kept|0|"});
    q.rec.NAME = "new";
    q.Add();
    EXPECT_EQ(store.Save(), xmlstore::kErrLoadFailedBefore);
    EXPECT_EQ(xstest::ReadFile(path), c.file);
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

// Every prefix of a saved file short of its closing document tag is refused; the whole file
// loads.
TEST(Load, EveryPrefixOfAFileIsRefusedUntilItIsWhole) {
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
  const size_t whole = bytes.rfind("</queue>") + 8;
  for (size_t n = 0; n <= bytes.size(); ++n) {
    xstest::WriteFile(dir / "cut.xml", bytes.substr(0, n));
    rt::Queue<Row> q;
    QuireXML store;
    store.Init(q, dir / "cut.xml");
    if (n < whole) {
      ASSERT_EQ(store.Load(), xmlstore::kErrNotWellFormed) << n;
      ASSERT_EQ(q.Records(), 0u) << n;
    } else {
      ASSERT_EQ(store.Load(), 0) << n;
      ASSERT_EQ(Rows(q), Rows(full)) << n;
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
    const int r = store.Load();
    EXPECT_TRUE(r == 0 || r == xmlstore::kErrNotWellFormed) << r;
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

namespace {

// A settings file replaced by a link while the program runs: a re-read neither loads what the
// link names nor changes its mode, and a save never writes through it.
TEST(Load, ASettingsFileThatIsALinkIsNeitherReadNorMadePrivateNorWrittenThrough) {
  TempDir dir;
  const std::string data = dir / "Data", outside = dir / "outside.xml";
  ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
  xstest::WriteFile(outside, Doc("<Row><NAME>theirs</NAME></Row>\r\n"));
  ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(outside.c_str(), (data + "/Options.xml").c_str()), 0);
  rt::SetWriteRoot(data);
  rt::Queue<Row> q;
  QuireXML store;
  store.Init(q, data + "/Options.xml");
  EXPECT_NE(store.Load(), 0);
  EXPECT_TRUE(q.Rows().empty());
  q.rec.NAME = "ours";
  q.Add();
  store.Save();  // refused or not, it never writes through the link
  rt::SetWriteRoot("");
  struct stat st {};
  ASSERT_EQ(::stat(outside.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(xstest::ReadFile(outside), Doc("<Row><NAME>theirs</NAME></Row>\r\n"));
}

// A settings file that is a second name of a file lying anywhere (a hard link made in the data
// folder), or a FIFO: a re-read is refused at once with a notice naming it, loads nothing and
// changes no mode, also of a file of another user; a save replaces the name.
TEST(Load, ASettingsFileWithASecondNameOrAFifoIsRefusedAndNoModeChanges) {
  struct Case {
    const char* name;
    bool fifo;
    bool other_owner;
  };
  const Case cases[] = {
      {"second name", false, false},
      {"second name of another user's file", false, true},
      {"FIFO", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.other_owner && ::geteuid() != 0) continue;  // only root can give a file away
    TempDir dir;
    const std::string data = dir / "Data", outside = dir / "outside.xml";
    const std::string path = data + "/Domains.xml";
    const std::string theirs = Doc("<Row><NAME>theirs</NAME></Row>\r\n");
    ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
    xstest::WriteFile(outside, theirs);
    ASSERT_EQ(::chmod(outside.c_str(), 0644), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown(outside.c_str(), 4321, 4321), 0);
    }
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
    } else {
      ASSERT_EQ(::link(outside.c_str(), path.c_str()), 0);
    }
    std::vector<std::string> notices;
    rt::SetWriteRoot(data);
    rt::SetLinkRefusedReport([&](const std::string& t) { notices.push_back(t); });
    rt::Queue<Row> q;
    QuireXML store;
    store.Init(q, path);
    auto loaded = std::async(std::launch::async, [&] { return store.Load(); });
    EXPECT_EQ(rt_test::WaitWatchingFifo(path, loaded), rt_test::FifoWait::kNone)
        << "the read waited on the FIFO";
    EXPECT_EQ(loaded.get(), -1);
    EXPECT_TRUE(q.Rows().empty());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("Refused: " + path), std::string::npos) << notices[0];
    if (!c.fifo) {
      q.rec.NAME = "ours";
      q.Add();
      store.Save();  // refused or not, it never writes through the second name
    }
    rt::SetLinkRefusedReport(nullptr);
    rt::SetWriteRoot("");
    struct stat st {};
    ASSERT_EQ(::stat(outside.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(xstest::ReadFile(outside), theirs);
  }
}

}  // namespace
