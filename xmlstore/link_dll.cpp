#include "xmlstore/link_dll.h"

#include "xmlstore/notice.h"

namespace xmlstore {

int LinkDLL::LoadFunction(std::string_view function, std::string_view dll, void** pointer) {
  QuireLock lock(*this);
  *pointer = nullptr;
  Module* mod = nullptr;
  for (Module& m : _DLLMODULES)
    if (m.name == dll) mod = &m;
  if (!mod) {
    mod = &_DLLMODULES.emplace_back();
    mod->name = dll;
  }
  if (mod->failed) return -1;
  Function* fn = nullptr;
  for (Function& f : functions_)
    if (f.dll == dll && f.name == function) fn = &f;
  if (!fn) {
    fn = &functions_.emplace_back();
    fn->dll = dll;
    fn->name = function;
  }
  std::string why;
  if (rt::LoadProc(dll, function, fn->slot, &mod->handle, SEARCH, &why) == 0) {
    *pointer = rt::ProcAs<void*>(fn->slot);
    return 0;
  }
  Log(why, "LinkDLL.LoadFunction");
  // No function of the library was ever loaded: the library itself is missing.
  const bool library_missing = mod->handle.load() == 0;
  if (library_missing) mod->failed = true;
  if (!DONTDISPLAYMESSAGES)
    StopMessage(library_missing ? "Can't load DLL " + mod->name
                                : "Can't load function " + fn->name + " in DLL " + mod->name);
  return -1;
}

}  // namespace xmlstore
