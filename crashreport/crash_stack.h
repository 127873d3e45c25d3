// The stack part of a report: the walk's frames, the return addresses found between them, and
// the description of each code address.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "crashreport/crash_record.h"
#include "crashreport/crash_symbol_line.h"
#include "crashreport/crash_symbols.h"

namespace crashreport {

class qvGPF;

class StackText {
 public:
  StackText(qvGPF& reporter, const CrashRecord& record);

  // The stack trace text (at most 20,000 characters).
  std::string StackDetails();
  // A code address described: its line, procedure, source and module; the short form pads
  // each item for columns.
  std::string GetSymbol(uint64_t address, bool short_form);

 private:
  std::string StackDump(uint64_t from, uint64_t to, int level);
  SymbolLabels Labels() const;
  std::string Version(const std::string& module);

  qvGPF& r_;
  const CrashRecord& rec_;
  Symbols symbols_;
  std::map<std::string, std::string> versions_;
};

// An address as the report shows it: 16 hexadecimal digits, upper case.
std::string HexAddress(uint64_t v);
// A value in 8 hexadecimal digits, upper case.
std::string Hex8(uint32_t v);

}  // namespace crashreport
