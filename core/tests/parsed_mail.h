// A stored message file as Python's email package reads it (tests/tools/parse_mail.py).
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace core_test {

// The parse of `file`; a null value when the parser could not run or failed.
inline nlohmann::json ParseMail(const std::string& file) {
  const std::string cmd = "/usr/bin/python3 '" + std::string(MS_SOURCE_DIR) +
                          "/tests/tools/parse_mail.py' '" + file + "' 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0 && out.size() < (64u << 20))
      out.append(buf, n);
    if (::pclose(p) != 0) return nullptr;
  }
  return nlohmann::json::parse(out, nullptr, false);
}

// The value of the first header field `name` ("" when there is none).
inline std::string Header(const nlohmann::json& mail, const std::string& name) {
  for (const auto& h : mail["headers"])
    if (h[0] == name) return h[1];
  return "";
}

}  // namespace core_test
