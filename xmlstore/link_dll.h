// LinkDLL: loads shared libraries by name at run time and fetches their functions.
#pragma once

#include <deque>
#include <string>
#include <string_view>

#include "rt/dll.h"
#include "xmlstore/quire_base.h"

namespace xmlstore {

// Libraries are loaded through rt::LoadProc: a plug-in by absolute path from the program's folder
// (never along the search path), a system library ("libminizip.so.1") when SEARCH says so. They
// stay loaded for the life of the process.
class LinkDLL : public QuireBase {
 public:
  int32_t DONTDISPLAYMESSAGES = 0;  // 1 = no stop message when a library or function is missing
  rt::LibrarySearch SEARCH = rt::LibrarySearch::ProgramFolder;

  // Stores the address of `function` of library `dll` in *pointer. A library that failed to
  // load, or a function that was not found, is not tried again. Returns 0, or -1 with *pointer
  // null and, unless DONTDISPLAYMESSAGES, the stop message "Can't load DLL " dll or
  // "Can't load function " function " in DLL " dll.
  virtual int LoadFunction(std::string_view function, std::string_view dll, void** pointer);

 private:
  struct Module {
    std::string name;
    rt::ProcSlot handle{0};  // the library's handle once a function of it was loaded
    bool failed = false;     // the library could not be loaded: not tried again
  };
  struct Function {
    std::string dll, name;
    rt::ProcSlot slot{0};
  };
  std::deque<Module> _DLLMODULES;  // deques: the slots must not move
  std::deque<Function> functions_;
};

}  // namespace xmlstore
