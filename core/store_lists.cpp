// The DNS-server, domain and alias stores.
#include "core/globals.h"
#include "core/lock.h"
#include "core/notice.h"
#include "core/stores.h"

namespace core {

std::string QuireXMLDNSServers::GetFirstDNSServer(int32_t& udp) {
  GlobalLock g;
  udp = 1;
  if (qDNSServers.Records() == 0) return {};
  return qDNSServers.At(1).DNSSERVER.Str();
}

std::string QuireXMLDNSServers::GetNextDNSServer(std::string_view current, int32_t& udp) {
  if (udp == 1) {
    udp = 0;
    return std::string(rt::Clip(current));
  }
  GlobalLock g;
  const size_t n = qDNSServers.Records();
  auto server = [&](size_t i) -> const rt::Text<80>& { return qDNSServers.At(i).DNSSERVER; };
  size_t i = 1;
  while (i <= n && !(server(i) == current)) ++i;
  // The next server after the current one that was not listed before: each server is tried
  // once, so a list like [a, b, a] cannot make the walk go round for ever.
  for (++i; i <= n; ++i) {
    bool seen = false;
    for (size_t j = 1; j < i && !seen; ++j) seen = server(j) == server(i).Raw();
    if (!seen) {
      udp = 1;
      return server(i).Str();
    }
  }
  return {};
}

namespace {

template <class R>
void LowerField(R& row, rt::Text<80> R::*field) {
  (row.*field) = rt::Lower((row.*field).Raw());
}

// Copies between a global list and the calling thread's working copy. Back to the global list
// only when the list was changed.
int SyncEditCopy(xmlstore::QuireXML& store, rt::QueueBase& edit, uint8_t to_global,
                 uint8_t changed) {
  GlobalLock g;
  if (to_global == 0) return store.CopyQueue(edit, 0);
  if (!changed) return 0;
  return store.CopyQueue(edit, 1);
}

// Saves a changed list; the flag is cleared only when the list is on disk.
int SaveIfChanged(xmlstore::QuireXML& store, uint8_t& changed) {
  if (!changed) return 0;
  const int result = store.Save();
  if (result == 0) {
    GlobalLock g;
    changed = 0;
  } else {
    AppTrace("Could not save " + store._CFILENAME + ": " + store.ERRORSTR);
  }
  return result;
}

}  // namespace

void QuireXMLDomains::AfterLoad() {
  for (DomainRecord& r : qDomains.Rows()) LowerField(r, &DomainRecord::DOMAIN);
}

int QuireXMLDomains::E_SyncEditCopy(uint8_t to_global) {
  return SyncEditCopy(*this, qEditDomains, to_global, DOMAINSCHANGED);
}

int QuireXMLDomains::E_SaveIfChanged() {
  return SaveIfChanged(*this, DOMAINSCHANGED);
}

void QuireXMLAliases::AfterLoad() {
  for (AliasRecord& r : qAliases.Rows()) {
    LowerField(r, &AliasRecord::ALIAS);
    if (!(r.AMAILBOXNAME == ES_SYSTEM_OUTBOX)) LowerField(r, &AliasRecord::AMAILBOXNAME);
  }
}

int QuireXMLAliases::E_SyncEditCopy(uint8_t to_global) {
  return SyncEditCopy(*this, qEditAliases, to_global, ALIASESCHANGED);
}

int QuireXMLAliases::E_SaveIfChanged() {
  return SaveIfChanged(*this, ALIASESCHANGED);
}

}  // namespace core
