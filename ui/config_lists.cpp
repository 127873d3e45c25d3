// The list operations of a configuration session: domains, mailboxes (with their folders and
// messages) and aliases.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "core/brand.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/ip_rules.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/stores.h"
#include "mailclient/address_list.h"
#include "mailclient/file_name.h"
#include "rt/fixed.h"
#include "rt/safe_path.h"
#include "rt/thread.h"
#include "ui/config_session.h"
#include "ui/ui.h"

namespace ui {
namespace {

const char* const kValidAlias =
    "Please enter a valid alias: the part before the @ of an address, such as sales";

const char* const kValidName = "Please use a valid name";
// The same, in the dialog that keeps what was typed: what a name may hold.
const char* const kValidNameWhy =
    "Please use a valid name: letters, digits, . - _ (no dot first); no blank or any of "
    "/ \\ : ; ? * < > | \"";
const char* const kRestart = "Please restart the Devev Udizev so that existing messages are loaded";
const char* const kNameTaken = "Sorry, there is a mailbox of that name already";
const char* const kMailBoxBusy =
    "Sorry, the mailbox is in use by a POP3 session; please try again when it has ended";

bool IsFolder(const std::string& path) {
  struct stat st;
  return rt::StatNoLinks(path, st) == 0 && S_ISDIR(st.st_mode);
}

// Makes a mailbox's folder (and the MailBoxes folder above it); false with errno when it is
// not made.
bool MakeMailBoxFolder(const std::string& folder) {
  rt::MakeFolderNoLinks(core::DataFile("MailBoxes"));
  return rt::MakeFolderNoLinks(folder) == 0;
}

// The row of a mailbox by name in a list; 0 when none.
size_t FindMailBoxRow(const rt::Queue<core::MailBoxRecord>& q, std::string_view name) {
  for (size_t i = 1; i <= q.Records(); ++i)
    if (q.Rows()[i - 1].MAILBOXNAME == name) return i;
  return 0;
}

// Whether an alias of the working list maps to the mailbox (case ignored).
bool AliasUses(std::string_view mailbox) {
  for (const core::AliasRecord& a : core::qEditAliases.Rows())
    if (rt::EqualNoCase(a.AMAILBOXNAME.View(), rt::Clip(mailbox))) return true;
  return false;
}

void Refresh() {
  rt::Post(1, ES_Event_RefreshDisplayControls);
}

// Warnings come with the error sound.
std::string Warn(std::string text) {
  core::PlayErrorSound();
  return text;
}

}  // namespace

bool ConfigSession::ValidMailBoxName(const std::string& name) {
  return core::ValidMailBoxName(name) && mailclient::CleanFileName(name) == name;
}

bool ConfigSession::MailBoxNameTaken(const std::string& name, size_t except_row) const {
  const size_t row = FindMailBoxRow(core::qEditMailBoxes, name);
  if (row != 0 && row != except_row) return true;
  core::GlobalLock g;
  // Added meanwhile by another window.
  return row == 0 && FindMailBoxRow(core::qMailBoxes, name) != 0;
}

ConfigSession::Refusal ConfigSession::DomainProblem(const core::DomainRecord& rec) {
  const std::string domain = rt::Lower(rt::Trim(rec.DOMAIN.View()));
  // The placeholder "<Enter domain>" and other text that cannot be a domain stay out.
  if (domain.empty() || domain.find_first_of(" <>@/\\") != std::string::npos)
    return {"Please enter a valid domain, such as example.com", "?Domain"};
  return {};
}

ConfigSession::Refusal ConfigSession::MailBoxProblem(const core::MailBoxRecord& rec,
                                                     size_t row) const {
  // The outbox keeps its name whatever the dialog says.
  if (row != 0 && row <= core::qEditMailBoxes.Records() &&
      core::qEditMailBoxes.Rows()[row - 1].MAILBOXNAME == core::ES_SYSTEM_OUTBOX)
    return {};
  const std::string name = rt::Lower(rt::Clip(rec.MAILBOXNAME.View()));
  if (!ValidMailBoxName(name)) return {kValidNameWhy, "?MailBoxName"};
  if (MailBoxNameTaken(name, row)) return {kNameTaken, "?MailBoxName"};
  return {};
}

std::string AddressFault(std::string_view text, bool whole) {
  if (text.empty()) return "is blank";
  if (text.size() > mailclient::kMaxAddress)
    return "is longer than " + std::to_string(mailclient::kMaxAddress) + " characters";
  for (const unsigned char c : text) {
    if (c == ' ') return "has a blank in it";
    if (c < ' ' || c == 0x7F) return "has a control character in it";
    if (std::string_view("()[],;:\\\"<>").find(char(c)) != std::string_view::npos)
      return std::string("has \"") + char(c) + "\" in it, which an address cannot hold";
  }
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return whole ? "has no \"@\"" : "";
  if (text.find('@', at + 1) != std::string_view::npos) return "has more than one \"@\"";
  if (at == 0) return "has nothing before the \"@\"";
  if (at + 1 == text.size()) return "has no domain after the \"@\"";
  return "";
}

bool AddressShaped(std::string_view text, bool whole) {
  return AddressFault(text, whole).empty();
}

ConfigSession::Refusal ConfigSession::AliasProblem(const core::AliasRecord& rec, size_t row) {
  // An alias is the name or the address it matches; a blank in it ("info at example") is
  // neither.
  if (!AddressShaped(rt::Trim(rec.ALIAS.View()), false)) return {kValidAlias, "?Alias"};
  if (rec.AMAILBOXNAME.Empty())
    return {"Please enter a valid mailbox: choose the mailbox the alias maps to",
            "?ComboAliasMailBoxName"};
  const std::string_view external = rt::Trim(rec.EXTERNALADDRESS.View());
  if (rec.AMAILBOXNAME == core::ES_SYSTEM_OUTBOX && !AddressShaped(external, true))
    return {
        "Please enter the external address that mail for this alias goes to, such as "
        "john@example.com",
        "?ExternalAddress"};
  return {};
}

ConfigSession::Refusal ConfigSession::PostmasterProblem(std::string_view address) {
  address = rt::Trim(address);
  if (address.empty() || AddressShaped(address, true)) return {};
  return {"Please enter the postmaster's address, such as postmaster@example.org",
          "?DupOptions:PostMasterEmail"};
}

std::string ConfigSession::PutDomain(size_t row, core::DomainRecord rec) {
  const std::string domain = rt::Lower(rt::Trim(rec.DOMAIN.View()));
  if (std::string why = DomainProblem(rec).why; !why.empty()) return Warn(why);
  rec.DOMAIN = domain;
  if (row != 0 && !core::qEditDomains.Get(row)) return "";
  core::qEditDomains.rec = rec;
  if (row == 0)
    core::qEditDomains.Add();
  else
    core::qEditDomains.Put();
  domains_changed = true;
  return "";
}

void ConfigSession::DeleteDomain(size_t row) {
  if (core::qEditDomains.Get(row) && core::qEditDomains.Delete()) domains_changed = true;
}

std::string ConfigSession::NewMailBox(core::MailBoxRecord rec) {
  const std::string name = rt::Lower(rt::Clip(rec.MAILBOXNAME.View()));
  if (!ValidMailBoxName(name)) return Warn(kValidName);
  // A second row of the same name would share the folder.
  if (MailBoxNameTaken(name, 0)) return Warn(kNameTaken);
  rec.MAILBOXNAME = name;
  const std::string folder = core::MailBoxFolder(name);
  if (!MakeMailBoxFolder(folder)) {
    if (errno != EEXIST || !IsFolder(folder))
      return Warn("Error creating directory [" + folder + "] for " + name);
    Ask(kRestart);
    reread_mail_ = true;  // the commit asks for the messages to be read in
  }
  rec.EDITACTION = 1;
  core::qEditMailBoxes.rec = rec;
  core::qEditMailBoxes.AddAt(2);
  bool postmaster = false;
  for (const core::AliasRecord& a : core::qEditAliases.Rows())
    postmaster = postmaster || a.ALIAS == "postmaster";
  if (!postmaster) {
    core::qEditAliases.rec = core::AliasRecord{};
    core::qEditAliases.rec.ALIAS = "postmaster";
    core::qEditAliases.rec.AMAILBOXNAME = name;
    core::qEditAliases.AddAt(1);
    aliases_changed = true;
  }
  mailboxes_changed = true;
  return "";
}

std::string ConfigSession::EditMailBox(size_t row, core::MailBoxRecord rec) {
  using namespace core;
  if (!qEditMailBoxes.Get(row)) return "";
  const MailBoxRecord old = qEditMailBoxes.rec;
  const std::string old_name(old.MAILBOXNAME.View());
  // The outbox keeps its name whatever the dialog says.
  const bool outbox = old.MAILBOXNAME == ES_SYSTEM_OUTBOX;
  const std::string name = outbox ? old_name : rt::Lower(rt::Clip(rec.MAILBOXNAME.View()));
  if (!outbox && !ValidMailBoxName(name)) return Warn(kValidName);
  rec.MAILBOXNAME = name;
  if (name == old_name) {
    // A row added and not yet committed stays an addition.
    rec.EDITACTION = old.EDITACTION == 1 ? 1 : 2;
    qEditMailBoxes.rec = rec;
    qEditMailBoxes.Put();
    mailboxes_changed = true;
    return "";
  }
  if (MailBoxNameTaken(name, row)) return Warn(kNameTaken);

  // A rename is carried out at once: what the window has pending is committed first.
  CommitMasterLists();
  if (FindMailBoxRow(qEditMailBoxes, old_name) == 0)
    return Warn("Sorry, mailbox not found in secondary queue");
  {
    GlobalLock g;
    if (FindMailBoxRow(qMailBoxes, old_name) == 0)
      return Warn("Sorry, mailbox not found in master queue");
  }
  MailStore& store = GlobalMailStore();
  if (!store.HoldMailBox(old_name)) return Warn(kMailBoxBusy);
  const std::string from = MailBoxFolder(old_name), to = MailBoxFolder(name);
  bool took_over = false;
  if (IsFolder(to) && rt::RemoveFolderNoLinks(to) != 0) {
    // The new name's folder holds messages: it is taken over when the old one is empty.
    if (rt::RemoveFolderNoLinks(from) != 0) {
      store.ReleaseMailBox(old_name);
      return Warn("Error(A) renaming directory from " + from + " to " + to);
    }
    took_over = true;
  }
  // A mailbox that never received mail may have no folder yet: then there is nothing to move,
  // and the new name gets its folder as a new mailbox does.
  const bool moved = took_over || rt::RenameNoLinks(from, to) == 0 ||
                     (errno == ENOENT && !IsFolder(from) && MakeMailBoxFolder(to));
  if (!moved) {
    store.ReleaseMailBox(old_name);
    return Warn("Error(B) renaming directory from " + from + " to " + to);
  }
  {
    GlobalLock g;
    if (const size_t live = FindMailBoxRow(qMailBoxes, old_name)) {
      CopyMailBoxEditable(rec, qMailBoxes.Rows()[live - 1]);
      xmlMailBoxes.MAILBOXESCHANGED = 1;
    }
    if (const size_t edit = FindMailBoxRow(qEditMailBoxes, old_name)) {
      MailBoxRecord& r = qEditMailBoxes.Rows()[edit - 1];
      CopyMailBoxEditable(rec, r);
      r.EDITACTION = 0;
    }
    for (AliasRecord& a : qEditAliases.Rows()) {
      if (rt::EqualNoCase(a.AMAILBOXNAME.View(), old_name)) {
        a.AMAILBOXNAME = name;
        aliases_changed = true;
      }
    }
  }
  // The messages follow at once: the old folder's rows name the new folder. A rebuild of the
  // mail store that ran while the folder moved (or a taken-over folder) is put right by the
  // next idle-time rebuild from the folders.
  if (!took_over) store.RenameMailBoxRows(old_name, name);
  GlobalEmailCommon().SetReReadEML(1);
  store.ReleaseMailBox(old_name);
  xmlMailBoxes.E_SaveIfChanged();
  if (took_over) Ask(kRestart);
  if (aliases_changed) {
    qEditAliases.Sort(rt::MakeKey(AliasRecord::Layout(), {"ALIAS"}));
    CommitMasterLists();
  }
  Refresh();
  return "";
}

std::string ConfigSession::DeleteMailBox(size_t row) {
  using namespace core;
  if (!qEditMailBoxes.Get(row)) return "";
  const std::string name(qEditMailBoxes.rec.MAILBOXNAME.View());
  if (qEditMailBoxes.rec.MAILBOXNAME == ES_SYSTEM_OUTBOX)
    return Warn("Sorry, you can't delete the OutBox");
  const char* const kAliases = "Sorry, you must first delete aliases that use this mailbox.";
  if (AliasUses(name)) return Warn(kAliases);
  CommitMasterLists();
  if (AliasUses(name)) return Warn(kAliases);  // one another window added meanwhile
  if (FindMailBoxRow(qEditMailBoxes, name) == 0)
    return Warn("Sorry, but MailBox not found in master queue.");
  {
    GlobalLock g;
    if (FindMailBoxRow(qMailBoxes, name) == 0)
      return Warn("Sorry, but MailBox not found in secondary queue.");
  }
  MailStore& store = GlobalMailStore();
  if (!store.HoldMailBox(name)) return Warn(kMailBoxBusy);
  // A folder that is gone already is as good as removed.
  const std::string folder = MailBoxFolder(name);
  if (rt::RemoveFolderNoLinks(folder) != 0 && errno != ENOENT) {
    store.ReleaseMailBox(name);
    return Warn("Error deleting directory first delete emails off disk");
  }
  {
    GlobalLock g;
    if (const size_t live = FindMailBoxRow(qMailBoxes, name)) {
      qMailBoxes.Get(live);
      qMailBoxes.Delete();
      xmlMailBoxes.MAILBOXESCHANGED = 1;
    }
    if (const size_t edit = FindMailBoxRow(qEditMailBoxes, name)) {
      qEditMailBoxes.Get(edit);
      qEditMailBoxes.Delete();
    }
  }
  store.ReleaseMailBox(name);
  xmlMailBoxes.E_SaveIfChanged();
  Refresh();
  return "";
}

std::string ConfigSession::PutAlias(size_t row, core::AliasRecord rec) {
  using namespace core;
  const std::string alias = rt::Lower(rt::Clip(rec.ALIAS.View()));
  if (alias.empty()) return row == 0 ? "" : Warn("Please enter a valid alias");
  if (rec.AMAILBOXNAME.Empty()) return Warn("Please enter a valid mailbox");
  // Mail for an alias of the outbox goes to its external address: without one it has nowhere
  // to go.
  if (rec.AMAILBOXNAME == ES_SYSTEM_OUTBOX && rt::Trim(rec.EXTERNALADDRESS.View()).empty())
    return Warn("Please enter the external address that mail for this alias goes to");
  rec.ALIAS = alias;
  if (row == 0) {
    qEditAliases.rec = rec;
    qEditAliases.AddAt(1);
    last_alias_mailbox_ = rec.AMAILBOXNAME.Str();
  } else {
    if (!qEditAliases.Get(row)) return "";
    qEditAliases.rec = rec;
    qEditAliases.Put();
  }
  aliases_changed = true;
  return "";
}

void ConfigSession::DeleteAlias(size_t row) {
  if (core::qEditAliases.Get(row) && core::qEditAliases.Delete()) aliases_changed = true;
}

}  // namespace ui
