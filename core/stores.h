// The application's XML stores: the configuration lists, the options, the information and
// statistics records and the two transaction logs, each bound to its file in the data folder.
//
// The stores live from InitStores to the end of the process; the lists and records they bind are
// the globals of globals.h. Files are written through a temporary file and renamed into place
// with mode 0600; the configuration stores are synced to disk, the status records and the logs
// (saved after every message) are not (FORCEFILEFLUSH 0): the rename keeps them whole, but a
// crash may lose their latest save.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_store.h"
#include "core/config_records.h"

namespace core {

// The options record: ports and thread count are brought back into range after a load.
class QuireXMLOptions : public AppStore {
 protected:
  void AfterLoad() override;
};

class QuireXMLDNSServers : public AppStore {
 public:
  // Sets udp := 1 and returns the first server (trailing blanks removed); empty when none.
  virtual std::string GetFirstDNSServer(int32_t& udp);
  // After a try over UDP the same server over TCP (udp := 0); after TCP the next server in
  // the list that differs from `current` over UDP (udp := 1); empty when none is left.
  virtual std::string GetNextDNSServer(std::string_view current, int32_t& udp);
};

// Domains and aliases: names lower-cased at load; the working copy of the calling thread is
// copied back only when the list was changed.
class QuireXMLDomains : public AppStore {
 public:
  uint8_t DOMAINSCHANGED = 0;
  // 0: the global list into qEditDomains; otherwise qEditDomains into the global list when
  // DOMAINSCHANGED is set.
  virtual int E_SyncEditCopy(uint8_t to_global);
  // Saves when DOMAINSCHANGED is set; a successful save clears it, so that an older working
  // copy of another window can no longer be copied over the saved list.
  virtual int E_SaveIfChanged();

 protected:
  void AfterLoad() override;
};

class QuireXMLAliases : public AppStore {
 public:
  uint8_t ALIASESCHANGED = 0;
  virtual int E_SyncEditCopy(uint8_t to_global);
  virtual int E_SaveIfChanged();

 protected:
  void AfterLoad() override;
};

class QuireXMLMailBoxes : public AppStore {
 public:
  uint8_t MAILBOXESCHANGED = 0;
  // count := _MESSAGECOUNT of the " outbox" row; 0 when the row is missing.
  virtual void E_CountOutBoxRecords(int64_t& count);
  // 0: the global list into qEditMailBoxes, each row's _ID its row number. Otherwise, when
  // MAILBOXESCHANGED is set: rows marked added are added (or, when the name exists already,
  // update it), rows marked changed update the editable fields of the row of that name (the
  // counters stay); the marks are then cleared so that a second sync adds nothing again.
  virtual int E_SyncEditCopy(uint8_t to_global);
  // When MAILBOXESCHANGED is set: sorts by name, saves, and clears the flag when saved.
  virtual int E_SaveIfChanged();

 protected:
  // Drops rows whose name cannot be a mailbox (logged) and lower-cases the names.
  void AfterLoad() override;
};

// The fields of a mailbox row that a configuration window edits: the stored ones (the name
// among them) but the icon text; never the run-time fields (the counters stay).
void CopyMailBoxEditable(const MailBoxRecord& from, MailBoxRecord& to);

// Binds `store` to `list` in the form of MailBoxes.xml: the run-time fields at the end of a row
// are neither loaded, saved nor copied.
void BindMailBoxStore(xmlstore::QuireXML& store, rt::Queue<MailBoxRecord>& list,
                      std::string_view file);

extern AppStore& xmlStats;
extern AppStore& xmlInfo;
extern QuireXMLOptions& xmlOptions;
extern AppStore& xmlIpRulesPOP;
extern AppStore& xmlIpRulesSMTP;
extern QuireXMLDNSServers& xmlDNSServers;
extern AppStore& xmlPOPCollects;
extern AppStore& xmlScheduleDialUp;
extern QuireXMLDomains& xmlDomains;
extern QuireXMLAliases& xmlAliases;
extern QuireXMLMailBoxes& xmlMailBoxes;
extern AppStore& xmlLogSMTPServer;
extern AppStore& xmlLogSMTPClient;

// A save of the client log asked for and not yet made: a send run's end asks for one when it
// finds a save begun less than a second before (runs follow each other closely when every
// stored message starts one); the main window's next tick makes it.
void AskClientLogSave();
bool TakeClientLogSaveAsk();

// Binds every store to its list or record and its file under DATAPATH (creating the "Logs"
// folder). Called once at start-up after the data folder is set; calling it again binds the
// stores to the current DATAPATH.
void InitStores();

// Saves every store with unsaved changes, in the designed order of destruction (statistics
// first, the client log last). Called once at the end of the program.
void KillStores();

// Whether every settings file (options and lists) that exists can be read whole; when one
// cannot, `why` names it with its line and what was expected (or the read error). Touches no
// store's data.
bool CheckSettingsFiles(std::string& why);

// Saves Info.xml; a failure is written to the trace.
void SaveInfo();

// Removes the temporary files that saves of another process (one killed while saving) left in
// the data folder and in Logs; those of this process's own saves stay. Returns how many went.
int RemoveStoreTempFiles();

}  // namespace core
