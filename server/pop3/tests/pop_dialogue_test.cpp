// The POP3 dialogue as transcripts (pop_dialogue/*.txt), each against a fresh server and store.
//
// Transcript lines: "C: text" is a command line (consecutive ones go out in one write, as a
// pipelining client sends them); "S: text" is the exact reply line expected next; "S~ regex"
// a reply line matching the whole regex; "= closed" expects the server to end the connection.
// "#" starts a comment. {FULLNAME} stands for the product's full name.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>

#include "core/brand.h"
#include "rt/fixed.h"
#include "server/pop3/tests/pop_test_host.h"

namespace {

using poptest::PopClient;

std::string TranscriptDir() {
  return std::string(MS_SOURCE_DIR) + "/server/pop3/tests/pop_dialogue";
}

std::vector<std::string> Transcripts() {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(TranscriptDir().c_str())) {
    while (dirent* e = ::readdir(d))
      if (std::string(e->d_name).ends_with(".txt"))
        names.push_back(std::string(e->d_name).substr(0, std::strlen(e->d_name) - 4));
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string RegexEscape(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

class PopDialogue : public poptest::PopHost, public ::testing::WithParamInterface<std::string> {
 protected:
  // anna: three messages of 23, 59 and 27 bytes on the wire (109 in all); bob and the system
  // outbox have blank passwords.
  void SetUp() override {
    PopHost::SetUp();
    SetPassword("anna", "Secret1");
    SetPassword("bob", "");
    const std::string envelope =
        "MAIL FROM: <a@example.com>\r\nRCPT TO: <anna@example.com>\r\nDATA\r\n";
    WriteFiles("anna", {envelope + "Subject: one\r\n\r\nHello",
                        "Subject: two\r\nFrom: b@example.com\r\n\r\nLine 1\r\n.dot\r\nLine 3\r\n",
                        envelope + "Subject: three\r\n\r\nA\r\nB\r\nC"});
  }
};

TEST_P(PopDialogue, Transcript) {
  std::ifstream in(TranscriptDir() + "/" + GetParam() + ".txt");
  ASSERT_TRUE(in.good());
  const std::string full(rt::Clip(core::GlobalBrand().INFO.FULLNAME.View()));
  PopClient client(port_);
  ASSERT_TRUE(client.Connected());
  std::string pending;  // command lines not sent yet
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    SCOPED_TRACE(GetParam() + ".txt:" + std::to_string(number) + ": " + line);
    if (line.empty() || line[0] == '#') continue;
    const std::string tag = line.substr(0, 2);
    const std::string text = line.size() > 3 ? line.substr(3) : "";
    if (tag == "C:") {
      pending += text + "\r\n";
      continue;
    }
    if (!pending.empty()) client.Send(pending), pending.clear();
    if (tag == "S:") {
      ASSERT_EQ(client.Line(), Replace(text, "{FULLNAME}", full));
    } else if (tag == "S~") {
      const std::string got = client.Line();
      ASSERT_TRUE(std::regex_match(got, std::regex(Replace(text, "{FULLNAME}", RegexEscape(full)))))
          << got;
    } else if (line == "= closed") {
      ASSERT_TRUE(client.WaitClosed());
    } else {
      FAIL() << "bad transcript line";
    }
  }
  EXPECT_TRUE(pending.empty());
}

INSTANTIATE_TEST_SUITE_P(Transcripts, PopDialogue, ::testing::ValuesIn(Transcripts()),
                         [](const auto& info) { return info.param; });

}  // namespace
