// The base of the application's stores: a QuireXML store that guards the files it could not
// read and puts the loaded data in order.
#pragma once

#include <string>

#include "xmlstore/quire_xml.h"

namespace core {

class AppStore : public xmlstore::QuireXML {
 public:
  // Loads (AfterLoad puts the data in order). A file that exists but cannot be read whole
  // (anything but "file not found") is raised as a notice and the data stays as it was. A
  // store of settings then refuses to save over the file (xmlstore's -60) until it is saved
  // explicitly; any other store (a log, a status record) keeps the file as "<name>.bad" and
  // goes on from there.
  int Load() override;

  // 1 (the default): the store holds the administrator's settings, which are never replaced by
  // what the program could read of them. 0: a log or status record the program writes itself.
  int32_t SETTINGS = 1;

  // A save the administrator asked for: when the last load failed, the unreadable file is kept
  // as "<name>.bad" first, then the store is saved.
  int ExplicitSave();

 private:
  // Keeps the file's bytes as "<name>.bad" (an older one gives way): 0, or errno.
  int KeepAsBad(std::string& bad);
};

// A name usable as a mailbox (also a folder name below the data folder): not blank, no blank,
// no "/" or "\", not starting with ".". The system outbox " outbox" is not a user name.
bool ValidMailBoxName(std::string_view name);

}  // namespace core
