// One configuration session: the working copies of the options and the eight configuration
// lists that a configuration window (the options window, the wizard) edits on its own thread,
// the list operations on them, and their commit into the live stores.
//
// The working copies are the calling thread's DupOptions and qEdit* lists; the session also keeps
// what it loaded (the base). A commit merges: a field of the options, or a row of a list, that
// this window did not change keeps what the live store holds now, so two windows open at once
// never undo each other's changes, and the automatic blocks the SMTP server added meanwhile
// stay. A list this window changed while another window changed it too gets this window's
// additions and deletions applied to the other's result.
//
// Locking: the live stores are read and written under GlobalCriticalSection; message boxes,
// folder operations and file writes happen with the lock released.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/brand.h"
#include "core/config_records.h"
#include "core/options.h"
#include "ui/property_dialogs.h"

namespace ui {

// The caption of the configuration windows' message boxes.
inline constexpr const char* kConfigCaption = core::kProductName;

// Asks the operator: shows `text` with `buttons` (rt::BUTTON_*) and returns the button pressed.
using ConfigPrompter = std::function<int(const std::string& text, int buttons, int default_button)>;
// The default: a message box titled kConfigCaption.
int ShowConfigMessage(const std::string& text, int buttons, int default_button);

// Whether `text` can be a mail address: no blank, control character or any of ( ) [ ] , ; : \ "
// < >, and one "@" with text before and after it; without `whole` (an alias: the name or the
// address it matches) the "@" and the domain may be left out.
bool AddressShaped(std::string_view text, bool whole);
// What keeps `text` from being one, to follow "The address ...": "has no \"@\"", "has a blank
// in it", ...; empty when nothing does.
std::string AddressFault(std::string_view text, bool whole);

class ConfigSession {
 public:
  explicit ConfigSession(ConfigPrompter prompter = ShowConfigMessage);

  // ---- the working copies
  // Fills DupOptions and the calling thread's working lists from the live stores and takes
  // them as the base of later merges; clears the window's change flags.
  void LoadWorkingCopies();
  // The domains, mailboxes and aliases working copies merged into the live lists and saved
  // when they changed; the three working lists are then reloaded from the live lists. 0, or the
  // first save error (its text in `error`).
  int CommitMasterLists(std::string* error = nullptr);

  enum class SaveResult { Saved, Refused, SaveFailed };
  // The checks, then everything committed (merged) and saved; posts the main window's refresh.
  // `dun_entry`: the dial-up entry chosen in the window (nullopt: none chosen; the configured
  // name is kept). Refused: a check said no (its message was shown); nothing changed.
  // SaveFailed: the live settings changed but a file could not be written (shown).
  SaveResult SaveWorkingCopies(std::optional<std::string> dun_entry = std::nullopt);

  // The window's change flags of the five lists it commits only on OK or Apply.
  bool dns_changed = false;
  bool collects_changed = false;
  bool pop_rules_changed = false;
  bool smtp_rules_changed = false;
  bool schedule_changed = false;
  // Set by the list operations of the three master lists.
  bool domains_changed = false;
  bool mailboxes_changed = false;
  bool aliases_changed = false;

  // ---- list operations. Each returns the warning text for the tab's warning field ("" when
  // it went through); message boxes it needs are shown through the prompter.
  // A domain row from the dialog: added at the end (row 0) or written over row `row`.
  std::string PutDomain(size_t row, core::DomainRecord rec);
  // Why a row from a property dialog would be refused, saying what is allowed, and the field
  // to type it again in (no reason when it would be taken): the dialog stays open with it.
  // `row` is the row edited (0: a new one).
  using Refusal = PropertyDialog::Refusal;
  static Refusal DomainProblem(const core::DomainRecord& rec);
  static Refusal IPRuleProblem(int32_t list, const std::string& start, const std::string& end,
                               int32_t kind);
  Refusal MailBoxProblem(const core::MailBoxRecord& rec, size_t row) const;
  static Refusal AliasProblem(const core::AliasRecord& rec, size_t row);
  // A postmaster address typed that cannot be one (a blank one is the commit's to judge).
  static Refusal PostmasterProblem(std::string_view address);
  static Refusal DNSServerProblem(const core::DNSServerRecord& rec);
  static Refusal CollectProblem(const core::POPCollectRecord& rec);
  void DeleteDomain(size_t row);
  // A new mailbox from the dialog: the name lower-cased and checked, its folder made, the row
  // inserted as row 2 (after the outbox); the first mailbox also gets the "postmaster" alias.
  std::string NewMailBox(core::MailBoxRecord rec);
  // The mailbox of row `row` edited in the dialog (`rec`); a new name renames it at once:
  // folder, live row, aliases and the messages in the mail store.
  std::string EditMailBox(size_t row, core::MailBoxRecord rec);
  // Deletes the mailbox of row `row` at once (folder and live row).
  std::string DeleteMailBox(size_t row);
  // An alias from the dialog: added as row 1 (row 0) or written over row `row`. A new alias
  // with a blank name is dropped without a word.
  std::string PutAlias(size_t row, core::AliasRecord rec);
  void DeleteAlias(size_t row);
  // The mailbox of the last alias added: the default of the next new one.
  const std::string& LastAliasMailBox() const { return last_alias_mailbox_; }

  // ---- the DNS servers, the IP rules, the schedule and the collection accounts
  // (config_session_send.cpp, config_session_rules.cpp). Rows count from 1; a row that is not
  // there changes nothing.
  // Moves the DNS server of `row` one up (`step` -1) or down (+1); the row it is on afterwards.
  size_t MoveDNSServer(size_t row, int step);
  // A DNS server from the dialog: added at the end (row 0) or written over `row`; its row.
  size_t PutDNSServer(size_t row, const core::DNSServerRecord& rec);
  void DeleteDNSServer(size_t row);
  // Adds each server of a comma-separated list not listed yet (blanks around it trimmed); the
  // number added.
  int AddDNSServers(std::string_view list);
  // This machine's DNS servers as "a,b": the name servers of `resolv_conf`; where that names
  // systemd-resolved's local stub, the upstream servers of `resolved_upstream` instead.
  static std::string MachineDNSServers(
      const std::string& resolv_conf = "/etc/resolv.conf",
      const std::string& resolved_upstream = "/run/systemd/resolve/resolv.conf");

  // An IP rule from the dialog for `list` (core::kRulesSMTP or kRulesPOP): added at the end
  // (row 0) or written over `row`. Both addresses must be dotted quads with the start not above
  // the end, and the kind one the list offers; otherwise the operator is told why and nothing
  // changes. The rule's row, 0 when refused.
  size_t PutIPRule(int32_t list, size_t row, const std::string& start, const std::string& end,
                   int32_t kind);
  void DeleteIPRule(int32_t list, size_t row);
  // Deletes every automatic block of the SMTP rules; the number deleted.
  int DeleteAutoBlocks();

  // A schedule time from its dialog: added at the end (row 0) or written over `row`; its row.
  // New rows stay where they are until the commit sorts the schedule by time.
  size_t PutSchedule(size_t row, const core::ScheduleRecord& rec);
  void DeleteSchedule(size_t row);
  // A collection account from its dialog, placed the same way. Refused (0, the operator told
  // why) when the server is blank or still the placeholder, the port is not 1-65535, or a size,
  // count or number of hours is negative.
  size_t PutCollect(size_t row, const core::POPCollectRecord& rec);
  void DeleteCollect(size_t row);
  // What the New buttons start from: 09:00 on every day; the placeholder server on port 110.
  static core::ScheduleRecord NewScheduleRow();
  static core::POPCollectRecord NewCollectRow();

  // The lookup test: where mail for `address` goes by the live lists, as the feedback text
  // ("Ignored", "Rejected", "Nothing found (notDone = 0)", then "n: mailbox (external)" lines,
  // CR LF after each, cut at 1024 characters). `only_local`: core::TRQ_LocalOrRemote or
  // TRQ_LocalOrSpecificRemote.
  static std::string LookupFeedback(std::string_view address, int32_t only_local);

  // A mailbox name fit for a folder: not blank, no blank, "/" or "\", unchanged by the file
  // name cleaner.
  static bool ValidMailBoxName(const std::string& name);

 private:
  int Ask(const std::string& text, int buttons = 0x01, int default_button = 0x01);
  // Merges the working copies of the three master lists into the live lists (lock held).
  void MergeMasterLists();
  void TakeBase();
  void ReloadMasterLists();
  bool MailBoxNameTaken(const std::string& name, size_t except_row) const;

  ConfigPrompter prompter_;
  std::string last_alias_mailbox_;
  bool reread_mail_ = false;  // a new mailbox found its folder with messages in it
  // What the session loaded (the base of the merges).
  core::OptionsRecord base_options_;
  std::deque<core::DomainRecord> base_domains_;
  std::deque<core::AliasRecord> base_aliases_;
  std::deque<core::ScheduleRecord> base_schedule_;
  std::deque<core::POPCollectRecord> base_collects_;
  std::deque<core::DNSServerRecord> base_dns_;
  std::deque<core::IpRuleSMTPRecord> base_smtp_rules_;
  std::deque<core::IpRulePOPRecord> base_pop_rules_;
};

}  // namespace ui
