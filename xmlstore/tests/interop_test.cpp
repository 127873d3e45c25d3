// Round trips of random records, and Python's xml.etree as an independent reader and writer.
#include <random>

#include "helpers.h"
#include "xmlstore/quire_xml.h"

namespace {

using xmlstore::QuireXML;
using xstest::TempDir;

struct Mixed {
  rt::Text<60> TEXT;
  rt::Text<12> SHORT;
  int32_t L = 0;
  uint32_t UL = 0;
  int64_t BIG = 0;
  uint8_t B = 0;
  int16_t S = 0;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l(
        "Mixed", sizeof(Mixed),
        {RT_FIELD(Mixed, TEXT), RT_FIELD(Mixed, SHORT), RT_FIELD(Mixed, L), RT_FIELD(Mixed, UL),
         RT_FIELD(Mixed, BIG), RT_FIELD(Mixed, B), RT_FIELD(Mixed, S)});
    return l;
  }
};

// Random bytes 0x01-0xFF with pieces the format must survive; never a trailing blank.
std::string RandomText(std::mt19937& rng, size_t max) {
  static const char* pieces[] = {"&", "<", ">", "&lt;", "&amp;", "\r\n", "</text>", " ", "\xff"};
  std::string s;
  const size_t n = rng() % (max + 1);
  while (s.size() < n) {
    if (rng() % 4 == 0)
      s += pieces[rng() % std::size(pieces)];
    else
      s += char(1 + rng() % 255);
  }
  s.resize(n);
  while (!s.empty() && s.back() == ' ') s.back() = 'x';
  return s;
}

TEST(Interop, RandomRecordsRoundTripAndSaveTheSameBytesAgain) {
  TempDir dir;
  std::mt19937 rng(4242);
  rt::Queue<Mixed> q;
  const int32_t longs[] = {INT32_MIN, INT32_MAX, 0, -1};
  const int64_t bigs[] = {INT64_MIN, INT64_MAX, 0};
  for (int i = 0; i < 1000; ++i) {
    q.rec.TEXT = RandomText(rng, 60);
    q.rec.SHORT = RandomText(rng, 12);
    q.rec.L = i < 4 ? longs[i] : int32_t(rng());
    q.rec.UL = i == 0 ? UINT32_MAX : uint32_t(rng());
    q.rec.BIG = i < 3 ? bigs[i] : int64_t(uint64_t(rng()) << 33 | rng());
    q.rec.B = uint8_t(rng());
    q.rec.S = int16_t(rng());
    q.Add();
  }
  QuireXML out;
  out.Init(q, dir / "a.xml");
  ASSERT_EQ(out.Save(), 0);
  rt::Queue<Mixed> back;
  QuireXML in;
  in.Init(back, dir / "a.xml");
  ASSERT_EQ(in.Load(), 0);
  ASSERT_EQ(back.Records(), q.Records());
  const rt::RecordLayout& l = Mixed::Layout();
  for (size_t i = 1; i <= q.Records(); ++i)
    for (int f = 1; f <= l.Count(); ++f)
      ASSERT_EQ(l.Get(back.Row(i), f), l.Get(q.Row(i), f)) << "row " << i << " field " << f;
  in.SetFileName(dir / "b.xml");
  ASSERT_EQ(in.Save(), 0);
  EXPECT_EQ(xstest::ReadFile(dir / "b.xml"), xstest::ReadFile(dir / "a.xml"));
}

struct Pair {
  rt::Text<30> NAME;
  rt::Text<30> NOTE;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l("Pair", sizeof(Pair),
                                    {RT_FIELD(Pair, NAME), RT_FIELD(Pair, NOTE)});
    return l;
  }
};

TEST(Interop, PythonParsesOurFilesAndWeLoadPythons) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"a&b", "x<y>z"}, {" outbox", ""}, {"\"quoted\" 'single'", "&lt; stays text"}};
  rt::Queue<Pair> q;
  for (const auto& [name, note] : rows) {
    q.rec.NAME = name;
    q.rec.NOTE = note;
    q.Add();
  }
  QuireXML ours;
  ours.Init(q, dir / "ours.xml");
  ASSERT_EQ(ours.Save(), 0);
  const std::string read = xstest::Python(dir, R"(
import xml.etree.ElementTree as ET
root = ET.parse(')" + (dir / "ours.xml") + R"(').getroot()
assert root.tag == 'queue'
for item in root:
    assert item.tag == 'item'
    print('|'.join(c.tag + '=' + (c.text or '') for c in item))
)");
  EXPECT_EQ(read,
            "name=a&b|note=x<y>z\nname= outbox|note=\n"
            "name=\"quoted\" 'single'|note=&lt; stays text\n");

  xstest::Python(dir, R"(
import xml.etree.ElementTree as ET
root = ET.Element('queue')
for name, note in [('a&b', 'x<y>z'), (' outbox', ''), ('"quoted" \'single\'', '&lt; stays text')]:
    item = ET.SubElement(root, 'item')
    ET.SubElement(item, 'name').text = name
    ET.SubElement(item, 'note').text = note
    ET.SubElement(item, 'other').text = 'ignored'
ET.ElementTree(root).write(')" +
                          (dir / "python.xml") + R"(', encoding='us-ascii',
                           xml_declaration=True)
)");
  rt::Queue<Pair> back;
  QuireXML theirs;
  theirs.Init(back, dir / "python.xml");
  ASSERT_EQ(theirs.Load(), 0);
  ASSERT_EQ(back.Records(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(back.At(i + 1).NAME.View(), rows[i].first);
    EXPECT_EQ(back.At(i + 1).NOTE.View(), rows[i].second);
  }
}

// Every control byte but TAB, LF and CR (and NUL, which a text field cannot hold) is written as
// a character reference, so that no raw one is in the file, and read back as the byte; the bytes
// around them (blank, "~", bytes above 127) are written as they are.
TEST(Interop, ControlBytesAreWrittenAsReferencesAndReadBackAsTheBytes) {
  TempDir dir;
  std::vector<unsigned char> bytes;
  for (unsigned b = 1; b < 0x20; ++b) bytes.push_back(static_cast<unsigned char>(b));
  for (unsigned b : {0x20u, 0x7Eu, 0x7Fu, 0x80u, 0xFFu})
    bytes.push_back(static_cast<unsigned char>(b));
  rt::Queue<Pair> q;
  for (const unsigned char b : bytes) {
    q.rec.NAME = std::string("a") + char(b) + "z";
    q.rec.NOTE = std::to_string(b);
    q.Add();
  }
  QuireXML out;
  out.Init(q, dir / "c.xml");
  ASSERT_EQ(out.Save(), 0);
  const std::string file = xstest::ReadFile(dir / "c.xml");
  for (const unsigned char b : bytes) {
    SCOPED_TRACE("byte " + std::to_string(b));
    const bool raw = b >= 0x20 ? b != 0x7F : b == '\t' || b == '\n' || b == '\r';
    const std::string written =
        raw ? std::string("a") + char(b) + "z" : "a&#" + std::to_string(b) + ";z";
    EXPECT_NE(file.find("<name>" + written + "</name>"), std::string::npos);
    if (!raw) {
      EXPECT_EQ(file.find(char(b)), std::string::npos) << "written raw";
    }
  }
  rt::Queue<Pair> back;
  QuireXML in;
  in.Init(back, dir / "c.xml");
  ASSERT_EQ(in.Load(), 0);
  ASSERT_EQ(back.Records(), bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i)
    EXPECT_EQ(back.At(i + 1).NAME.View(), std::string("a") + char(bytes[i]) + "z")
        << "byte " << unsigned(bytes[i]);
}

}  // namespace
