#include "server/tests/support/transcript.h"

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "core/brand.h"
#include "rt/fixed.h"

namespace servertest {
namespace {

std::string Replace(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
    s.replace(at, from.size(), to);
  return s;
}

std::string RegexEscape(const std::string& s) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(s, special, R"(\$&)");
}

std::string Unescape(std::string_view s) {
  std::string o;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char c = s[++i];
      o += c == '0' ? '\0' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
    } else {
      o += s[i];
    }
  }
  return o;
}

}  // namespace

std::vector<std::string> TranscriptNames(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.size() > 4 && n.ends_with(".txt")) names.push_back(n.substr(0, n.size() - 4));
    }
    ::closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadTranscript(const std::string& folder, const std::string& name) {
  std::ifstream in(folder + "/" + name + ".txt");
  EXPECT_TRUE(in.good()) << folder << "/" << name << ".txt";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::pair<std::string, std::string>> TranscriptSettings(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in{std::string(text)};
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("= set ")) continue;
    std::istringstream words(line.substr(6));
    std::string name, value;
    words >> name >> value;
    out.emplace_back(name, value);
  }
  return out;
}

void RunTranscript(std::string_view text, const std::string& where, const TranscriptPeer& peer) {
  const std::string full(rt::Clip(core::GlobalBrand().INFO.FULLNAME.View()));
  std::istringstream in{std::string(text)};
  std::string pending;                             // command lines not sent yet
  std::vector<std::pair<bool, std::string>> logs;  // (wanted, text), checked at the end
  std::string line;
  int number = 0;
  bool ended = false;  // "= closed" came
  auto flush = [&] {
    if (!pending.empty()) peer.send(pending), pending.clear();
  };
  // The server's close, with nothing before it that no line of the transcript took.
  auto closes = [&](const char* when) {
    std::string rest;
    const bool closed = peer.closed(rest);
    EXPECT_TRUE(closed) << where << ": the server did not close" << when;
    EXPECT_EQ(rest, "") << where << ": replies the transcript did not expect";
    return closed && rest.empty();
  };
  while (std::getline(in, line)) {
    ++number;
    SCOPED_TRACE(where + ":" + std::to_string(number) + ": " + line);
    if (line.empty() || line[0] == '#') continue;
    const std::string tag = line.substr(0, 2);
    const std::string rest = line.size() > 3 ? line.substr(3) : "";
    if (tag == "C:") {
      pending += Unescape(rest) + "\r\n";
    } else if (tag == "S:") {
      flush();
      ASSERT_EQ(peer.line(), Replace(rest, "{FULLNAME}", full));
    } else if (tag == "S~") {
      flush();
      const std::string got = peer.line();
      ASSERT_TRUE(std::regex_match(got, std::regex(Replace(rest, "{FULLNAME}", RegexEscape(full)))))
          << got;
    } else if (line == "= closed") {
      flush();
      ended = true;
      if (!closes("")) return;
    } else if (line.starts_with("= set ")) {
      // applied by the caller before the connection opened
    } else if (line.starts_with("= logged ")) {
      logs.emplace_back(true, line.substr(9));
    } else if (line.starts_with("= not logged ")) {
      logs.emplace_back(false, line.substr(13));
    } else {
      FAIL() << "not a transcript line";
    }
  }
  EXPECT_TRUE(pending.empty()) << where << ": command lines after the last reply";
  if (!ended) {
    // Every command has had its replies; at the end of its input the server closes, and what
    // came before that close is surplus.
    peer.endInput();
    if (!closes(" at the end of its input")) return;
  }
  for (const auto& [wanted, t] : logs) {
    ASSERT_TRUE(peer.logged) << where << ": this runner has no log";
    EXPECT_EQ(peer.logged(t), wanted) << where << ": " << (wanted ? "logged " : "not logged ") << t;
  }
}

}  // namespace servertest
