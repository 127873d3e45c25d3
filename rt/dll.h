// Loading shared objects and their procedures by name at run time (dlopen), with a failure
// remembered for good: a library or procedure that could not be loaded is never tried again.
//
// The caller keeps one slot per procedure, starting at 0: 0 = not tried yet, -1 = failed,
// anything else the procedure's address. Slots are atomic, so threads may share one; two that
// load at the same moment both get the same result.
//
// A plug-in named without a folder ("Stub") is looked for in the program's own folder only,
// by absolute path, never along the loader's search path: a library of the same name planted
// elsewhere is never run. System libraries ("libminizip.so.1") are asked for with
// LibrarySearch::System, and only for the procedures rt/system_procs.h lists: the check over the
// built objects holds each of those names to its rules as if the program called it directly.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

using ProcSlot = std::atomic<intptr_t>;

enum class LibrarySearch {
  ProgramFolder,  // "<program folder>/<name>", "<name>.so", "lib<name>.so" (".dll" dropped)
  System,         // the loader's search path
};

// Fills `slot` with the address of `proc` in `library` unless it holds a result already.
// Returns 0 when the slot holds the procedure, 1 when it does not (now or from before). On a
// load, `module` (when given) gets the library's handle; a library without the procedure is
// unloaded again. `error`, when given, gets the reason of a failure made by this call.
int LoadProc(std::string_view library, std::string_view proc, ProcSlot& slot,
             ProcSlot* module = nullptr, LibrarySearch search = LibrarySearch::ProgramFolder,
             std::string* error = nullptr);

// The procedure in a slot filled by LoadProc, as a function pointer (nullptr when none).
template <class F>
F ProcAs(const ProcSlot& slot) {
  const intptr_t v = slot.load(std::memory_order_acquire);
  return v == 0 || v == -1 ? nullptr : reinterpret_cast<F>(v);
}

// The path handed to dlopen for a library name; "" when a plug-in is not in the program's
// folder. Trailing blanks of the name are ignored; a name with a "/" is taken as it stands.
std::string ResolveLibrary(std::string_view library, LibrarySearch search);

// The folder of the running program (from /proc/self/exe), unless set.
std::string ProgramFolder();
void SetProgramFolder(std::string folder);

// Number of dlopen calls made so far (tests see that a remembered failure is not retried).
uint64_t LibraryLoadAttempts();

}  // namespace rt
