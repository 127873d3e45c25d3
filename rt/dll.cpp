#include "rt/dll.h"

#include <dlfcn.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <vector>

#include "rt/durable.h"
#include "rt/fixed.h"
#include "rt/mutex.h"
#include "rt/system_procs.h"

namespace rt {
namespace {

std::atomic<uint64_t> g_attempts{0};

rt::Mutex& FolderMutex() {
  static rt::Mutex* m = new rt::Mutex(rt::LockRank::kLeaf, "the plug-in folder");
  return *m;
}
std::string& FolderOverride() {
  static std::string* s = new std::string;
  return *s;
}

bool IsRegularFile(const std::string& path) {
  struct stat sb;
  return ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

// Stores a result unless another thread stored one first; returns what the slot holds.
intptr_t Settle(ProcSlot& slot, intptr_t value) {
  intptr_t expected = 0;
  slot.compare_exchange_strong(expected, value, std::memory_order_acq_rel);
  return slot.load(std::memory_order_acquire);
}

// Whether `proc` is one of rt/system_procs.h, the names a system library is asked for.
bool IsListedSystemProc(std::string_view proc) {
#define MS_LISTED(lib, name) #name,
  static constexpr std::string_view kListed[] = {MS_SSL_PROCS(MS_LISTED) MS_ZIP_PROCS(MS_LISTED)};
#undef MS_LISTED
  for (std::string_view listed : kListed)
    if (listed == proc) return true;
  return false;
}

}  // namespace

std::string ProgramFolder() {
  {
    rt::MutexGuard g(FolderMutex());
    if (!FolderOverride().empty()) return FolderOverride();
  }
  char buf[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  return FolderOf(std::string(buf, size_t(n)));
}

void SetProgramFolder(std::string folder) {
  rt::MutexGuard g(FolderMutex());
  FolderOverride() = std::move(folder);
}

std::string ResolveLibrary(std::string_view library, LibrarySearch search) {
  const std::string name(Clip(library));
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return name;
  if (search == LibrarySearch::System) return name;
  std::string base = name;
  if (base.size() > 4 && EqualNoCase(std::string_view(base).substr(base.size() - 4), ".dll"))
    base.resize(base.size() - 4);
  std::vector<std::string> candidates = {name};
  if (!base.ends_with(".so"))
    candidates.insert(candidates.end(), {base + ".so", "lib" + base + ".so"});
  const std::string folder = ProgramFolder();
  for (const auto& c : candidates)
    if (IsRegularFile(folder + "/" + c)) return folder + "/" + c;
  return {};
}

int LoadProc(std::string_view library, std::string_view proc, ProcSlot& slot, ProcSlot* module,
             LibrarySearch search, std::string* error) {
  intptr_t v = slot.load(std::memory_order_acquire);
  if (v == -1) return 1;
  if (v != 0) return 0;
  if (search == LibrarySearch::System && !IsListedSystemProc(Clip(proc))) {
    if (error)
      *error = "procedure " + std::string(Clip(proc)) + " is not one the program may look up";
    return Settle(slot, -1) == -1 ? 1 : 0;
  }
  const std::string path = ResolveLibrary(library, search);
  if (path.empty()) {
    if (error)
      *error = "library " + std::string(Clip(library)) + " not found in " + ProgramFolder();
    return Settle(slot, -1) == -1 ? 1 : 0;
  }
  ++g_attempts;
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) {
      const char* why = ::dlerror();
      *error = why ? why : "dlopen failed: " + path;
    }
    return Settle(slot, -1) == -1 ? 1 : 0;
  }
  ::dlerror();
  void* address = ::dlsym(handle, std::string(Clip(proc)).c_str());
  if (!address) {
    if (error) {
      const char* why = ::dlerror();
      *error = why ? why : "no procedure " + std::string(proc) + " in " + path;
    }
    ::dlclose(handle);
    return Settle(slot, -1) == -1 ? 1 : 0;
  }
  if (module) module->store(reinterpret_cast<intptr_t>(handle), std::memory_order_release);
  // The library stays loaded for the life of the process, whoever won the race.
  return Settle(slot, reinterpret_cast<intptr_t>(address)) == -1 ? 1 : 0;
}

uint64_t LibraryLoadAttempts() {
  return g_attempts.load();
}

}  // namespace rt
