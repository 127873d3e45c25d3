// The crash record: the raw facts of one fault, written as text by the signal handler and read
// back by the run that makes the report.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crashreport {

// Names of the environment variables that carry a crash from the faulting process to the run
// that reports it: the record (kRecordFdPrefix and the number of its descriptor, which passes
// to that run), and the time a run started again after a crash (so that a program that faults
// again at once is not started again in a loop).
inline constexpr const char* kRecordEnv = "MS_CRASH_RECORD";
inline constexpr const char* kRecordFdPrefix = "/proc/self/fd/";
inline constexpr const char* kRestartedEnv = "MS_CRASH_RESTARTED";
// A run that faults within this many seconds of its start after a crash is not started again.
inline constexpr int64_t kRestartQuietSeconds = 10;
// At most this many restarts after crashes within kRestartWindowSeconds; the next crash ends
// the program.
inline constexpr int kMaxRestarts = 3;
inline constexpr int64_t kRestartWindowSeconds = 600;
// Frames walked: the report shows at most 31 (levels 0 to 30) and says when there were more.
inline constexpr int kMaxFrames = 32;

struct CrashFrame {
  uint64_t pc = 0;
  uint64_t sp = 0;
};

struct CrashRecord {
  int signal = 0;
  int code = 0;       // si_code
  uint64_t addr = 0;  // si_addr: the data address of a memory fault
  uint64_t err = 0;   // the page-fault error bits (bit 1: a write)
  uint64_t pc = 0;    // the faulting instruction
  uint64_t sp = 0;
  uint64_t fp = 0;
  std::vector<std::pair<std::string, uint64_t>> registers;  // in the order written
  int64_t time = 0;                                         // seconds since 1970
  int64_t tid = 0;
  int64_t sender = 0;
  bool nested = false;  // a second fault cut the record short  // a signal sent by another process:
                        // its process id; 0 otherwise
  int thread = 0;       // the runtime's thread number
  int field = 0, event = 0, keycode = 0;
  std::string note;  // an uncaught C++ exception: its type and text
  std::string program;
  std::vector<CrashFrame> frames;
  bool unwinder = false;  // the unwinder could be loaded
  uint64_t stack_start = 0;
  std::vector<uint64_t> stack;  // words from stack_start up
  std::string maps;             // /proc/self/maps of the faulting process
  int64_t restarted = 0;        // when the faulting run had started again after a crash; 0: not

  // The faulting process's reporter settings.
  std::string dump_file, email, title, version, report_text, execute;
  bool append = false, close_quietly = false, just_email = false, restart = false;
  bool show_details = false, split_email = false, debug_email = false, debug_log = false;
  bool always_paste = false, skip_initial = false;

  // Reads a record; false when the text is not one.
  bool Parse(std::string_view text);
  // The stack word at `at`; false when it was not saved.
  bool StackWord(uint64_t at, uint64_t& value) const;
};

// The fault codes of the report: the codes the designed platform named, chosen from the
// signal; a signal none of them fits gives 0.
uint32_t FaultCode(const CrashRecord& r);
constexpr uint32_t kAccessViolation = 0xC0000005;
constexpr uint32_t kStackOverflow = 0xC00000FD;

}  // namespace crashreport
