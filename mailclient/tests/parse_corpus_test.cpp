// The message parser against Python's email package: mime_corpus.py writes messages made by
// the package (nested multiparts, encodings, odd names, encoded words, a delivery-status
// report, a uuencoded file, random trees) with what Python's parser reads in each; ours must
// find the same header values, text, HTML, file names and decoded bytes.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>

#include "mailclient/tests/test_parser.h"
#include "net/tests/net_test_util.h"

namespace mailclient {
namespace {

namespace fs = std::filesystem;
using test::ReadFile;

std::string Unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<std::string> UnhexList(const nlohmann::json& list) {
  std::vector<std::string> out;
  for (const auto& v : list) out.push_back(Unhex(v.get<std::string>()));
  return out;
}

std::vector<std::string> Names(const std::vector<Net_EmailAttachmentQType>& q) {
  std::vector<std::string> out;
  for (const auto& r : q) out.push_back(r.NAME);
  return out;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out;
}

// The corpus, made once per test program; its messages in name order (none when it failed).
class ParseCorpus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    root = ::testing::TempDir() + "parse_corpus_" + std::to_string(::getpid());
    fs::remove_all(root);
    corpus = root + "/corpus";
    if (!fs::exists("/usr/bin/python3")) return;
    nettest::Child gen({"/usr/bin/python3",
                        nettest::SourceDir() + "/mailclient/tests/mime_corpus.py", corpus, "40"});
    if (gen.Wait(120000) != 0) return;
    for (const auto& e : fs::directory_iterator(corpus))
      if (e.path().extension() == ".eml") messages.push_back(e.path());
    std::sort(messages.begin(), messages.end());
  }
  static void TearDownTestSuite() { fs::remove_all(root); }
  void SetUp() override { ASSERT_GE(messages.size(), 40u) << "mime_corpus.py failed"; }
  static std::string root, corpus;
  static std::vector<fs::path> messages;
};
std::string ParseCorpus::root, ParseCorpus::corpus;
std::vector<fs::path> ParseCorpus::messages;

TEST_F(ParseCorpus, FindsWhatPythonsEmailPackageFinds) {
  int checked_files = 0;
  for (const auto& path : messages) {
    SCOPED_TRACE(path.filename().string());
    const nlohmann::json want =
        nlohmann::json::parse(ReadFile(fs::path(path).replace_extension(".json")));
    const std::string files = root + "/files/" + path.stem().string();
    fs::create_directories(files);
    test::Parser p;
    p.Init(0);
    p.ATTACHMENTPATH = files;
    EXPECT_EQ(p.Parse(ReadFile(path)), 0);
    EXPECT_EQ(p.TOLIST, Unhex(want["to"])) << "To";
    EXPECT_EQ(p.CCLIST, Unhex(want["cc"])) << "Cc";
    EXPECT_EQ(p.FROM, Unhex(want["from"])) << "From";
    EXPECT_EQ(p.SUBJECT, Unhex(want["subject"])) << "Subject";
    EXPECT_EQ(p.MESSAGETEXT, Unhex(want["text"])) << "text";
    EXPECT_EQ(p.MESSAGEHTML, Unhex(want["html"])) << "HTML";
    EXPECT_EQ(Names(*p.ATTACHMENTLISTQ), UnhexList(want["attachments"])) << "attachments";
    EXPECT_EQ(p.ATTACHMENTLIST, Joined(UnhexList(want["attachments"])));
    EXPECT_EQ(Names(*p.EMBEDLISTQ), UnhexList(want["embeds"])) << "embedded parts";
    for (const auto& [name, bytes] : want["files"].items()) {
      EXPECT_EQ(ReadFile(files + "/" + Unhex(name)), Unhex(bytes)) << Unhex(name);
      ++checked_files;
    }
    const auto& dsn = want["dsn"];
    const auto field = [&](const char* k) {
      return dsn.contains(k) ? dsn[k].get<std::string>() : std::string();
    };
    EXPECT_EQ(p.DELIVERYSTATUSORIGINALRECIPIENT, field("original-recipient"));
    EXPECT_EQ(p.DELIVERYSTATUSFINALRECIPIENT, field("final-recipient"));
    EXPECT_EQ(p.DELIVERYSTATUSACTION, field("action"));
    EXPECT_EQ(p.DELIVERYSTATUSSTATUS, field("status"));
    EXPECT_EQ(p.DELIVERYSTATUSREMOTEMTA, field("remote-mta"));
    EXPECT_EQ(p.DELIVERYSTATUSDIAGNOSTICCODE, field("diagnostic-code"));
    EXPECT_EQ(p.DELIVERYSTATUSLASTATTEMPTDATE, field("last-attempt-date"));
    EXPECT_EQ(Joined(p.errors), "");
    p.Kill();
  }
  EXPECT_GT(checked_files, 60);
  // Nothing was written outside each message's own folder.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    EXPECT_TRUE(e.path().parent_path().parent_path() == root + "/files" ||
                e.path().parent_path() == corpus)
        << e.path();
  }
}

// A bounded random loop over damaged copies of the corpus (cut, bytes changed, delimiters and
// header lines thrown in): the parser stays within its input and its bounds. Longer runs:
// bench/fuzz_mime.
TEST_F(ParseCorpus, SurvivesDamagedMessages) {
  class Sink : public test::Parser {
   public:
    int32_t _SaveAttachedFile(const std::string& path, const std::string& name,
                              std::string_view bytes, std::string_view) override {
      EXPECT_EQ(path, "att/" + name);
      saved += bytes.size();
      return 0;
    }
    size_t saved = 0;
  } p;
  p.Init(0);
  p.ATTACHMENTPATH = "att";
  std::mt19937 g(7);
  const std::vector<std::string> inserts = {
      "\r\n--",      "\r\n\r\n",   "=?utf-8?b?",
      "?=",          "begin 644 ", "\r\nContent-Type: multipart/mixed; boundary=",
      "\r\nend\r\n", "=\r\n",      "\r\n\t"};
  int runs = 0;
  for (const auto& path : messages) {
    std::string m = ReadFile(path);
    if (m.size() > 200000) m.resize(200000);
    for (int i = 0; i < 30; ++i, ++runs) {
      std::string d = m;
      for (int k = 1 + int(g() % 8); k > 0 && !d.empty(); --k) {
        const size_t at = g() % d.size();
        switch (g() % 4) {
          case 0:
            d[at] = char(g());
            break;
          case 1:
            d.insert(at, inserts[g() % inserts.size()]);
            break;
          case 2:
            d.erase(at, g() % 64);
            break;
          default:
            d.insert(at, d.substr(g() % d.size(), g() % 200));
            break;
        }
      }
      p.OPTIONSINCLUDETEXTATTACHMENTSINTEXT = i & 1;
      p.saved = 0;
      ASSERT_EQ(p.Parse(d), 0);
      ASSERT_LE(p.MESSAGETEXT.size() + p.MESSAGEHTML.size() + p.saved, 2 * d.size());
      ASSERT_LE(p.ATTACHMENTLISTQ->size() + p.EMBEDLISTQ->size(), 256u);
    }
  }
  EXPECT_GE(runs, 1200);
  p.Kill();
}

}  // namespace
}  // namespace mailclient
