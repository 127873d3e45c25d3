// The working copies and their commit (ui/config_session.h).
#include "ui/config_session.h"

#include <string>
#include <type_traits>

#include "core/email_common.h"
#include "core/globals.h"
#include "core/ip_rules.h"
#include "core/lock.h"
#include "core/notice.h"
#include "core/stores.h"
#include "rt/prompt.h"
#include "rt/thread.h"
#include "ui/config_merge.h"
#include "ui/ui.h"

namespace ui {
namespace {

// The fields of a SMTP rule that the administrator sets; the auto-block counters are the
// server's.
constexpr int kSMTPRuleFields = 6;

template <class R>
int StoredFields() {
  if constexpr (requires { R::kStoredFields; })
    return R::kStoredFields;
  else
    return R::Layout().Count();
}

// Only the DNS servers' order counts (it is the order of use).
template <class R>
bool Merge(const std::deque<R>& base, rt::Queue<R>& mine, rt::Queue<R>& live, int fields) {
  return MergeList(base, mine.Rows(), live.Rows(), fields,
                   std::is_same_v<R, core::DNSServerRecord>);
}

// The automatic blocks keep the server's latest counters.
void TakeAutoBlockCounters(const std::deque<core::IpRuleSMTPRecord>& before,
                           std::deque<core::IpRuleSMTPRecord>& rows) {
  for (core::IpRuleSMTPRecord& r : rows) {
    for (const core::IpRuleSMTPRecord& b : before) {
      if (SameRow(r, b, kSMTPRuleFields)) {
        r.AUTOBLOCKSS2000 = b.AUTOBLOCKSS2000;
        r.AUTOBLOCKCOUNT = b.AUTOBLOCKCOUNT;
        break;
      }
    }
  }
}

// The outbox's waiting messages; -1 when the list has no outbox (lock held).
int64_t OutboxCount() {
  for (const core::MailBoxRecord& r : core::qMailBoxes.Rows())
    if (r.MAILBOXNAME == core::ES_SYSTEM_OUTBOX) return r.MESSAGECOUNT;
  return -1;
}

int64_t LockedOutboxCount() {
  core::GlobalLock g;
  return OutboxCount();
}

const char* const kPostmasterNote =
    "Please note that the postmaster address still needs to be set. This is used for sending "
    "error messages. Please set this in the Send Tab. Your changes have NOT been saved.";
const char* const kNoOutbox = "Could not access the Outbox. There has been a system error";
const char* const kRelayToMX =
    "Sorry, but you can't change from the Relaying option (with email splitting off) to the MX "
    "sending option without first emptying your outbox first. Please first send out all "
    "emails, or delete them before changing this option.";
const char* const kSplitOff =
    "Warning. You have outgoing emails, but have turned off the Email Splitting option. This is "
    "not a problem as long as all the current outgoing emails are sent before you change to the "
    "MX Sending method.|Do you want want to apply these changes?";

struct Saving {
  std::string errors;
  void Save(xmlstore::QuireXML& store) {
    if (store.Save() != 0) Failed(store);
  }
  void Failed(xmlstore::QuireXML& store) {
    errors += "|" + store._CFILENAME + ": " + store.ERRORSTR;
    core::AppTrace("Could not save " + store._CFILENAME + ": " + store.ERRORSTR);
  }
};

}  // namespace

int ShowConfigMessage(const std::string& text, int buttons, int default_button) {
  const rt::Icon icon = buttons & rt::BUTTON_NO ? rt::Icon::Question : rt::Icon::Exclamation;
  return rt::Message(text, kConfigCaption, icon, buttons, default_button);
}

ConfigSession::ConfigSession(ConfigPrompter prompter) : prompter_(std::move(prompter)) {}

int ConfigSession::Ask(const std::string& text, int buttons, int default_button) {
  return prompter_ ? prompter_(text, buttons, default_button) : default_button;
}

void ConfigSession::TakeBase() {
  base_options_ = core::DupOptions;
  base_domains_ = core::qEditDomains.Rows();
  base_aliases_ = core::qEditAliases.Rows();
  base_schedule_ = core::qEditScheduleDialUp.Rows();
  base_collects_ = core::qEditPOPCollects.Rows();
  base_dns_ = core::qEditDNSServers.Rows();
  base_smtp_rules_ = core::qEditIpRulesSMTP.Rows();
  base_pop_rules_ = core::qEditIpRulesPOP.Rows();
}

void ConfigSession::LoadWorkingCopies() {
  using namespace core;
  {
    GlobalLock g;
    xmlDomains.CopyQueue(qEditDomains, 0);
    xmlMailBoxes.E_SyncEditCopy(0);
    xmlAliases.CopyQueue(qEditAliases, 0);
    xmlScheduleDialUp.CopyQueue(qEditScheduleDialUp, 0);
    xmlPOPCollects.CopyQueue(qEditPOPCollects, 0);
    xmlDNSServers.CopyQueue(qEditDNSServers, 0);
    xmlIpRulesSMTP.CopyQueue(qEditIpRulesSMTP, 0);
    xmlIpRulesPOP.CopyQueue(qEditIpRulesPOP, 0);
    DupOptions = GlobalOptions;
    TakeBase();
  }
  // The lists in the windows' orders; the base keeps the live order, which is what the merges
  // compare against.
  qEditIpRulesPOP.Sort(rt::MakeKey(IpRulePOPRecord::Layout(), {"STARTIP", "ENDIP", "DISALLOW"}));
  qEditIpRulesSMTP.Sort(kSMTPRulesStoredOrder);
  qEditDomains.Sort(rt::MakeKey(DomainRecord::Layout(), {"DOMAIN"}));
  qEditMailBoxes.Sort(rt::MakeKey(MailBoxRecord::Layout(), {"MAILBOXNAME"}));
  qEditAliases.Sort(rt::MakeKey(AliasRecord::Layout(), {"ALIAS"}));
  qEditScheduleDialUp.Sort(rt::MakeKey(ScheduleRecord::Layout(), {"TIME"}));
  // A sort is no change of the window's: the base takes the same order.
  base_pop_rules_ = qEditIpRulesPOP.Rows();
  base_smtp_rules_ = qEditIpRulesSMTP.Rows();
  base_domains_ = qEditDomains.Rows();
  base_aliases_ = qEditAliases.Rows();
  base_schedule_ = qEditScheduleDialUp.Rows();
  dns_changed = collects_changed = pop_rules_changed = smtp_rules_changed = schedule_changed =
      false;
  domains_changed = mailboxes_changed = aliases_changed = false;
}

void ConfigSession::MergeMasterLists() {
  using namespace core;
  if (Merge(base_domains_, qEditDomains, qDomains, StoredFields<DomainRecord>()))
    xmlDomains.DOMAINSCHANGED = 1;
  if (Merge(base_aliases_, qEditAliases, qAliases, StoredFields<AliasRecord>()))
    xmlAliases.ALIASESCHANGED = 1;
  if (mailboxes_changed) {
    // Only the rows this window added or edited reach the live list (their marks say which).
    xmlMailBoxes.MAILBOXESCHANGED = 1;
    xmlMailBoxes.E_SyncEditCopy(1);
  }
}

void ConfigSession::ReloadMasterLists() {
  using namespace core;
  GlobalLock g;
  xmlDomains.CopyQueue(qEditDomains, 0);
  xmlMailBoxes.E_SyncEditCopy(0);
  xmlAliases.CopyQueue(qEditAliases, 0);
  base_domains_ = qEditDomains.Rows();
  base_aliases_ = qEditAliases.Rows();
  domains_changed = mailboxes_changed = aliases_changed = false;
}

int ConfigSession::CommitMasterLists(std::string* error) {
  using namespace core;
  {
    GlobalLock g;
    MergeMasterLists();
  }
  if (reread_mail_) GlobalEmailCommon().SetReReadEML(1);
  reread_mail_ = false;
  int result = 0;
  auto save = [&](int rc, xmlstore::QuireXML& store) {
    if (rc != 0 && result == 0) {
      result = rc;
      if (error) *error = store._CFILENAME + ": " + store.ERRORSTR;
    }
  };
  save(xmlDomains.E_SaveIfChanged(), xmlDomains);
  save(xmlMailBoxes.E_SaveIfChanged(), xmlMailBoxes);
  save(xmlAliases.E_SaveIfChanged(), xmlAliases);
  ReloadMasterLists();
  return result;
}

ConfigSession::SaveResult ConfigSession::SaveWorkingCopies(std::optional<std::string> dun_entry) {
  using namespace core;
  OptionsRecord& d = DupOptions;
  // 1. Mail that would be sent needs the postmaster address its reports come from.
  const bool sends = (d.SendType == core::kSendDirect && qEditDNSServers.Records() > 0) ||
                     (d.SendType == core::kSendRelay && !d.SendRelayServer.Empty());
  const std::string_view postmaster = rt::Trim(d.PostMasterEmail.View());
  if (sends && postmaster.empty()) {
    Ask(kPostmasterNote);
    return SaveResult::Refused;
  }
  // Reports and bounces would leave from an address that is none, whenever sending starts.
  if (const std::string fault = AddressFault(postmaster, true);
      !postmaster.empty() && !fault.empty()) {
    Ask("The postmaster address \"" + std::string(postmaster) + "\" " + fault +
        ". Please enter an address such as postmaster@example.org in the Send Tab. Your "
        "changes have NOT been saved.");
    return SaveResult::Refused;
  }
  // 2.-3. Messages queued unsplit for the relay cannot go to the mail exchangers. The flag stays
  // set after relay sending is left while such messages wait (below), so leaving relay sending
  // for "no sending" first does not get round this check.
  int64_t outbox = 0;
  bool was_unsplit = false;
  {
    GlobalLock g;
    was_unsplit = GlobalOptions.SendRelayEmailsDontSplit == 1;
    if (d.SendType == core::kSendDirect && GlobalOptions.SendType != core::kSendDirect &&
        was_unsplit)
      outbox = OutboxCount();
  }
  if (outbox != 0) {
    Ask(outbox < 0 ? kNoOutbox : kRelayToMX);
    return SaveResult::Refused;
  }
  // 4. Splitting switched off while messages wait.
  if (was_unsplit && d.SendRelayEmailsDontSplit == 0) {
    outbox = LockedOutboxCount();
    if (outbox < 0) {
      Ask(kNoOutbox);
      return SaveResult::Refused;
    }
    if (outbox > 0 &&
        Ask(kSplitOff, rt::BUTTON_YES | rt::BUTTON_NO, rt::BUTTON_YES) != rt::BUTTON_YES)
      return SaveResult::Refused;
  }
  // 5. Away from relay sending the flag means nothing once the outbox is empty.
  if (d.SendType != core::kSendRelay && d.SendRelayEmailsDontSplit != 0 && LockedOutboxCount() <= 0)
    d.SendRelayEmailsDontSplit = 0;
  // 6. The dial-up entry chosen; none chosen (no phone book) keeps the configured one.
  if (dun_entry) d.DUN_ENTRYNAME = *dun_entry;
  // 7. The domains, mailboxes and aliases merged into the live lists and saved if changed.
  std::string master_error;
  const int master = CommitMasterLists(&master_error);

  // 8.-13. Merged under the lock, saved after it.
  Saving saving;
  if (master != 0) saving.errors += "|" + master_error;
  bool options = false, pop = false, smtp = false, schedule = false, collects = false, dns = false;
  {
    GlobalLock g;
    options = MergeRecord(base_options_, d, GlobalOptions);
    pop = Merge(base_pop_rules_, qEditIpRulesPOP, qIpRulesPOP, StoredFields<IpRulePOPRecord>());
    if (pop)
      qIpRulesPOP.Sort(rt::MakeKey(IpRulePOPRecord::Layout(), {"STARTIP", "ENDIP", "DISALLOW"}));
    const std::deque<IpRuleSMTPRecord> live_rules = qIpRulesSMTP.Rows();
    smtp = Merge(base_smtp_rules_, qEditIpRulesSMTP, qIpRulesSMTP, kSMTPRuleFields);
    if (smtp) {
      TakeAutoBlockCounters(live_rules, qIpRulesSMTP.Rows());
      qIpRulesSMTP.Sort(kSMTPRulesStoredOrder);
    }
    schedule =
        Merge(base_schedule_, qEditScheduleDialUp, qScheduleDialUp, StoredFields<ScheduleRecord>());
    if (schedule) qScheduleDialUp.Sort(rt::MakeKey(ScheduleRecord::Layout(), {"TIME"}));
    collects =
        Merge(base_collects_, qEditPOPCollects, qPOPCollects, StoredFields<POPCollectRecord>());
    dns = Merge(base_dns_, qEditDNSServers, qDNSServers, StoredFields<DNSServerRecord>());
  }
  if (options) saving.Save(xmlOptions);
  if (pop) saving.Save(xmlIpRulesPOP);
  if (smtp) {
    saving.Save(xmlIpRulesSMTP);
    GlobalLock g;
    qIpRulesSMTP.Sort(kSMTPRulesEvaluationOrder);
  }
  if (schedule) saving.Save(xmlScheduleDialUp);
  if (collects) saving.Save(xmlPOPCollects);
  if (dns) saving.Save(xmlDNSServers);
  // 14. The main window re-reads its display state.
  rt::Post(1, ES_Event_RefreshDisplayControls);
  // The window goes on from what the live stores hold now, its own changes among them.
  LoadWorkingCopies();
  if (!saving.errors.empty()) {
    Ask("The settings are in use, but could not all be saved:" + saving.errors);
    return SaveResult::SaveFailed;
  }
  return SaveResult::Saved;
}

}  // namespace ui
