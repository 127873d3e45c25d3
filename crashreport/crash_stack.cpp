#include "crashreport/crash_stack.h"

#include <cstdio>

#include "crashreport/crash_reporter.h"

namespace crashreport {
namespace {

constexpr size_t kMaxStackText = 20000;
constexpr size_t kMaxDumpSymbolText = 200;  // a return address found between frames
constexpr int kMaxLevel = 30;

std::string TwoDigits(int n) {
  char b[16];
  std::snprintf(b, sizeof b, "%02d", n);
  return b;
}

}  // namespace

std::string HexAddress(uint64_t v) {
  char b[20];
  std::snprintf(b, sizeof b, "%016llX", static_cast<unsigned long long>(v));
  return b;
}

std::string Hex8(uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

StackText::StackText(qvGPF& reporter, const CrashRecord& record)
    : r_(reporter), rec_(record), symbols_(record.maps) {}

std::string StackText::Version(const std::string& module) {
  auto it = versions_.find(module);
  if (it == versions_.end()) it = versions_.emplace(module, r_.ProgramVersion(module)).first;
  return it->second;
}

SymbolLabels StackText::Labels() const {
  SymbolLabels l;
  l.line = r_.TEXTFORLINE.Str();
  l.proc = r_.TEXTFORPROC.Str();
  l.src = r_.TEXTFORSRC.Str();
  l.module = r_.TEXTFORMODULE.Str();
  l.line_not_found = r_.TEXTFORLINENOTFOUND.Str();
  l.no_proc = r_.TEXTFORNOPROC.Str();
  l.debug_info_not_found = r_.TEXTFORDEBUGINFONOTFOUND.Str();
  return l;
}

std::string StackText::GetSymbol(uint64_t address, bool short_form) {
  r_.DebugLogLine("GetSymbol, Start");
  const CodePlace p = symbols_.Lookup(address);
  if (!p.in_module) return r_.TEXTFORMODULENOTFOUND.Str();
  if (!p.debug) return NoDebugInfoLine(Labels(), p.module, Version(p.module));
  return FormatSymbolLine(Labels(), p, short_form);
}

// The words of one frame, from `from` up to the frame's return address just below `to` (the
// next frame's stack pointer). Without details only the words that are return addresses into
// code with line information are shown, as "???" lines: they are calls the walk may have
// stepped over.
std::string StackText::StackDump(uint64_t from, uint64_t to, int level) {
  r_.DebugLogLine("StackDump Start");
  if (to == 0) return "\n" + r_.TEXTFOREBPERROR.Str();
  const bool details = r_.SHOWDETAILS.load() != 0;
  std::string out;
  for (uint64_t at = from; at + 8 < to && out.size() < kMaxStackText; at += 8) {
    uint64_t value = 0;
    if (!rec_.StackWord(at, value)) break;
    std::string line;
    if (details) line = "\n\t" + HexAddress(at) + "h " + HexAddress(value) + "h";
    if (value > 1) {
      const CodePlace p = symbols_.Lookup(value - 1);
      if (p.line > 0) {
        const std::string text = FormatSymbolLine(Labels(), p, true, kMaxDumpSymbolText);
        line += details ? " ??? " + text : "\n??? " + HexAddress(value) + "h \t" + text;
      }
    }
    out += line;
  }
  uint64_t ret = 0;
  if (details && to >= 8 && rec_.StackWord(to - 8, ret)) {
    out += ret != 0 ? "\n[" + TwoDigits(level + 1) + "]\t" + HexAddress(to - 8) + "h " +
                          HexAddress(ret) + "h RET " + GetSymbol(ret - 1, true)
                    : "\n\t" + HexAddress(to - 8) + "h " + HexAddress(ret) + "h RET";
  }
  r_.DebugLogLine("StackDump End");
  return out;
}

std::string StackText::StackDetails() {
  r_.DebugLogLine("StackDetails, Start");
  const auto& f = rec_.frames;
  std::string out;
  for (size_t level = 0; level < f.size(); ++level) {
    if (f[level].pc == 0 || f[level].sp == 0) {
      out += "\n" + r_.TEXTFORSTACKCORRUPT.Str();
      break;
    }
    r_.DebugLogLine("StackDetails used the unwinder, sp=" + HexAddress(f[level].sp) +
                    "h pc=" + HexAddress(f[level].pc) + "h");
    const uint64_t next = level + 1 < f.size() ? f[level + 1].sp : f[level].sp;
    if (level == 0) {
      out += "\n" + (r_.SHOWDETAILS.load() ? r_.TEXTFORSTACKDUMP : r_.TEXTFORSTACKTRACE).Str();
      out += StackDump(rec_.sp, rec_.sp == 0 ? 0 : next, 0);
    } else {
      if (!r_.SHOWDETAILS.load())
        out += "\n[" + TwoDigits(int(level)) + "] " + HexAddress(f[level].pc) + "h \t" +
               GetSymbol(f[level].pc - 1, true);
      out += StackDump(f[level].sp, next, int(level));
    }
    ++r_.LEVELSDONE;
    if (level == kMaxLevel) {
      if (f.size() > level + 1) out += "\n" + r_.TEXTFORSTACKTRACESTOPPED.Str();
      break;
    }
    if (out.size() >= kMaxStackText) break;
  }
  if (out.size() > kMaxStackText) out.resize(kMaxStackText);
  return out;
}

}  // namespace crashreport
