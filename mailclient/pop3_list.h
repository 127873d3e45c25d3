// The POP3 client's list of the server's messages, and the list of messages fetched before:
// matching, age, renumbering after a reconnect and the rebuild at the end of a run.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mailclient {

// Lines of one LIST or UIDL reply: past this many the reply is refused.
constexpr size_t kMaxPop3ListRecords = 1000000;
// The longest unique id kept whole. RFC 1939 allows 70 characters, providers send more; a longer
// one is cut to this length as its line is read (the record keeps the length it came with), and
// a record whose id was cut is never matched by its id: it cannot be told from another.
constexpr size_t kMaxPop3Uid = 512;
// The bytes of unique ids one UIDL reply may leave kept in all (NetEmailReceive's
// OPTIONSMAXUIDBYTES): past it the reply is refused, so that the list's memory stays within its
// bound however the provider fills it.
constexpr size_t kMaxPop3UidBytes = size_t(64) << 20;

// One message on the server.
struct Net_EmailsListQType {
  int32_t ID = 0;        // message number when listed
  int32_t _BATCHID = 0;  // its number in the current connection; 0 = no longer on the server
  int32_t _TODO = 0;
  int32_t TODOWNLOAD = 0;
  int32_t TODELETE = 0;
  int64_t SIZE = 0;
  std::string UID;  // at most kMaxPop3Uid bytes
  int32_t DOWNLOADDATE = 0;
  int32_t DOWNLOADTIME = 0;
  int32_t _UIDLENGTH = 0;  // the id's length as the server sent it
  // The server's id was longer than UID: it is recognised neither later nor in another list.
  bool UidCut() const { return size_t(_UIDLENGTH) > UID.size(); }
  // This run: it matched a record fetched before, it was received (and the owner kept it), it
  // was deleted at the server.
  bool _MATCHEDBEFORE = false;
  bool _RECEIVED = false;
  bool _DELETED = false;
};

// One message fetched in an earlier run. The owner stores these records; the field names are
// a file format.
struct Net_EmailsDoneBeforeQType {
  int64_t SIZE = 0;
  std::string UID;
  int32_t DOWNLOADDATE = 0;
  int32_t DOWNLOADTIME = 0;
};

using Net_EmailsListQueue = std::vector<Net_EmailsListQType>;
using Net_EmailsDoneBeforeQueue = std::vector<Net_EmailsDoneBeforeQType>;

// Whole hours from one date and time (day number, hundredths) to another: days x 24 +
// hundredths / 360000, the division truncating.
int64_t Pop3AgeHours(int32_t fromDate, int32_t fromTime, int32_t nowDate, int32_t nowTime);

// A unique id as kept: its first kMaxPop3Uid bytes.
inline std::string_view KeptUid(std::string_view uid) {
  return uid.substr(0, kMaxPop3Uid);
}

// Marks the list records fetched before (same SIZE and UID; a cut id matches none): not to
// download, the earlier date and time, and to delete once `deleteAfterHours` (0 = never) have
// passed.
void MatchDoneBefore(Net_EmailsListQueue& list, const Net_EmailsDoneBeforeQueue& before,
                     int32_t deleteAfterHours, int32_t nowDate, int32_t nowTime);

// Renumbers by a full UIDL reply given after a reconnect: each (number, uid) gives the record
// with that uid its number; records not named, and those whose id was cut, end with 0.
void RenumberByUidl(Net_EmailsListQueue& list,
                    const std::vector<std::pair<int32_t, std::string>>& uidl);

// Renumbers by the reply to "UIDL 1": the record with `uid` becomes 1, records listed before it
// 0, and later records still on the server 2, 3, ... in list order. False when no record has
// that uid whole (the caller asks the whole list instead).
bool RenumberByFirstUid(Net_EmailsListQueue& list, std::string_view uid);

// The list fetched before, after a run whose list was complete: the records that matched the
// earlier list and those received in this run, less those deleted at the server. Records of
// the earlier list keep their date and time; received ones get now. `keepDeleted`: a run that
// ended without its QUIT, whose DELEs the server may not have carried out, keeps the deleted
// ones too (still listed next time, they are not fetched again; gone, they drop out).
Net_EmailsDoneBeforeQueue RebuildDoneBefore(const Net_EmailsListQueue& list, int32_t nowDate,
                                            int32_t nowTime, bool keepDeleted = false);

}  // namespace mailclient
