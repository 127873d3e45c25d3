#include "rt/dll.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "rt/tests/temp_folder.h"

namespace {

using Answer = int (*)();
constexpr const char* kProc = "rt_test_plugin_answer";

// A private copy of the test plug-in under `name`: a library of its own for the loader, so
// that each case starts with it unloaded.
std::string CopyPlugin(const rt_test::TempFolder& dir, const std::string& name) {
  const std::string to = dir / name;
  std::filesystem::copy_file(RT_TEST_PLUGIN, to);
  return to;
}

bool IsLoaded(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

struct ProgramFolderGuard {
  ~ProgramFolderGuard() { rt::SetProgramFolder(""); }
};

// What a slot holds after one call and after a second call, and whether the second call went
// to the loader again.
TEST(Dll, LoadsOnceAndRemembersAFailureForGood) {
  rt_test::TempFolder dir;
  ProgramFolderGuard guard;
  rt::SetProgramFolder(dir.Path());
  const std::string present = CopyPlugin(dir, "libpresent.so");
  const std::string no_symbol = CopyPlugin(dir, "libnosymbol.so");
  const struct {
    const char* name;
    std::string library;
    const char* proc;
    int result;
    bool dlopen_called;
  } cases[] = {
      {"missing library", dir / "libmissing.so", kProc, 1, true},
      {"missing procedure", no_symbol, "no_such_procedure", 1, true},
      {"present", present, kProc, 0, true},
      {"plug-in by bare name, from the program folder", "present", kProc, 0, true},
      {"plug-in with a .dll name", "present.dll  ", kProc, 0, true},
      {"not in the program folder: the search path is never tried", "libc.so.6", "getpid", 1,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt::ProcSlot slot{0}, module{0};
    std::string error;
    const uint64_t before = rt::LibraryLoadAttempts();
    EXPECT_EQ(
        rt::LoadProc(c.library, c.proc, slot, &module, rt::LibrarySearch::ProgramFolder, &error),
        c.result);
    EXPECT_EQ(rt::LibraryLoadAttempts() - before, c.dlopen_called ? 1u : 0u);
    if (c.result == 0) {
      ASSERT_NE(rt::ProcAs<Answer>(slot), nullptr);
      EXPECT_EQ(rt::ProcAs<Answer>(slot)(), 42);
      EXPECT_NE(module.load(), 0);
      EXPECT_TRUE(error.empty());
    } else {
      EXPECT_EQ(slot.load(), -1);
      EXPECT_EQ(module.load(), 0);
      EXPECT_FALSE(error.empty());
    }
    const intptr_t held = slot.load();
    const uint64_t again = rt::LibraryLoadAttempts();
    EXPECT_EQ(rt::LoadProc(c.library, c.proc, slot), c.result);
    EXPECT_EQ(rt::LibraryLoadAttempts(), again);  // never loaded twice, never retried
    EXPECT_EQ(slot.load(), held);
  }
  EXPECT_FALSE(IsLoaded(no_symbol));  // a library without the procedure is let go
  EXPECT_TRUE(IsLoaded(present));
}

// A system library is asked only for a procedure rt/system_procs.h lists (the names the check
// over the built objects reads): any other is refused before the library is loaded.
TEST(Dll, SystemLibrariesComeFromTheSearchPathAndOnlyForListedProcedures) {
  rt::ProcSlot slot{0};
  ASSERT_EQ(rt::LoadProc("libz.so.1", "zlibVersion", slot, nullptr, rt::LibrarySearch::System), 0);
  using Version = const char* (*)();
  EXPECT_EQ(std::string(rt::ProcAs<Version>(slot)()).substr(0, 2), "1.");
  for (const char* unlisted : {"open", "getpid", "zipOpen"}) {
    SCOPED_TRACE(unlisted);
    rt::ProcSlot refused{0};
    std::string why;
    const uint64_t attempts = rt::LibraryLoadAttempts();
    EXPECT_EQ(
        rt::LoadProc("libc.so.6", unlisted, refused, nullptr, rt::LibrarySearch::System, &why), 1);
    EXPECT_EQ(refused.load(), -1);
    EXPECT_EQ(rt::LibraryLoadAttempts(), attempts);
    EXPECT_EQ(why, "procedure " + std::string(unlisted) + " is not one the program may look up");
  }
  EXPECT_EQ(rt::ResolveLibrary("libz.so.1", rt::LibrarySearch::System), "libz.so.1");
  EXPECT_EQ(rt::ResolveLibrary("/opt/x/libq.so", rt::LibrarySearch::ProgramFolder),
            "/opt/x/libq.so");
  EXPECT_EQ(rt::ResolveLibrary("  ", rt::LibrarySearch::System), "");
}

TEST(Dll, ThreadsSharingASlotAllGetTheSameProcedure) {
  rt_test::TempFolder dir;
  const std::string lib = CopyPlugin(dir, "libshared.so");
  rt::ProcSlot slot{0};
  constexpr int kThreads = 8;
  std::vector<int> results(kThreads, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] { results[size_t(i)] = rt::LoadProc(lib, kProc, slot); });
  for (auto& t : threads) t.join();
  for (int r : results) EXPECT_EQ(r, 0);
  EXPECT_EQ(rt::ProcAs<Answer>(slot)(), 42);
}

TEST(Dll, TheProgramFolderIsWhereTheProgramLies) {
  const std::string folder = rt::ProgramFolder();
  EXPECT_TRUE(std::filesystem::exists(folder + "/rt_tests")) << folder;
}

}  // namespace
