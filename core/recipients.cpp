#include "core/recipients.h"

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

#include "core/brand.h"
#include "core/config_records.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/notice.h"
#include "core/options.h"
#include "core/stores.h"

namespace core {
namespace {

constexpr std::string_view kPostmaster = "postmaster";

bool IsOutbox(const rt::Text<80>& name) {
  return name == ES_SYSTEM_OUTBOX;
}

// "a*b@d" matches a text that begins with "a" and ends with "b@d"; the two parts never overlap.
bool WildcardMatches(std::string_view alias, char wildcard, std::string_view text) {
  const size_t x = alias.find(wildcard);
  if (x == std::string_view::npos) return false;
  const std::string_view prefix = alias.substr(0, x), suffix = alias.substr(x + 1);
  return text.size() >= prefix.size() + suffix.size() && text.starts_with(prefix) &&
         text.ends_with(suffix);
}

// What a whole resolution shares across its nested calls.
struct Shared {
  // A forwarding address of a local domain found neither a mailbox nor a postmaster. The
  // outermost call takes its postmaster fallback for it when nothing else is left, so the
  // message is not dropped.
  bool unplaced = false;
  // The mailbox made postmaster during the resolution: the aliases are saved and the mailbox is
  // told once the resolution has left the process lock (their file I/O runs outside it).
  std::string made_postmaster;
};

// One call of the resolution with its arguments (all but the queues' contents by value are
// shared with the caller, as the arguments by reference are).
class Resolution {
 public:
  Resolution(std::string_view alias, int32_t dont_use_postmaster, int32_t only_local,
             rt::Queue<FindQueueType>& result, int32_t& reject, int32_t& type, int32_t& done,
             int32_t depth, rt::Queue<AutoResponseQueueType>& responses, bool postmaster_lookup,
             Shared& shared)
      : alias_(alias),
        dont_use_postmaster_(dont_use_postmaster),
        only_local_(only_local),
        result_(result),
        reject_(reject),
        type_(type),
        done_(done),
        depth_(depth),
        responses_(responses),
        postmaster_lookup_(postmaster_lookup),
        shared_(shared) {}

  void Run();

 private:
  bool Empty() const { return result_.Records() == 0; }
  void Append(std::string_view mailbox, std::string_view external, uint8_t can_remove);
  void AliasPass(std::string_view text);
  void MailBoxPass(std::string_view text);
  // True when the call is finished (the caller returns).
  bool PostmasterFallback();
  bool MakePostmaster();
  static void RejectedPostmasterNotice();
  void Finish();
  void Tidy();
  void ForwardAndReject();

  std::string_view alias_;
  int32_t dont_use_postmaster_, only_local_;
  rt::Queue<FindQueueType>& result_;
  int32_t& reject_;
  int32_t& type_;
  int32_t& done_;
  int32_t depth_;
  rt::Queue<AutoResponseQueueType>& responses_;
  // This call resolves "postmaster" for the outermost fallback: its own fallback may make the
  // postmaster alias, as a lookup one level further down would find nothing. It leaves the
  // postmaster's forwarding and flags to the outermost call, whose forwarding lookups are one
  // level deep: done here, a forward-only postmaster would forward to nothing.
  bool postmaster_lookup_;
  Shared& shared_;
  bool found_ = false;
};

void Find(std::string_view alias, int32_t dont_use_postmaster, int32_t only_local,
          rt::Queue<FindQueueType>& result, int32_t& reject, int32_t& type, int32_t& done,
          int32_t depth, rt::Queue<AutoResponseQueueType>& responses, bool postmaster_lookup,
          Shared& shared) {
  if (depth >= 2) return;  // forwarding is followed one level deep
  Resolution(alias, dont_use_postmaster, only_local, result, reject, type, done, depth, responses,
             postmaster_lookup, shared)
      .Run();
}

void Resolution::Run() {
  GlobalLock g;
  std::string lookup = rt::Lower(alias_);
  if (!lookup.empty() && lookup.front() == '<') lookup.erase(0, 1);
  if (!lookup.empty() && lookup.back() == '>') lookup.pop_back();
  const size_t at = lookup.find('@');
  const std::string domain = at == std::string::npos ? std::string() : lookup.substr(at + 1);
  const std::string name = at == std::string::npos ? lookup : lookup.substr(0, at);

  AliasPass(lookup);
  MailBoxPass(lookup);
  const bool local_domain =
      !domain.empty() && std::any_of(qDomains.Rows().begin(), qDomains.Rows().end(),
                                     [&](const DomainRecord& d) { return d.DOMAIN == domain; });
  if (local_domain) {
    AliasPass(name);
    if (!found_) MailBoxPass(name);
    // An unknown name of a local domain goes to the postmaster whatever the caller asked.
    if (Empty() && PostmasterFallback()) return;
  }
  if (Empty()) {
    if (dont_use_postmaster_ == 0 && PostmasterFallback()) return;
    if (Empty() && local_domain) {
      // Only inside a forwarding lookup with no postmaster: an address of a local domain is
      // never sent on.
      AppTrace("Forwarding address " + std::string(rt::Clip(alias_)) +
               " has no mailbox and there is no postmaster: left to the postmaster fallback");
      shared_.unplaced = true;
    } else if (Empty() && (only_local_ == TRQ_LocalOrRemote ||
                           (only_local_ == TRQ_LocalOrSpecificRemote && depth_ > 0))) {
      Append(ES_SYSTEM_OUTBOX, alias_, 0);  // as passed in: case and brackets kept
    }
  }
  Finish();
  if (Empty() && shared_.unplaced && depth_ == 0 && reject_ == 0) {
    shared_.unplaced = false;
    PostmasterFallback();
  }
}

void Resolution::Append(std::string_view mailbox, std::string_view external, uint8_t can_remove) {
  FindQueueType& r = result_.rec;
  r = FindQueueType{};
  r.MailBox = mailbox;
  r.ExternalAddress = external;
  r.CanRemove = can_remove;
  result_.Add();
}

void Resolution::AliasPass(std::string_view text) {
  text = rt::Clip(text);
  for (const AliasRecord& a : qAliases.Rows()) {
    const std::string_view name = a.ALIAS.View();
    auto add = [&](uint8_t can_remove) {
      const bool outbox = IsOutbox(a.AMAILBOXNAME);
      Append(a.AMAILBOXNAME.Raw(), outbox ? a.EXTERNALADDRESS.View() : std::string_view(),
             can_remove);
      if (!outbox) type_ = TRQ_TypeLocal;
      found_ = true;  // alias targets never answer automatically
    };
    if (name == text) {
      add(0);
      continue;
    }
    if (name.find('@') == std::string_view::npos) continue;
    if (WildcardMatches(name, '*', text)) add(1);  // dropped when something else matched
    if (WildcardMatches(name, '#', text)) add(0);
  }
}

void Resolution::MailBoxPass(std::string_view text) {
  for (const MailBoxRecord& m : qMailBoxes.Rows()) {
    if (!(m.MAILBOXNAME == text)) continue;
    Append(m.MAILBOXNAME.Raw(), {}, 0);
    if (!IsOutbox(m.MAILBOXNAME)) type_ = TRQ_TypeLocal;
    found_ = true;
    if (m.AUTORESPONSEFLAG != 0) {
      responses_.rec.MailBox = m.MAILBOXNAME.Raw();
      responses_.Add();
    }
    return;
  }
}

bool Resolution::PostmasterFallback() {
  if (depth_ == 0 && !postmaster_lookup_) {
    Find(kPostmaster, TRQ_CanUsePostMaster, TRQ_LocalOrRemote, result_, reject_, type_, done_,
         depth_ + 1, responses_, true, shared_);
    if (!Empty()) {
      // A postmaster exists: its forwarding and flags apply here, and nothing is made even when
      // they leave no row (forward-only to nowhere, accept-and-discard, rejected).
      Finish();
      if (Empty() && reject_ != 0) RejectedPostmasterNotice();
      return true;
    }
  } else if (!postmaster_lookup_) {
    // Inside a forwarding lookup: the existing postmaster alias or mailbox, found here because
    // a lookup one level further down would return at once; nothing is made at this depth.
    AliasPass(kPostmaster);
    MailBoxPass(kPostmaster);
    if (Empty()) return false;
  }
  if (!Empty()) {
    Finish();
    return true;
  }
  if (reject_ != 0) {
    RejectedPostmasterNotice();
    Finish();
    return true;
  }
  return MakePostmaster();
}

void Resolution::RejectedPostmasterNotice() {
  Notice(std::string(kProductName) +
         " Warning! The postmaster alias is linked to a MailBox that has "
      "been rejected. This Devev Udizev can't function correctly until this has been changed.");
}

// No postmaster yet: the first mailbox becomes it, and is told so.
bool Resolution::MakePostmaster() {
  const MailBoxRecord* first = nullptr;
  for (const MailBoxRecord& m : qMailBoxes.Rows()) {
    if (!IsOutbox(m.MAILBOXNAME)) {
      first = &m;
      break;
    }
  }
  if (!first) {
    Notice(
        "This program requires a 'postmaster' alias to be created. Please create a mailbox and a "
        "'postmaster' alias.");
    return false;
  }
  const std::string mailbox = first->MAILBOXNAME.Str();
  const bool responds = first->AUTORESPONSEFLAG != 0;
  AliasRecord& a = qAliases.rec;
  a = AliasRecord{};
  a.ALIAS = kPostmaster;
  a.AMAILBOXNAME = mailbox;
  qAliases.Add();
  shared_.made_postmaster = mailbox;
  Append(mailbox, {}, 0);
  type_ = TRQ_TypeLocal;
  if (responds) {
    responses_.rec.MailBox = mailbox;
    responses_.Add();
  }
  Finish();
  return true;
}

void Resolution::Finish() {
  Tidy();
  if (postmaster_lookup_) return;  // the outermost call finishes the postmaster's rows
  ForwardAndReject();
  if (!Empty()) done_ = 1;
}

// Sorted by mailbox (" outbox" first) and can-remove; duplicates dropped; "*" rows dropped while
// other rows remain.
void Resolution::Tidy() {
  auto& rows = result_.Rows();
  std::stable_sort(rows.begin(), rows.end(), [](const FindQueueType& a, const FindQueueType& b) {
    const int c = Compare(a.MailBox, b.MailBox);
    return c != 0 ? c < 0 : a.CanRemove < b.CanRemove;
  });
  std::deque<FindQueueType> kept;
  const FindQueueType* last_outbox = nullptr;
  const FindQueueType* last_box = nullptr;
  int removable = 0;
  for (const FindQueueType& r : rows) {
    if (IsOutbox(r.MailBox)) {
      if (last_outbox && last_outbox->ExternalAddress == r.ExternalAddress) continue;
      last_outbox = &r;
    } else {
      if (last_box && last_box->MailBox == r.MailBox) continue;
      last_box = &r;
      if (r.CanRemove) ++removable;
    }
    kept.push_back(r);
  }
  for (size_t i = 0; i < kept.size() && removable > 0 && kept.size() > 1;) {
    if (kept[i].CanRemove) {
      kept.erase(kept.begin() + std::ptrdiff_t(i));
      --removable;
    } else {
      ++i;
    }
  }
  rows = std::move(kept);
}

void Resolution::ForwardAndReject() {
  const std::deque<FindQueueType> visited = result_.Rows();
  std::deque<FindQueueType> kept, added;
  for (FindQueueType r : visited) {
    r.CanRemove = 0;
    const MailBoxRecord* box = nullptr;
    for (const MailBoxRecord& m : qMailBoxes.Rows()) {
      if (m.MAILBOXNAME == r.MailBox) {
        box = &m;
        break;
      }
    }
    if (!box) {
      kept.push_back(r);
      continue;
    }
    const bool outbox = IsOutbox(box->MAILBOXNAME);
    const int32_t reject = box->REJECT, reject_null = box->REJECTNULL;
    const bool removed = reject != 0 || reject_null != 0 || box->FORWARDONLY != 0;
    const rt::Text<80> forwards[] = {box->FORWARDADDRESS1, box->FORWARDADDRESS2,
                                     box->FORWARDADDRESS3};
    if (removed)
      done_ = 1;
    else
      kept.push_back(r);
    if (reject != 0) {
      reject_ = 1;
      continue;
    }
    if (reject_null != 0) continue;  // accepted and silently not delivered
    const int32_t type_before = type_;
    for (const rt::Text<80>& address : forwards) {
      if (address.Empty()) continue;
      rt::Queue<FindQueueType> sub;
      Find(address.View(), dont_use_postmaster_, only_local_, sub, reject_, type_, done_,
           depth_ + 1, responses_, false, shared_);
      for (FindQueueType s : sub.Rows()) {
        s.CanRemove = 0;
        if (!IsOutbox(s.MailBox)) type_ = TRQ_TypeLocal;
        added.push_back(s);
      }
    }
    if (outbox) type_ = type_before;
  }
  auto& rows = result_.Rows();
  rows = std::move(kept);
  rows.insert(rows.end(), added.begin(), added.end());
  if (!added.empty()) Tidy();
}

// After a resolution made `mailbox` the postmaster: the alias is saved and the mailbox told,
// outside the process lock.
void TellNewPostmaster(const std::string& mailbox) {
  if (xmlAliases.Save() != 0) AppTrace("Could not save " + xmlAliases._CFILENAME);
  std::string from;
  {
    GlobalLock g;
    from = std::string(GlobalOptions.PostMasterName.View()) + "<" +
           std::string(GlobalOptions.PostMasterEmail.View()) + ">";
  }
  const std::string text =
      "To: postmaster\r\n"
      "From: " +
      from +
      "\r\n"
      "Subject: Your account has been set up as the mail postmaster\r\n"
      "\r\n"
      "There was no 'postmaster' alias on the Devev Udizev.\r\n"
      "Your account was the picked to be the mailbox to receive the postmaster messages.\r\n"
      "Please contact your system administrator should you want to change this.\r\n";
  SaveMessage(mailbox, text, TRQ_NonSystemMessage, TRQ_DontHaveToSendNow, {}, TRQ_ACTION_Other);
}

}  // namespace

void FindMailBoxesQueue(std::string_view alias, int32_t dont_use_postmaster, int32_t only_local,
                        rt::Queue<FindQueueType>& result, int32_t& reject, int32_t& type,
                        int32_t& done, int32_t depth, rt::Queue<AutoResponseQueueType>& responses) {
  Shared shared;
  Find(alias, dont_use_postmaster, only_local, result, reject, type, done, depth, responses, false,
       shared);
  if (!shared.made_postmaster.empty()) TellNewPostmaster(shared.made_postmaster);
}

}  // namespace core
