#include "core/app_store.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "core/lock.h"
#include "core/notice.h"
#include "xmlstore/binary_file.h"

namespace core {

int AppStore::Load() {
  // The file is read outside the lock (the store takes it for its own steps).
  const int result = QuireXML::Load();
  if (result == 0) {
    GlobalLock g;
    AfterLoad();
  } else if (result != xmlstore::kErrFileNotFound) {
    Notice("Could not read " + _CFILENAME + " (" + std::to_string(result) + ": " + ERRORSTR +
           "). The file is kept as it is and is not saved over until it is saved explicitly.");
  }
  return result;
}

int AppStore::ExplicitSave() {
  {
    xmlstore::QuireLock g(*this);
    if (_LOADFAILED) {
      // A hard link keeps the old file's contents under the new name while the save replaces
      // the target; an older ".bad" gives way to it. Without that copy nothing is saved.
      const std::string bad = _CFILENAME + ".bad";
      int rc = ::link(_CFILENAME.c_str(), bad.c_str());
      if (rc != 0 && errno == EEXIST && ::unlink(bad.c_str()) == 0)
        rc = ::link(_CFILENAME.c_str(), bad.c_str());
      if (rc != 0 && errno != ENOENT) {
        return SetError(xmlstore::kErrLoadFailedBefore, "Could not keep " + _CFILENAME + " as " +
                                                            bad + ": " + std::strerror(errno));
      }
      Notice("Saving " + _CFILENAME + " over a file that could not be read; the old file is " +
             bad);
      _LOADFAILED = 0;
    }
  }
  return Save();
}

bool ValidMailBoxName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  return name.find_first_of(" /\\") == std::string_view::npos;
}

}  // namespace core
