// LinkDLL: loads shared libraries by name at run time and fetches their functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "xmlstore/quire_base.h"

namespace xmlstore {

class LinkDLL : public QuireBase {
 public:
  LinkDLL() = default;
  ~LinkDLL() override;

  int32_t DONTDISPLAYMESSAGES = 0;  // 1 = no stop message when a library or function is missing

  // Loads `dll` once per name (later calls reuse its handle, and a library that failed to load
  // is not tried again) and stores the address of `function` in *pointer. Returns 0, or -1 with
  // *pointer null and, unless DONTDISPLAYMESSAGES, the stop message "Can't load DLL " dll or
  // "Can't load function " function " in DLL " dll.
  virtual int LoadFunction(std::string_view function, std::string_view dll, void** pointer);

 private:
  struct Module {
    std::string name;
    void* handle;  // null: the load failed and is not retried
  };
  std::vector<Module> _DLLMODULES;
};

}  // namespace xmlstore
