// The crash record as the reporting run reads it back, and the fault codes chosen from it.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "crashreport/crash_record.h"

namespace crashreport {
namespace {

const char kRecord[] =
    "crash record 1\n"
    "signal 11\n"
    "code 2\n"
    "addr 0000000000000010\n"
    "err 0000000000000006\n"
    "pc 00005555deadbeef\n"
    "sp 00007ffc00001000\n"
    "reg RAX 0000000000000001\n"
    "dumpfile Data/Logs/crash.log\n"
    "title Devev Udizev\n"
    "append 1\n"
    "justemail 0\n"
    "maps\n"
    "5555deadb000-5555deadc000 r-xp 00000000 08:01 12 /usr/bin/mailserver\n"
    "end maps\n"
    "unwinder 1\n"
    "frame 00005555deadbeef 00007ffc00001000\n"
    "frame 00005555deadb00f 00007ffc00001040\n"
    "stack 00007ffc00001000\n"
    "s 0000000000000007\n"
    "s 00005555deadb00f\n"
    "thread 3\n"
    "end\n";

TEST(CrashRecord, ReadsTheFactsTheHandlerWrote) {
  CrashRecord r;
  ASSERT_TRUE(r.Parse(kRecord));
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.addr, 0x10u);
  EXPECT_EQ(r.pc, 0x5555deadbeefu);
  EXPECT_EQ(r.dump_file, "Data/Logs/crash.log");
  EXPECT_EQ(r.title, "Devev Udizev");
  EXPECT_TRUE(r.append);
  EXPECT_FALSE(r.just_email);
  EXPECT_EQ(r.maps, "5555deadb000-5555deadc000 r-xp 00000000 08:01 12 /usr/bin/mailserver\n");
  ASSERT_EQ(r.frames.size(), 2u);
  EXPECT_EQ(r.frames[1].sp, 0x7ffc00001040u);
  EXPECT_EQ(r.thread, 3);
  ASSERT_EQ(r.registers.size(), 1u);
  EXPECT_EQ(r.registers[0].first, "RAX");
  uint64_t v = 0;
  EXPECT_TRUE(r.StackWord(0x7ffc00001008, v));
  EXPECT_EQ(v, 0x5555deadb00fu);
  EXPECT_FALSE(r.StackWord(0x7ffc00001010, v));  // past the words saved
  EXPECT_FALSE(r.StackWord(0x7ffc00001004, v));  // not a word's address
  EXPECT_FALSE(r.StackWord(0x7ffc00000ff8, v));
}

TEST(CrashRecord, ACutOrForeignTextIsNoRecordAndNeverAFault) {
  const std::string whole = kRecord;
  for (size_t n = 0; n < whole.size(); ++n) {
    CrashRecord r;
    const bool ok = r.Parse(whole.substr(0, n));
    if (n < whole.find("signal")) {
      EXPECT_FALSE(ok) << n;
    }
  }
  for (const char* text : {"", "crash record 2\nsignal 11\n", "signal 11\n",
                           "crash record 1\nsignal x\nframe\nframe zz\nmaps\nno end",
                           "crash record 1\nsignal 6\ns\nstack\nreg\n"}) {
    CrashRecord r;
    r.Parse(text);  // what matters: no fault, no hang
  }
}

TEST(CrashRecord, FaultCodesFollowTheSignal) {
  const struct {
    int signal, code;
    uint64_t addr, sp;
    uint32_t fault;
  } cases[] = {
      {SIGSEGV, SEGV_MAPERR, 0, 0x7ffc00001000, kAccessViolation},
      {SIGSEGV, SEGV_MAPERR, 0x7ffc00000ff8, 0x7ffc00001000, kStackOverflow},
      {SIGSEGV, SI_USER, 0, 0x7ffc00001000, 0},  // sent, not a fault
      {SIGBUS, BUS_ADRERR, 0x1000, 0, 0xC0000006},
      {SIGBUS, BUS_ADRALN, 0x1001, 0, 0x80000002},
      {SIGFPE, FPE_INTDIV, 0, 0, 0xC0000094},
      {SIGFPE, FPE_FLTDIV, 0, 0, 0xC000008E},
      {SIGILL, ILL_ILLOPN, 0, 0, 0xC000001D},
      {SIGILL, ILL_PRVOPC, 0, 0, 0xC0000096},
      {SIGABRT, SI_TKILL, 0, 0, 0},
  };
  for (const auto& c : cases) {
    CrashRecord r;
    r.signal = c.signal;
    r.code = c.code;
    r.addr = c.addr;
    r.sp = c.sp;
    EXPECT_EQ(FaultCode(r), c.fault) << c.signal << " " << c.code;
  }
}

}  // namespace
}  // namespace crashreport
