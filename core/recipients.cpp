#include "core/recipients.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <set>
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
// Addresses of a list resolved in one hold of the process lock.
constexpr size_t kAddressesPerHold = 64;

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

std::atomic<uint64_t> g_rows_visited{0};

void Visited(uint64_t rows) {
  g_rows_visited.fetch_add(rows, std::memory_order_relaxed);
}

// The mailboxes sorted by name, for one hold of the process lock (the rows move when it is let
// go): a lookup costs the logarithm of their number. Equal names keep the list's order, so the
// first of them is found, as a walk of the list would find it.
class MailBoxIndex {
 public:
  MailBoxIndex() {
    const auto& rows = qMailBoxes.Rows();
    sorted_.reserve(rows.size());
    for (const MailBoxRecord& m : rows) sorted_.push_back(&m);
    std::stable_sort(sorted_.begin(), sorted_.end(), [](const auto* a, const auto* b) {
      return rt::CompareBlank(a->MAILBOXNAME.Raw(), b->MAILBOXNAME.Raw()) < 0;
    });
    Visited(sorted_.size());
  }
  const MailBoxRecord* Find(std::string_view name) const {
    size_t lo = 0, hi = sorted_.size();
    while (lo < hi) {
      Visited(1);
      const size_t mid = lo + (hi - lo) / 2;
      if (rt::CompareBlank(sorted_[mid]->MAILBOXNAME.Raw(), name) < 0)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo < sorted_.size() && sorted_[lo]->MAILBOXNAME == name ? sorted_[lo] : nullptr;
  }

 private:
  std::vector<const MailBoxRecord*> sorted_;
};

// What the resolution of one address of a list keeps from the addresses before it.
struct ListState {
  // The result already held rows: "*" rows are dropped and no fallback is taken, as for an
  // address resolved into a queue that is not empty.
  bool prior_rows = false;
  // Mailboxes whose forwarding was followed for an earlier address: the same lookups would
  // only find the same rows again.
  std::set<std::string, std::less<>> walked;
  // Rows an earlier address's forwarding added, followed in turn by the next address's walk
  // (each row of the queue is walked again when another address is resolved into it).
  std::vector<FindQueueType> pending;
  // Rows the walk of this address's forwarding added.
  std::vector<FindQueueType> added;
};

// What a whole resolution shares across its nested calls.
struct Shared {
  // A forwarding address of a local domain found neither a mailbox nor a postmaster. The
  // outermost call takes its postmaster fallback for it when nothing else is left, so the
  // message is not dropped.
  bool unplaced = false;
  // The mailbox made postmaster during the resolution: the aliases are saved and the mailbox is
  // told once the resolution has left the process lock (their file I/O runs outside it).
  std::string made_postmaster;
  // Set when the address is one of a list: the mailboxes by name, the list's state and the
  // queue of this address's own rows (the result of the outermost call).
  const MailBoxIndex* boxes = nullptr;
  ListState* list = nullptr;
  const rt::Queue<FindQueueType>* outer = nullptr;
};

const MailBoxRecord* FindBox(const Shared& shared, std::string_view name) {
  if (shared.boxes) return shared.boxes->Find(name);
  uint64_t looked = 0;
  const MailBoxRecord* found = nullptr;
  for (const MailBoxRecord& m : qMailBoxes.Rows()) {
    ++looked;
    if (m.MAILBOXNAME == name) {
      found = &m;
      break;
    }
  }
  Visited(looked);
  return found;
}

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
  bool Empty() const { return result_.Records() == 0 && !PriorRows(); }
  // This call's result continues a list whose earlier addresses left rows.
  bool PriorRows() const {
    return shared_.list && shared_.list->prior_rows && &result_ == shared_.outer;
  }
  // The forwarding of `r` (a row of this call's result) is followed here.
  bool FollowForwarding(const FindQueueType& r);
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
  Visited(qAliases.Records());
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
  const MailBoxRecord* m = FindBox(shared_, text);
  if (!m) return;
  Append(m->MAILBOXNAME.Raw(), {}, 0);
  if (!IsOutbox(m->MAILBOXNAME)) type_ = TRQ_TypeLocal;
  found_ = true;
  if (m->AUTORESPONSEFLAG != 0) {
    responses_.rec.MailBox = m->MAILBOXNAME.Raw();
    responses_.Add();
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
  Visited(rows.size());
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
  // The rows an earlier address of a list left count as other rows.
  const size_t others = PriorRows() ? 1 : 0;
  for (size_t i = 0; i < kept.size() && removable > 0 && kept.size() + others > 1;) {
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
  // The outermost call for an address of a list: a mailbox's forwarding is followed once for
  // the whole list, and the rows an earlier address's forwarding added are walked now.
  ListState* list =
      shared_.list && depth_ == 0 && &result_ == shared_.outer ? shared_.list : nullptr;
  const std::deque<FindQueueType> visited = result_.Rows();
  std::vector<FindQueueType> earlier;
  if (list) earlier.swap(list->pending);
  std::deque<FindQueueType> kept, added;
  Visited(visited.size() + earlier.size());
  auto walk = [&](FindQueueType r, bool own) {
    r.CanRemove = 0;
    const MailBoxRecord* box = FindBox(shared_, r.MailBox.View());
    if (!box) {
      if (own) kept.push_back(r);
      return;
    }
    const bool outbox = IsOutbox(box->MAILBOXNAME);
    const int32_t reject = box->REJECT, reject_null = box->REJECTNULL;
    const bool removed = reject != 0 || reject_null != 0 || box->FORWARDONLY != 0;
    const rt::Text<80> forwards[] = {box->FORWARDADDRESS1, box->FORWARDADDRESS2,
                                     box->FORWARDADDRESS3};
    if (removed)
      done_ = 1;
    else if (own)
      kept.push_back(r);
    if (reject != 0) {
      reject_ = 1;
      return;
    }
    if (reject_null != 0) return;  // accepted and silently not delivered
    if (list && !list->walked.insert(r.MailBox.Str()).second) return;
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
  };
  for (const FindQueueType& r : visited) walk(r, true);
  for (const FindQueueType& r : earlier) walk(r, false);  // already in the list's result
  if (list) list->added.insert(list->added.end(), added.begin(), added.end());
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

void FindMailBoxesForList(const std::vector<std::string>& addresses, int32_t dont_use_postmaster,
                          int32_t only_local, rt::Queue<FindQueueType>& result, int32_t& reject,
                          int32_t& type, int32_t& done,
                          rt::Queue<AutoResponseQueueType>& responses) {
  // Each row once: mailboxes by name, the outbox's rows by address (the list's own sets, not
  // hashed: the addresses are a stranger's).
  std::set<std::string, std::less<>> boxes, externals, answering;
  for (const FindQueueType& r : result.Rows())
    (IsOutbox(r.MailBox) ? externals : boxes)
        .insert(IsOutbox(r.MailBox) ? r.ExternalAddress.Str() : r.MailBox.Str());
  for (const AutoResponseQueueType& a : responses.Rows()) answering.insert(a.MailBox.Str());
  ListState list;
  size_t next = 0;
  while (next < addresses.size()) {
    std::string made_postmaster;
    {
      // The lock is let go every so many addresses, and the mailboxes sorted again after it.
      GlobalLock g;
      const MailBoxIndex index;
      for (size_t n = 0;
           n < kAddressesPerHold && next < addresses.size() && made_postmaster.empty(); ++n) {
        rt::Queue<FindQueueType> own;
        rt::Queue<AutoResponseQueueType> own_responses;
        Shared shared;
        shared.boxes = &index;
        shared.list = &list;
        shared.outer = &own;
        list.prior_rows = result.Records() > 0;
        list.added.clear();
        Find(rt::Clip(addresses[next++]), dont_use_postmaster, only_local, own, reject, type, done,
             0, own_responses, false, shared);
        made_postmaster = std::move(shared.made_postmaster);
        Visited(own.Records() + own_responses.Records());
        for (const FindQueueType& r : own.Rows()) {
          const bool outbox = IsOutbox(r.MailBox);
          if (!(outbox ? externals : boxes)
                   .insert(outbox ? r.ExternalAddress.Str() : r.MailBox.Str())
                   .second)
            continue;
          result.rec = r;
          result.Add();
        }
        for (const AutoResponseQueueType& a : own_responses.Rows()) {
          if (!answering.insert(a.MailBox.Str()).second) continue;
          responses.rec = a;
          responses.Add();
        }
        for (const FindQueueType& r : list.added)
          if (!list.walked.contains(r.MailBox.View())) list.pending.push_back(r);
      }
    }
    if (!made_postmaster.empty()) TellNewPostmaster(made_postmaster);
  }
  // In the order one queue resolved address by address would have: by mailbox, the outbox's
  // rows first in the order they were found.
  result.Sort([](const FindQueueType& a, const FindQueueType& b) {
    return Compare(a.MailBox, b.MailBox) < 0;
  });
}

uint64_t RecipientRowsVisited() {
  return g_rows_visited.load(std::memory_order_relaxed);
}

}  // namespace core
