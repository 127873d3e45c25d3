// Code addresses of a crashed process described by module, procedure, source file and line,
// from the process's memory map and the modules' files and debug information (elfutils).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace crashreport {

struct CodePlace {
  bool in_module = false;
  std::string module;  // the module's file
  bool debug = false;  // a symbol or line information was found
  int line = 0;        // 0: none
  std::string proc;    // the procedure, demangled; empty: none
  std::string src;     // the source file
};

class Symbols {
 public:
  // `maps`: the crashed process's /proc/self/maps.
  explicit Symbols(const std::string& maps);
  ~Symbols();
  Symbols(const Symbols&) = delete;
  Symbols& operator=(const Symbols&) = delete;

  CodePlace Lookup(uint64_t address);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The version of the Debian package that installed `file`, or empty.
std::string PackageVersion(const std::string& file);

}  // namespace crashreport
