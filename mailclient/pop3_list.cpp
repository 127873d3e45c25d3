#include "mailclient/pop3_list.h"

#include <unordered_map>

namespace mailclient {

int64_t Pop3AgeHours(int32_t fromDate, int32_t fromTime, int32_t nowDate, int32_t nowTime) {
  return int64_t(nowDate - fromDate) * 24 + int64_t(nowTime - fromTime) / 360000;
}

void MatchDoneBefore(Net_EmailsListQueue& list, const Net_EmailsDoneBeforeQueue& before,
                     int32_t deleteAfterHours, int32_t nowDate, int32_t nowTime) {
  std::unordered_map<std::string_view, std::vector<Net_EmailsListQType*>> by_uid;
  for (auto& r : list)
    if (!r.UidCut()) by_uid[r.UID].push_back(&r);
  for (const auto& b : before) {
    auto it = by_uid.find(b.UID);
    if (it == by_uid.end()) continue;
    for (Net_EmailsListQType* r : it->second) {
      if (r->SIZE != b.SIZE) continue;
      r->TODOWNLOAD = 0;
      r->_MATCHEDBEFORE = true;
      r->DOWNLOADDATE = b.DOWNLOADDATE;
      r->DOWNLOADTIME = b.DOWNLOADTIME;
      if (deleteAfterHours > 0 &&
          Pop3AgeHours(b.DOWNLOADDATE, b.DOWNLOADTIME, nowDate, nowTime) >= deleteAfterHours)
        r->TODELETE = 1;
    }
  }
}

void RenumberByUidl(Net_EmailsListQueue& list,
                    const std::vector<std::pair<int32_t, std::string>>& uidl) {
  std::unordered_map<std::string_view, Net_EmailsListQType*> by_uid;
  for (auto& r : list) {
    r._BATCHID = 0;
    if (!r._DELETED && !r.UidCut()) by_uid.emplace(r.UID, &r);
  }
  for (const auto& [n, uid] : uidl) {
    auto it = by_uid.find(uid);
    if (it != by_uid.end() && n > 0) it->second->_BATCHID = n;
  }
}

bool RenumberByFirstUid(Net_EmailsListQueue& list, std::string_view uid) {
  Net_EmailsListQType* first = nullptr;
  for (auto& r : list)
    if (!r._DELETED && r._BATCHID != 0 && !r.UidCut() && r.UID == uid) {
      first = &r;
      break;
    }
  if (!first) return false;
  int32_t next = 2;
  for (auto& r : list) {
    if (&r == first)
      r._BATCHID = 1;
    else if (r.ID < first->ID)
      r._BATCHID = 0;
    else if (r._BATCHID != 0)
      r._BATCHID = next++;
  }
  return true;
}

Net_EmailsDoneBeforeQueue RebuildDoneBefore(const Net_EmailsListQueue& list, int32_t nowDate,
                                            int32_t nowTime, bool keepDeleted) {
  Net_EmailsDoneBeforeQueue out;
  for (const auto& r : list) {
    if ((r._DELETED && !keepDeleted) || !(r._MATCHEDBEFORE || r._RECEIVED) || r.UidCut())
      continue;
    Net_EmailsDoneBeforeQType b;
    b.SIZE = r.SIZE;
    b.UID = r.UID;
    b.DOWNLOADDATE = r.DOWNLOADDATE;
    b.DOWNLOADTIME = r.DOWNLOADTIME;
    if (r._RECEIVED && !r._MATCHEDBEFORE) {
      b.DOWNLOADDATE = nowDate;
      b.DOWNLOADTIME = nowTime;
    }
    if (b.DOWNLOADDATE == 0) {
      b.DOWNLOADDATE = nowDate;
      b.DOWNLOADTIME = nowTime;
    }
    out.push_back(std::move(b));
  }
  return out;
}

}  // namespace mailclient
