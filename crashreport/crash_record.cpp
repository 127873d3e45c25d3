#include "crashreport/crash_record.h"

#include <signal.h>

#include <algorithm>
#include <charconv>

namespace crashreport {
namespace {

uint64_t Hex(std::string_view s) {
  uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return v;
}

int64_t Dec(std::string_view s) {
  int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v, 10);
  return v;
}

// Splits "key value" at its first blank.
std::string_view Word(std::string_view& line) {
  const size_t sp = line.find(' ');
  std::string_view w = line.substr(0, sp);
  line = sp == std::string_view::npos ? std::string_view() : line.substr(sp + 1);
  return w;
}

}  // namespace

bool CrashRecord::Parse(std::string_view text) {
  size_t at = 0;
  auto next = [&](std::string_view& line) {
    if (at >= text.size()) return false;
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    line = text.substr(at, end - at);
    at = end + 1;
    return true;
  };
  std::string_view line;
  if (!next(line) || line != "crash record 1") return false;
  while (next(line)) {
    if (line == "maps") {
      const size_t end = text.find("\nend maps\n", at - 1);
      if (end == std::string_view::npos) break;
      maps = std::string(text.substr(at, end + 1 - at));
      at = end + 10;
      continue;
    }
    std::string_view value = line;
    const std::string_view key = Word(value);
    auto flag = [&] { return value == "1"; };
    if (key == "signal")
      signal = int(Dec(value));
    else if (key == "code")
      code = int(Dec(value));
    else if (key == "addr")
      addr = Hex(value);
    else if (key == "err")
      err = Hex(value);
    else if (key == "pc")
      pc = Hex(value);
    else if (key == "sp")
      sp = Hex(value);
    else if (key == "fp")
      fp = Hex(value);
    else if (key == "time")
      time = Dec(value);
    else if (key == "tid")
      tid = Dec(value);
    else if (key == "nested")
      nested = true;
    else if (key == "sender")
      sender = Dec(value);
    else if (key == "thread")
      thread = int(Dec(value));
    else if (key == "field")
      field = int(Dec(value));
    else if (key == "event")
      event = int(Dec(value));
    else if (key == "keycode")
      keycode = int(Dec(value));
    else if (key == "restarted")
      restarted = Dec(value);
    else if (key == "note")
      note = std::string(value);
    else if (key == "program")
      program = std::string(value);
    else if (key == "unwinder")
      unwinder = flag();
    else if (key == "reg") {
      const std::string_view name = Word(value);
      registers.emplace_back(std::string(name), Hex(value));
    } else if (key == "frame") {
      const std::string_view pc_text = Word(value);
      frames.push_back({Hex(pc_text), Hex(value)});
    } else if (key == "stack")
      stack_start = Hex(value);
    else if (key == "s")
      stack.push_back(Hex(value));
    else if (key == "dumpfile")
      dump_file = std::string(value);
    else if (key == "email")
      email = std::string(value);
    else if (key == "title")
      title = std::string(value);
    else if (key == "version")
      version = std::string(value);
    else if (key == "reporttext")
      report_text = std::string(value);
    else if (key == "execute")
      execute = std::string(value);
    else if (key == "append")
      append = flag();
    else if (key == "closequietly")
      close_quietly = flag();
    else if (key == "justemail")
      just_email = flag();
    else if (key == "restart")
      restart = flag();
    else if (key == "showdetails")
      show_details = flag();
    else if (key == "splitemail")
      split_email = flag();
    else if (key == "debugemail")
      debug_email = flag();
    else if (key == "debuglog")
      debug_log = flag();
    else if (key == "alwayspaste")
      always_paste = flag();
    else if (key == "skipinitial")
      skip_initial = flag();
  }
  return signal != 0;
}

bool CrashRecord::StackWord(uint64_t at, uint64_t& value) const {
  if (at < stack_start || (at - stack_start) % 8 != 0) return false;
  const uint64_t i = (at - stack_start) / 8;
  if (i >= stack.size()) return false;
  value = stack[i];
  return true;
}

uint32_t FaultCode(const CrashRecord& r) {
  // A signal another process (or this one) sent is no fault of the code: it is named as sent.
  if (r.code <= 0) return 0;
  switch (r.signal) {
    case SIGSEGV: {
      // A fault just below the stack pointer is the stack's guard page.
      const bool overflow = r.sp != 0 && r.addr + 65536 >= r.sp && r.addr < r.sp + 4096;
      return overflow ? kStackOverflow : kAccessViolation;
    }
    case SIGBUS:
      return r.code == BUS_ADRALN ? 0x80000002 : 0xC0000006;
    case SIGFPE:
      switch (r.code) {
        case FPE_INTDIV:
          return 0xC0000094;
        case FPE_INTOVF:
          return 0xC0000095;
        case FPE_FLTDIV:
          return 0xC000008E;
        case FPE_FLTOVF:
          return 0xC0000091;
        case FPE_FLTUND:
          return 0xC0000093;
        case FPE_FLTRES:
          return 0xC000008F;
        case FPE_FLTINV:
          return 0xC0000090;
        case FPE_FLTSUB:
          return 0xC000008C;
        default:
          return 0xC0000090;
      }
    case SIGILL:
      return r.code == ILL_PRVOPC || r.code == ILL_PRVREG ? 0xC0000096 : 0xC000001D;
    case SIGTRAP:
      return 0x80000003;
    default:
      return 0;
  }
}

}  // namespace crashreport
