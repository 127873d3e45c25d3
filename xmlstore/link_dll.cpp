#include "xmlstore/link_dll.h"

#include <dlfcn.h>

#include "xmlstore/notice.h"

namespace xmlstore {

LinkDLL::~LinkDLL() {
  for (Module& m : _DLLMODULES)
    if (m.handle) dlclose(m.handle);
}

int LinkDLL::LoadFunction(std::string_view function, std::string_view dll, void** pointer) {
  QuireLock lock(*this);
  *pointer = nullptr;
  Module* mod = nullptr;
  for (Module& m : _DLLMODULES)
    if (m.name == dll) mod = &m;
  if (!mod) {
    const std::string name(dll);
    _DLLMODULES.push_back(Module{name, dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL)});
    mod = &_DLLMODULES.back();
    if (!mod->handle) {
      Log(std::string("dlopen: ") + dlerror(), "LinkDLL.LoadFunction");
      if (!DONTDISPLAYMESSAGES) StopMessage("Can't load DLL " + name);
    }
  }
  if (!mod->handle) return -1;
  const std::string fn(function);
  *pointer = dlsym(mod->handle, fn.c_str());
  if (!*pointer) {
    if (!DONTDISPLAYMESSAGES) StopMessage("Can't load function " + fn + " in DLL " + mod->name);
    return -1;
  }
  return 0;
}

}  // namespace xmlstore
