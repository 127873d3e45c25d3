// A message parser driven by hand: a message in, the results read back; errors recorded.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "mailclient/email_receive.h"

namespace mailclient::test {

class Parser : public NetEmailReceive {
 public:
  Parser() { SUPPRESSERRORMSG = 1; }
  void ErrorTrap(std::string_view text, std::string_view fn) override {
    errors.push_back(std::string(text) + " @" + std::string(fn));
  }
  int32_t Parse(std::string_view message) {
    WHOLEMESSAGE = std::string(message);
    WHOLEMESSAGELEN = int64_t(WHOLEMESSAGE.size());
    return _ProcessSplitWholeMessage();
  }
  std::vector<std::string> errors;
};

// A file's bytes, "<missing>" when it cannot be read.
inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return f ? s.str() : "<missing>";
}

}  // namespace mailclient::test
