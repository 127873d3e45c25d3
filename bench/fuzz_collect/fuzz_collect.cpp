// Feeds arbitrary bytes as a POP3 provider's side of a collection run: the client's dialogue
// (greeting, login, STAT, LIST, UIDL, TOP, RETR, DELE, QUIT, batches), its list of the
// provider's messages, and every message it receives through the recipient search of its
// header: single addresses resolved by a stand-in for the mail store, the lists of a header by
// the real resolution over a small configuration. The first byte picks the run's
// options and how the provider's bytes are cut into packets.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/config_records.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/recipients.h"
#include "mailclient/email_receive.h"
#include "server/collect/pop_collect_recipients.h"

namespace {

class Transport : public mailclient::SmtpTransport {
 public:
  void Open(std::string_view, uint16_t) override {
    opening = true;
    ++opens;
  }
  void Send(std::string_view) override {}
  void Close() override { open = opening = false; }
  void Abort() override { open = opening = false; }
  void SwitchToTls() override {}
  bool IsOpen() const override { return open; }
  bool IsOpening() const override { return opening; }
  bool open = false, opening = false;
  size_t opens = 0;
};

class Collector : public mailclient::NetEmailReceive {
 public:
  explicit Collector(Transport& t) {
    SUPPRESSERRORMSG = 1;
    SetTransport(&t);
    Init(net::NET_SimpleClient);
    SERVER = "pop.example.net";
    USER = "u";
    PASSWORD = "p";
  }
  ~Collector() override { Kill(); }
  void ErrorTrap(std::string_view, std::string_view) override {}
  void Decide(int32_t reason) override {
    if (headerFirst && reason == mailclient::NET_DECIDE_LISTED &&
        DECIDEACTION == mailclient::NET_DECIDE_DOWNLOAD)
      DECIDEACTION = mailclient::NET_DECIDE_HEADERFIRST;
  }
  void Done(int32_t, int32_t finished) override {
    if (finished == 1) return;
    const std::string_view message(WHOLEMESSAGE.data(), size_t(WHOLEMESSAGELEN));
    int32_t reject = 0, type = 0, done = 0;
    rt::Queue<core::FindQueueType> result;
    rt::Queue<core::AutoResponseQueueType> responses;
    const uint64_t looked = server::ReceivedForBytesLooked();
    server::FindRecipientsInHeaders(message, TOLIST, CCLIST, rules, reject, type, done, result,
                                    responses);
    // Each Received value is looked at a few times over, never once per "for" in it.
    if (server::ReceivedForBytesLooked() - looked > 8 * message.size() + 64) __builtin_trap();
  }
  void LoadEmailsDoneBeforeQ() override { *EMAILSDONEBEFOREQ = kept; }
  void SaveEmailsDoneBeforeQ() override { kept = *EMAILSDONEBEFOREQ; }

  bool headerFirst = false;
  server::CollectRules rules;
  mailclient::Net_EmailsDoneBeforeQueue kept;
};

// Addresses at local.example are mailboxes of their local part; the postmaster is "pm".
void Resolve(std::string_view alias, int32_t, int32_t, rt::Queue<core::FindQueueType>& result,
             int32_t&, int32_t& type, int32_t& done, int32_t,
             rt::Queue<core::AutoResponseQueueType>&) {
  constexpr std::string_view kDomain = "@local.example";
  std::string_view box;
  if (alias == "postmaster")
    box = "pm";
  else if (alias.size() > kDomain.size() && alias.size() <= 80 && alias.ends_with(kDomain))
    box = alias.substr(0, alias.size() - kDomain.size());
  else
    return;
  result.rec = core::FindQueueType{};
  result.rec.MailBox = box;
  result.Add();
  type = core::TRQ_TypeLocal;
  ++done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const bool installed = [] {
    core::MailProcedures procs;
    procs.find_mailboxes = Resolve;
    core::GlobalEmailCommon().SetMailProcedures(procs);
    // The lists' configuration: the domain, the postmaster "pm" and two mailboxes, "a"
    // forwarding to "b".
    core::GlobalLock g;
    core::qDomains.rec.DOMAIN = "local.example";
    core::qDomains.Add();
    for (const char* name : {"pm", "a", "b"}) {
      core::qMailBoxes.rec = core::MailBoxRecord{};
      core::qMailBoxes.rec.MAILBOXNAME = name;
      if (name == std::string_view("a")) core::qMailBoxes.rec.FORWARDADDRESS1 = "b@local.example";
      core::qMailBoxes.Add();
    }
    core::qAliases.rec = core::AliasRecord{};
    core::qAliases.rec.ALIAS = "postmaster";
    core::qAliases.rec.AMAILBOXNAME = "pm";
    core::qAliases.Add();
    return true;
  }();
  (void)installed;
  const uint8_t flags = data[0];
  const std::string_view provider(reinterpret_cast<const char*>(data) + 1, size - 1);
  Transport t;
  Collector c(t);
  c.OPTIONSDELETE = flags & 1;
  c.OPTIONSUSEDONEBEFOREQ = (flags >> 1) & 1;
  c.OPTIONSDELETEAFTERHOURS = c.OPTIONSUSEDONEBEFOREQ ? 24 : 0;
  c.headerFirst = (flags >> 2) & 1;
  c.OPTIONSNEWBATCHEVERYXMESSAGES = (flags >> 3) & 1 ? 2 : 0;
  c.OPTIONSUIDLONEONLY = (flags >> 4) & 1;
  c.rules.firstUseDeliveredTo = (flags >> 5) & 1;
  c.OPTIONSONLYPROCESSHEADER = c.OPTIONSDONTSAVEATTACHMENTS = c.OPTIONSDONTSAVEEMBEDS = 1;
  c.OPTIONSSKIPTOOBIG = 1;
  c.OPTIONSMAXMESSAGEBYTES = 32768;
  c.OPTIONSMAXUIDBYTES = 4096;
  // Pieces of at most 1, 2, 7 or 4096 bytes.
  static constexpr size_t kPieces[] = {1, 2, 7, 4096};
  const size_t piece = kPieces[flags >> 6];
  c.GetMail(mailclient::NET_EMAILDOWNLOAD);
  size_t at = 0;
  for (size_t step = 0; step < provider.size() + 64; ++step) {
    c.ERROR = 0;
    c.PACKET.Clear();
    if (t.opening) {
      t.opening = false;
      t.open = true;
      c.PACKET.PACKETTYPE = net::NET_SimpleOpenDone;
      c.Process();
      continue;
    }
    if (!t.open) break;
    if (at >= provider.size()) {
      t.open = false;
      c.ConnectionClosed();
      continue;
    }
    // A piece ends at a line's end: the next reply's first bytes come only after the client
    // had its turn to ask for it.
    size_t take = std::min(piece, provider.size() - at);
    if (const size_t lf = provider.find('\n', at); lf != std::string_view::npos && lf < at + take)
      take = lf + 1 - at;
    const std::string_view bytes = provider.substr(at, take);
    at += take;
    c.PACKET.SetData(bytes);
    c.PACKET.PACKETTYPE = net::NET_SimpleDataPacket;
    c.Process();
  }
  // The list is bounded, its ids cut, and the run's work follows the provider's lines: the list
  // is gone through once a connection (a batch's reconnect goes through it again).
  const size_t records = c.EMAILSLISTQ->size();
  if (records > mailclient::kMaxPop3ListRecords) __builtin_trap();
  for (const mailclient::Net_EmailsListQType& r : *c.EMAILSLISTQ)
    if (r.UID.size() > mailclient::kMaxPop3Uid) __builtin_trap();
  if (c.ListRecordsVisited() > 64 * size + t.opens * (records + 1)) __builtin_trap();
  return 0;
}
