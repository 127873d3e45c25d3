#include "core/app_store.h"

#include <unistd.h>
#include <cerrno>
#include <cstring>

#include "core/lock.h"
#include "core/notice.h"
#include "rt/durable.h"
#include "xmlstore/binary_file.h"
#include "xmlstore/io_gap.h"

namespace core {

int AppStore::KeepAsBad(std::string& bad) {
  // A copy keeps the old file's contents under the new name while a save replaces the target
  // (a second name would leave the file with two, which every read then refuses).
  bad = _CFILENAME + ".bad";
  xmlstore::IoGap gap(*_CRITICALSECTION, file_mutex_);  // file I/O, as a load's or a save's
  const int rc = rt::CopyFileSynced(_CFILENAME, bad, false);
  return rc == ENOENT ? 0 : rc;
}

int AppStore::Load() {
  // The file is read outside the lock (the store takes it for its own steps).
  const int result = QuireXML::Load();
  if (result == 0 || result == xmlstore::kErrFileNotFound) return result;
  const std::string why =
      "Could not read " + _CFILENAME + " (" + std::to_string(result) + ": " + ERRORSTR + ").";
  if (SETTINGS) {
    Notice(why +
           " The file is kept as it is and is not saved over until it is saved "
           "explicitly; the settings read before stay in use.");
    return result;
  }
  xmlstore::QuireLock g(*this);
  std::string bad;
  if (const int err = KeepAsBad(bad)) {
    Notice(why + " It could not be kept as " + bad + " (" + std::strerror(err) +
           ") and is not saved over.");
    return result;
  }
  _LOADFAILED = 0;
  Notice(why + " It is kept as " + bad + "; a new one is started.");
  return result;
}

int AppStore::ExplicitSave() {
  {
    xmlstore::QuireLock g(*this);
    if (_LOADFAILED) {
      // Without a copy of the old file nothing is saved.
      std::string bad;
      if (const int err = KeepAsBad(bad))
        return SetError(xmlstore::kErrLoadFailedBefore,
                        "Could not keep " + _CFILENAME + " as " + bad + ": " + std::strerror(err));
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
