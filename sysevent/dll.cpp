#include "rt/dll.h"

#include "sysevent/sysevent.h"

namespace sysevent {

int32_t ds_LoadDLLProc(std::string_view lib, std::string_view proc, ProcAddress& address,
                       ProcAddress* module) {
  return rt::LoadProc(lib, proc, address, module, rt::LibrarySearch::ProgramFolder);
}

}  // namespace sysevent
