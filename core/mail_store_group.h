// A message stored as several copies (one per mailbox it names, and the outbox): the copies
// become visible all together, or none of them does, whatever happens meanwhile, a crash
// included.
//
// Each copy is written and synced under a temporary name (Add), which the start removes. Then,
// in one short step (Place), a record naming every copy's final name and its file's identity is
// written durably into the data folder's "Placing" folder, the copies take their names, and
// their folders' fsyncs and rows share one commit. End counts the copies and removes the record,
// durably, before it returns true: only then may the message be acknowledged (the SMTP 250, the
// DELE at a provider). A start that finds a record (a run ended inside that step) removes every
// copy it names before the store is loaded: a file is removed only while it is the very file
// the record names (device, inode, size and time), so a file another message put at that name
// stays. The message was not acknowledged: the sender sends it again, a provider still holds
// it, and so it is stored once. Taking back rather than completing is what keeps it once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail_store.h"
#include "core/table_records.h"

namespace core {

// The room a group's record may take for each copy in the data folder (its line, twice while it
// is written again): a writer counts it with the copies against the reserve.
inline constexpr int64_t kPlacingBytesPerCopy = 2 * (int64_t(kPathSize) + 96);

// The most copies one message is stored as (one per mailbox and outbox copy): a message that
// would need more is refused whole. It bounds what a start reads of a record (MaxRecordBytes).
inline constexpr size_t kMaxGroupCopies = 10000;

// The folder of the records, below the data folder.
std::string PlacingFolder();
// The largest record a group writes: a line per copy, each naming the longest path a copy can
// have in this data folder.
size_t MaxRecordBytes();

class SaveGroup {
 public:
  SaveGroup();
  // A group not ended takes back what it placed, and its sealed files go.
  ~SaveGroup();
  SaveGroup(const SaveGroup&) = delete;
  SaveGroup& operator=(const SaveGroup&) = delete;

  // Writes and syncs one more copy under a temporary name, with BeginSave's arguments; returns
  // SaveMessage's number. Its place among the copies (for End) is the number of Adds before it.
  int32_t Add(std::string_view mailbox, std::string_view text, uint8_t system_message,
              uint8_t send_flag, std::string_view first_data, uint8_t action);
  int32_t Add(std::string_view mailbox, const SpooledBody& body, uint8_t system_message,
              uint8_t send_flag, std::string_view first_data, uint8_t action);

  // Makes the sealed copies visible together: the record (when more than one copy is placed),
  // the names. False when a copy could not be placed (End then takes the others back). After
  // it, when Owed(), Commit waits for the shared commit, or CommitLater hands the copies to it
  // and `then` runs once they are durable (as MailStore::CommitLater).
  bool Place();
  bool Owed() const;
  void Commit();
  void CommitLater(std::function<void()> then);

  // Whether End may block on the disk (a record to remove, copies to take back): a caller that
  // must not block runs it elsewhere.
  bool EndBlocks() const;
  // Counts the copies and removes the record: true when every copy is stored (`out`, indexed as
  // the Adds, tells where each went; a copy that a save hook refused or a scanner took has no
  // file). False when none is: each placed copy was taken back, or, when one could not be
  // removed now, is owed to the next start (ToDel and the record) and listed nowhere meanwhile.
  bool End(std::vector<StoredMessage>& out);

  size_t Size() const { return copies_.size(); }

 private:
  struct Copy;
  // True (logged) when the group has kMaxGroupCopies already: no more is written.
  bool Full(std::string_view mailbox, uint8_t action) const;
  int32_t Keep(std::unique_ptr<Copy> c);
  // The record written (again) with every copy's name: false when it could not be.
  bool WriteRecord();
  // The record removed, durably: false when it is still there (or may come back).
  bool RemoveRecord();
  // The placed copies' commits (and the table they share); they are then committed.
  std::vector<mail_commit::Pending*> ToCommit(void*& table);
  // Every placed copy committed, its folder synced and its row recorded.
  bool Durable() const;
  // Whether a placed copy's file is still on disk after it was taken back.
  static bool Left(const Copy& c);

  std::vector<std::unique_ptr<Copy>> copies_;
  std::string record_;  // the record's path once written ("" when none)
  bool failed_ = false;
  bool committed_ = false;
  bool ended_ = false;
};

}  // namespace core
