// The base of the application's stores: a QuireXML store that guards the files it could not
// read and puts the loaded data in order.
#pragma once

#include <string>

#include "xmlstore/quire_xml.h"

namespace core {

class AppStore : public xmlstore::QuireXML {
 public:
  // Loads, then puts the data in order (AfterLoad). A file that exists but cannot be read
  // (anything but "file not found") is logged and raised as a notice; the store then refuses
  // to save over it (xmlstore's -60) until it is saved explicitly.
  int Load() override;

  // A save the administrator asked for: when the last load failed, the unreadable file is kept
  // as "<name>.bad" first, then the store is saved.
  int ExplicitSave();

 protected:
  // Runs under the process lock after a successful load.
  virtual void AfterLoad() {}
};

// A name usable as a mailbox (also a folder name below the data folder): not blank, no blank,
// no "/" or "\", not starting with ".". The system outbox " outbox" is not a user name.
bool ValidMailBoxName(std::string_view name);

}  // namespace core
