// Shared pieces of the xmlstore tests: a scratch folder, whole-file helpers, the records the
// tests bind, and a seam guard.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "rt/record.h"
#include "xmlstore/file_io.h"

namespace xstest {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "xmlstore-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline bool Exists(const std::string& path) {
  return std::filesystem::exists(path);
}

inline std::string Fixture(const std::string& name) {
  return ReadFile(std::string(MS_SOURCE_DIR) + "/xmlstore/tests/golden/" + name);
}

// Lines of LF-ended text turned into the store's CR LF lines.
inline std::string Crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Runs a shell command and returns what it printed; `status` gets its exit status.
inline std::string Run(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// Runs a Python script (written into `dir`) and returns what it printed; the script must end
// well.
template <class Dir>
std::string Python(const Dir& dir, const std::string& script) {
  WriteFile(dir / "script.py", script);
  int status = -1;
  std::string out = Run("/usr/bin/python3 " + (dir / "script.py") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// Puts the POSIX calls back when a test that replaced some of them ends.
struct OpsGuard {
  ~OpsGuard() { xmlstore::ResetOps(); }
};

// A list row: the configuration lists' kind of record.
struct Domain {
  rt::Text<80> DOMAIN;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l("Domain", sizeof(Domain), {RT_FIELD(Domain, DOMAIN)});
    return l;
  }
};

// A row with every field type the stores use.
struct Account {
  rt::Text<20> NAME;
  int32_t COUNT = 0;
  uint32_t ADDRESS = 0;
  uint8_t FLAG = 0;
  int64_t TOTAL = 0;
  rt::Text<8> CODE;
  rt::Text<40> NOTE;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l(
        "Account", sizeof(Account),
        {RT_FIELD(Account, NAME), RT_FIELD(Account, COUNT), RT_FIELD(Account, ADDRESS),
         RT_FIELD(Account, FLAG), RT_FIELD(Account, TOTAL), RT_FIELD(Account, CODE),
         RT_FIELD(Account, NOTE)});
    return l;
  }
};

// A record bound as a group: the options' kind of store.
struct Settings {
  int32_t SMTPServerPort = 25;
  rt::Text<16> SMTPSERVERIP;
  rt::Text<40> Greeting;
  uint8_t SMTPAuth = 0;
  int32_t DNSTimeOut = 15;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l("Settings", sizeof(Settings),
                                    {RT_FIELD(Settings, SMTPServerPort),
                                     RT_FIELD(Settings, SMTPSERVERIP), RT_FIELD(Settings, Greeting),
                                     RT_FIELD(Settings, SMTPAuth), RT_FIELD(Settings, DNSTimeOut)});
    return l;
  }
};

// A log row: newest first, with a row limit.
struct LogRow {
  int32_t DATE = 0;
  int32_t TIME = 0;
  rt::Text<60> TEXT;
  int32_t TYPE_ = 0;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l("LogRow", sizeof(LogRow),
                                    {RT_FIELD(LogRow, DATE), RT_FIELD(LogRow, TIME),
                                     RT_FIELD(LogRow, TEXT), RT_FIELD(LogRow, TYPE_)});
    return l;
  }
};

}  // namespace xstest
