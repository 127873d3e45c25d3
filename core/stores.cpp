#include "core/stores.h"

#include <sys/stat.h>

#include <atomic>

#include "core/brand.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/notice.h"
#include "core/options.h"
#include "rt/durable.h"
#include "rt/safe_path.h"

namespace core {

// The stores are never destroyed: their lists and records are globals of other files, whose
// order of destruction is not known, so the saving at the end is KillStores' work.
AppStore& xmlStats = *new AppStore;
AppStore& xmlInfo = *new AppStore;
QuireXMLOptions& xmlOptions = *new QuireXMLOptions;
AppStore& xmlIpRulesPOP = *new AppStore;
AppStore& xmlIpRulesSMTP = *new AppStore;
QuireXMLDNSServers& xmlDNSServers = *new QuireXMLDNSServers;
AppStore& xmlPOPCollects = *new AppStore;
AppStore& xmlScheduleDialUp = *new AppStore;
QuireXMLDomains& xmlDomains = *new QuireXMLDomains;
QuireXMLAliases& xmlAliases = *new QuireXMLAliases;
QuireXMLMailBoxes& xmlMailBoxes = *new QuireXMLMailBoxes;
AppStore& xmlLogSMTPServer = *new AppStore;
AppStore& xmlLogSMTPClient = *new AppStore;

namespace {
std::atomic<bool> g_client_log_save_asked{false};
}

void AskClientLogSave() {
  g_client_log_save_asked = true;
}

bool TakeClientLogSaveAsk() {
  return g_client_log_save_asked.exchange(false);
}

void QuireXMLOptions::AfterLoad() {
  ValidateOptions(GlobalOptions);
}

void BindMailBoxStore(xmlstore::QuireXML& store, rt::Queue<MailBoxRecord>& list,
                      std::string_view file) {
  const int runtime = MailBoxRecord::Layout().Count() - MailBoxRecord::kStoredFields;
  store.DONTLOADLASTFIELDS = runtime;
  store.DONTSAVELASTFIELDS = runtime;
  store.DONTCOPYLASTFIELDS = runtime;
  store.Init(list, file);
}

void InitStores() {
  GlobalLock g;
  rt::MakeFolderNoLinks(DataFile("Logs"));

  // The lists and records the configuration windows edit are synced to disk on every save; the
  // status records and the logs change with every message and are not.
  // The program's own records: a file of theirs that cannot be read is kept aside, not refused.
  for (AppStore* s : {&xmlLogSMTPClient, &xmlLogSMTPServer, &xmlInfo, &xmlStats}) s->SETTINGS = 0;
  xmlLogSMTPClient.FORCEFILEFLUSH = 0;
  xmlLogSMTPClient.Init(qLogSMTPClient, DataFile("Logs/LogSMTPClient.xml"));
  xmlLogSMTPClient.INVERSEORDER = 1;
  xmlLogSMTPServer.FORCEFILEFLUSH = 0;
  xmlLogSMTPServer.Init(qLogSMTPServer, DataFile("Logs/LogSMTPServer.xml"));
  xmlLogSMTPServer.INVERSEORDER = 1;

  // Run-time fields at the end of a record never reach the file.
  BindMailBoxStore(xmlMailBoxes, qMailBoxes, DataFile("MailBoxes.xml"));
  xmlAliases.Init(qAliases, DataFile("Aliases.xml"));
  xmlDomains.Init(qDomains, DataFile("Domains.xml"));
  xmlScheduleDialUp.Init(qScheduleDialUp, DataFile("ScheduleDialUp.xml"));
  const int collect_runtime = POPCollectRecord::Layout().Count() - POPCollectRecord::kStoredFields;
  xmlPOPCollects.DONTLOADLASTFIELDS = collect_runtime;
  xmlPOPCollects.DONTSAVELASTFIELDS = collect_runtime;
  xmlPOPCollects.Init(qPOPCollects, DataFile("POPCollects.xml"));
  const int dns_runtime = DNSServerRecord::Layout().Count() - DNSServerRecord::kStoredFields;
  xmlDNSServers.DONTLOADLASTFIELDS = dns_runtime;
  xmlDNSServers.DONTSAVELASTFIELDS = dns_runtime;
  xmlDNSServers.Init(qDNSServers, DataFile("DNSServers.xml"));
  xmlIpRulesSMTP.Init(qIpRulesSMTP, DataFile("IpRulesSMTP.xml"));
  xmlIpRulesPOP.Init(qIpRulesPOP, DataFile("IpRulesPOP.xml"));
  xmlOptions.Init(rt::GroupRef::Of(GlobalOptions), DataFile("Options.xml"));
  xmlInfo.FORCEFILEFLUSH = 0;
  xmlInfo.Init(rt::GroupRef::Of(GlobalInfo), DataFile("Info.xml"));
  xmlStats.FORCEFILEFLUSH = 0;
  xmlStats.Init(rt::GroupRef::Of(GlobalStats), DataFile("Stats.xml"));
}

void KillStores() {
  xmlstore::QuireXML* const order[] = {
      &xmlStats,      &xmlInfo,          &xmlOptions,        &xmlIpRulesPOP, &xmlIpRulesSMTP,
      &xmlDNSServers, &xmlPOPCollects,   &xmlScheduleDialUp, &xmlDomains,    &xmlAliases,
      &xmlMailBoxes,  &xmlLogSMTPServer, &xmlLogSMTPClient,
  };
  for (xmlstore::QuireXML* s : order) {
    if (!s->DIRTYBIT || s->_CFILENAME.empty()) continue;
    if (s->Save() != 0) AppTrace("Could not save " + s->_CFILENAME + ": " + s->ERRORSTR);
  }
}

bool CheckSettingsFiles(std::string& why) {
  AppStore* const settings[] = {
      &xmlOptions,    &xmlMailBoxes,  &xmlDomains,     &xmlAliases,        &xmlIpRulesSMTP,
      &xmlIpRulesPOP, &xmlDNSServers, &xmlPOPCollects, &xmlScheduleDialUp,
  };
  for (AppStore* s : settings) {
    const int code = s->CheckFile();
    if (code == 0 || code == xmlstore::kErrFileNotFound) continue;
    why = s->ERRORSTR;
    return false;
  }
  return true;
}

int RemoveStoreTempFiles() {
  int removed = 0;
  for (const char* folder : {"", "Logs"})
    removed += rt::RemoveDurableTemps(DataFile(folder), rt::LeftByAnotherProcess);
  return removed;
}

void SaveInfo() {
  if (xmlInfo.Save() != 0)
    AppTrace("Could not save " + xmlInfo._CFILENAME + ": " + xmlInfo.ERRORSTR);
}

}  // namespace core
