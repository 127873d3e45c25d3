// POPClient: the collector. It fetches the mail of the external POP3 accounts (qPOPCollects,
// "POPCollects.xml") one account after another on the main window's thread and puts each message
// where its header says: into local mailboxes, or into the outbox for an address reached
// through forwarding.
//
// A message is deleted at the provider (or counted as fetched) only after every copy of it is
// on disk here; a copy that cannot be stored leaves it on the server and stops the account, and
// copies that would take the data folder's free space below its reserve (core/disk_reserve.h)
// leave it there while the account goes on with the next message; so does a message whose one
// copy would not fit by its listed size (it is not fetched), or whose spool, asked for before
// each piece is written, finds no room (it is read to its end and let go). The copies are
// written on a few threads of the collector's own (CollectStorePool): its thread, which the
// servers share, goes on meanwhile, and the session with the provider waits. The
// messages fetched from an account are remembered, per account, in a file under the data
// folder, so that leaving copies on the server never fetches one twice, and a run cut off
// before its QUIT, or a session that ended while its message's copies were written, does not
// fetch again what it stored.
//
//   POPClient collect;                   // on the main window's thread
//   collect.Init(net::NET_SimpleClient);
//   collect.StartCollect();              // the Collect button
//   ... every event of the thread to collect.TakeEvent(event, param) ...
//   collect.Kill();
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/find_types.h"
#include "mailclient/email_receive.h"
#include "rt/record.h"
#include "server/collect/pop_collect_recipients.h"
#include "server/mail_hops.h"
#include "server/store_copies.h"
#include "xmlstore/quire_xml.h"

namespace server {

// Posted to the collector's own thread: the next account (after an error).
enum : int32_t { ES_Event_TryCollectFromNext = 5155 };

// The longest unique id (UIDL) the done-before file keeps whole, as long as the client's list
// keeps: a message with a longer one is not collected while copies are left on the server, for
// it could not be recognised again.
constexpr size_t kMaxRememberedUid = mailclient::kMaxPop3Uid;

// One message fetched before, as the done-before file stores it.
struct DoneBeforeRecord {
  int64_t SIZE = 0;
  rt::Text<kMaxRememberedUid> UID;
  int32_t DOWNLOADDATE = 0;
  int32_t DOWNLOADTIME = 0;
  static const rt::RecordLayout& Layout();
};

// The done-before file of an account: "<data>/POPCollect_<server>_<port>_<user>.xml", each part
// escaped (anything but letters, digits, ".", "-" and "@" as "%hh") so that no two accounts share
// a file and no name leaves the data folder.
std::string DoneBeforeFileName(std::string_view server, uint16_t port, std::string_view user);

// Beside each done-before file, its journal ("<name>.journal", of the same stem): the messages
// remembered since the file was last written, one line each, appended and synced as each is
// stored, so that remembering one costs one line, not the whole list. A line torn by a crash
// fails its check and is let go. The file's next load (a session's start) and a session's end
// fold the journal into the file and remove it. It holds at most kMaxDoneBeforeJournal bytes.
std::string DoneBeforeJournalName(const std::string& doneBeforeFile);
constexpr size_t kMaxDoneBeforeJournal = size_t(64) << 20;
// Adds (uid, size) to a done-before file's journal, written through (durable) before it returns
// true; false with the reason in `why`. Blocking: a store pool's thread, or the collector's
// when it stores on its own thread.
bool AddDoneBefore(const std::string& file, const std::string& uid, int64_t size,
                   std::string& why);

// The collector's reports to the send manager, which belongs to the delivery engine: the
// program joins them (Event_EmailSendPOPBeforeSMTPDone, Event_EmailSendPOPAllDone).
enum class CollectEvent { POPBeforeSMTPDone, AllDone };
void SetSendManagerNotify(std::function<void(CollectEvent)> notify);
void NotifySendManager(CollectEvent event);

// What the collector tells the program around it; every call comes on its thread.
struct POPClientHooks {
  std::function<void(std::string_view)> status;  // ?STATUSCOLLECT
  std::function<void(int32_t progress1000, bool visible)> progress;
  std::function<void()> transfer;  // data moved: the scheduler's collecting transfer time
  std::function<void()> runEnded;  // the summary is written
  // Auto-responses for a stored message (server::AfterDelivery when empty).
  std::function<void(std::string_view sender, rt::Queue<core::AutoResponseQueueType>&,
                     std::string_view message)>
      afterDelivery;
};

// A collected message's copies, written on a pool thread.
struct CollectStoreJob : CopiesJob {
  CollectStoreJob() { action = core::TRQ_ACTION_POPClient; }
  std::vector<StoreCopy> planned;  // made on the collector's thread
  std::string from;                // the message's sender, for the auto-responses
  std::string what;                // "n of m (k KB)", for the log
  rt::Queue<core::AutoResponseQueueType> responses;
  uint64_t serial = 0;
  // What recognises the message at its provider when its session ends before the copies are
  // on disk: the account's done-before file, the message's listed size and unique id ("" when
  // the provider gave none, or one too long to keep whole), and whether copies stay there.
  std::string doneBeforeFile;
  int64_t listedSize = 0;
  std::string uid;
  bool leaveCopy = false;
  // Whether the job remembers the message itself once its copies are on disk (the account's
  // list is in use and the message has its whole id): its journal line is written on the
  // pool's thread, before the provider hears of the message again (its DELE, the next RETR).
  bool remember = false;
  bool remembered = false;
  std::string rememberWhy;  // why it could not be remembered

  void PlanCopies() override;
  void NotTakenBack(const StoreCopy& c) override;
  void Stored() override;
  bool StoredBlocks() const override { return remember; }
};

class CollectStorePool : public WorkPool<CollectStoreJob> {
 public:
  explicit CollectStorePool(int32_t threads)
      : WorkPool(threads, "collect store",
                 [this](CollectStoreJob& job) { StepCopies(job, *this); }) {}
};

class POPClient : public mailclient::NetEmailReceive {
 public:
  POPClient();
  ~POPClient() override;

  int32_t J_FIRSTTIME = 0;
  int32_t J_COUNTDOWNLOADEDMESSAGES = 0;
  int32_t J_COUNTSKIPMESSAGES = 0;  // too big
  int32_t J_COLLECTMAXKB = 0;
  int32_t J_COUNTERRORS = 0;
  int32_t J_NORULES = 0;
  std::string J_NORULESSENDTO;
  int32_t J_SKIPTHISMESSAGE = 0;  // the current message is too big
  int32_t J_OPTIMIZE2 = 0;
  int64_t J_ALLCOLLECTSTOTALBYTES = 0;
  int64_t J_ALLCOLLECTSTOTALSAVED = 0;
  int64_t J_TOTALBYTESSAVED = 0;
  int32_t J_TRYUSESECONDDELIVEREDTO = 0;
  int32_t J_IGNOREDELIVEREDTO = 0;
  int32_t J_FIRSTUSEDELIVEREDTO = 0;

  // The Received header of a forwarded copy: this host's name and addresses (filled from the
  // networking core at the first need when blank).
  std::string LOCALHOSTNAME, LOCALIPLIST;
  // More Received headers than this, and a message is not forwarded (it is going round in a
  // loop through a forwarding that leads back to a collected account); local copies are kept.
  int32_t max_forward_hops = kMaxHops;

  POPClientHooks hooks;
  // Threads that write the collected copies (0: on the collector's own thread).
  int32_t store_threads = 2;

  // The Collect button: a run over every enabled account, unless one is under way.
  void StartCollect();
  // The next account of the run, or the end of the run.
  void CollectNextAccount();
  // A run is under way.
  bool Collecting() const { return collecting_; }
  // Copies of a message are being written: its session waits for them, or has ended and the
  // run waits to remember the message as fetched.
  bool StoreUnderWay() const { return awaitedStore_ != 0; }
  // The monotonic time (rt::GetClock) the collector last sent to its provider or heard from it,
  // or began a connection.
  int64_t LastHeardMs() const { return lastHeardMs_; }

  void Process() override;
  void Send() override;
  void TakeEvent(int32_t event, int64_t param = 0) override;
  void ErrorTrap(std::string_view errorStr, std::string_view functionName) override;
  void GetMail(int32_t p_Command) override;
  void Decide(int32_t p_Reason) override;
  void Done(int32_t p_Command, int32_t p_Finished) override;
  void LoggedIn() override;
  void LoadEmailsDoneBeforeQ() override;
  void SaveEmailsDoneBeforeQ() override;
  bool RememberFetched(const mailclient::Net_EmailsListQType& r) override;
  void _UIDLDone() override;
  void MessageTooBig(int64_t p_Bytes) override;
  bool RoomToSpool(int64_t p_Bytes) override;
  void NoRoomToSpool(int64_t p_Bytes) override;
  void Kill() override;

  // The current message's destinations (FindRecipientsInHeaders of the account's rules).
  std::string FindRecipientsInHeaders(int32_t& reject, int32_t& type, int32_t& done,
                                      rt::Queue<core::FindQueueType>& result,
                                      rt::Queue<core::AutoResponseQueueType>& responses);

 private:
  // The current message's copies, planned; the job keeps its bytes.
  std::unique_ptr<CollectStoreJob> PlanStore(rt::Queue<core::FindQueueType>& result);
  // A store job is over: its log lines and auto-responses, and the provider's answer (stored:
  // download, i.e. delete or remember it; no room: skip; failed: stop).
  int32_t StoreOutcome(CollectStoreJob& job);
  // "Warning. Email <what> not stored: <taking> would take ... below its reserve. It stays on
  // the server; collecting goes on with the next email."
  void LogNoRoom(std::string_view what, std::string_view taking);
  // "n of m" of the current message.
  std::string NofM() const;
  // The pool's finished jobs (on the collector's thread).
  void StoresDone();
  // A message stored whole after its session ended (the provider hung up, the session timed
  // out): its id goes into the account's done-before file, so that the next session deletes it
  // there (or leaves it, where copies stay) without storing it again.
  void RememberStored(const CollectStoreJob& job);
  // Removes the journal of a done-before file once the file holds what it said.
  void DropDoneBeforeJournal(const std::string& file);
  // Writes `list` as the done-before file `file` (durably), then removes its journal; a list
  // that cannot be written is logged and its journal kept.
  void WriteDoneBefore(const mailclient::Net_EmailsDoneBeforeQueue& list, const std::string& file);
  std::string ForwardEnvelope(std::string_view sender, std::string_view external);
  void EndOfRun();
  // The current account's row (under the lock); 0 when it is gone.
  size_t AccountRow();
  void MarkAccountDone();
  void Log(std::string_view text);
  // The library's logging hook (text, method, level) stays in view beside our own lines.
  using mailclient::NetEmailReceive::Log;
  void Status(std::string_view text);

  // Reads the account's done-before file and its journal into doneBefore_, and folds the
  // journal into the file; false when either exists but cannot be read (the account is not
  // collected: it would fetch again what it has).
  bool ReadDoneBefore(std::string& why);

  xmlstore::QuireXML store_;  // the done-before files
  mailclient::Net_EmailsDoneBeforeQueue doneBefore_;
  bool collecting_ = false;
  bool inAccount_ = false;  // an account's run is under way (its end not yet handled)
  bool leaveCopy_ = false;
  std::string accountServer_, accountUser_;
  uint16_t accountPort_ = 0;
  std::string serverIP_;  // the address the messages came from
  std::unique_ptr<CollectStorePool> pool_;
  uint64_t storeSerial_ = 0;
  uint64_t awaitedStore_ = 0;  // the job the session waits for, 0 when none
  // The awaited job while the session takes its verdict: RememberFetched reads what it wrote.
  const CollectStoreJob* deciding_ = nullptr;
  // The session ended while its job was under way: the next account once the job is back.
  bool nextAfterStore_ = false;
  int64_t lastHeardMs_ = 0;
};

// Whether a collect run will log in to `server` (POP before SMTP): collecting is configured
// and an enabled account collects from it.
bool CollectsFrom(std::string_view server);

}  // namespace server
