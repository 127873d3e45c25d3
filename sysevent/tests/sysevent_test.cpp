#include "sysevent/sysevent.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "rt/tests/temp_folder.h"

namespace {

struct ProgramFolderGuard {
  ~ProgramFolderGuard() { rt::SetProgramFolder(""); }
};

// The recipient-check plug-in "Stub" is found in the program's folder by its bare name; a
// missing library or procedure is remembered and never tried again.
TEST(LoadDLLProc, FromTheProgramFolderAndSticky) {
  rt_test::TempFolder dir;
  ProgramFolderGuard guard;
  rt::SetProgramFolder(dir.Path());

  sysevent::ProcAddress missing{0};
  EXPECT_EQ(sysevent::ds_LoadDLLProc("Stub", "CheckRecipients", missing), 1);
  EXPECT_EQ(missing.load(), -1);
#ifdef TEST_PLUGIN
  std::filesystem::copy_file(TEST_PLUGIN, dir / "Stub.so");
#endif
  const uint64_t attempts = rt::LibraryLoadAttempts();
  EXPECT_EQ(sysevent::ds_LoadDLLProc("Stub", "CheckRecipients", missing), 1);  // not retried
  EXPECT_EQ(rt::LibraryLoadAttempts(), attempts);

  sysevent::ProcAddress kernel{0};
  EXPECT_EQ(sysevent::ds_LoadDLLProc("kernel32", "SetProcessAffinityMask", kernel), 1);
#ifdef TEST_PLUGIN
  sysevent::ProcAddress answer{0}, module{0};
  ASSERT_EQ(sysevent::ds_LoadDLLProc("Stub", "rt_test_plugin_answer", answer, &module), 0);
  EXPECT_NE(module.load(), 0);
  EXPECT_EQ(rt::ProcAs<int (*)()>(answer)(), 42);
  EXPECT_EQ(sysevent::ds_LoadDLLProc("Stub", "rt_test_plugin_answer", answer), 0);
  sysevent::ProcAddress absent{0};
  EXPECT_EQ(sysevent::ds_LoadDLLProc("Stub", "CheckRecipients", absent), 1);
  EXPECT_EQ(absent.load(), -1);
#endif
}

int32_t g_logoff = -1;
int32_t g_ok_answer = 1;
void OnEnd(int32_t logoff) {
  g_logoff = logoff;
}
int32_t OnOk(int32_t) {
  return g_ok_answer;
}

TEST(EndSession, HandlersStoredAndAsked) {
  EXPECT_EQ(sysevent::ds_SetEndSessionHandler(OnEnd), nullptr);
  EXPECT_EQ(sysevent::ds_SetOkToEndSessionHandler(OnOk), nullptr);
  EXPECT_EQ(sysevent::ds_SetEndSessionHandler(OnEnd), &OnEnd);

  g_ok_answer = 0;
  EXPECT_EQ(sysevent::ds_EndSession(1), 0);
  EXPECT_EQ(g_logoff, -1);  // refused: the end handler is not told
  g_ok_answer = 1;
  EXPECT_EQ(sysevent::ds_EndSession(1), 1);
  EXPECT_EQ(g_logoff, 1);
  EXPECT_EQ(sysevent::ds_SetOkToEndSessionHandler(nullptr), &OnOk);
  EXPECT_EQ(sysevent::ds_SetEndSessionHandler(nullptr), &OnEnd);
  EXPECT_EQ(sysevent::ds_EndSession(0), 1);
  EXPECT_DOUBLE_EQ(sysevent::ds_LibraryVersion(), 3.33);
  sysevent::Sound("Error.wav", "", 0);  // nothing to hear, nothing reported
}

}  // namespace
