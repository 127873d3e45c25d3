#include "mailclient/pop3_list.h"

#include <algorithm>

namespace mailclient {

int64_t Pop3AgeHours(int32_t fromDate, int32_t fromTime, int32_t nowDate, int32_t nowTime) {
  return int64_t(nowDate - fromDate) * 24 + int64_t(nowTime - fromTime) / 360000;
}

// The ids are the provider's to choose: records are found by ids sorted, never hashed, and a
// run of equal ids costs once, not once per pair.

void MatchDoneBefore(Net_EmailsListQueue& list, const Net_EmailsDoneBeforeQueue& before,
                     int32_t deleteAfterHours, int32_t nowDate, int32_t nowTime) {
  // Each (uid, size) of the list fetched before once: the date and time of its last record, and
  // whether any of its records is old enough to delete.
  struct Done {
    std::string_view uid;
    int64_t size;
    size_t last;
    bool old;
  };
  std::vector<size_t> order(before.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const auto& x = before[a];
    const auto& y = before[b];
    if (const int c = x.UID.compare(y.UID); c != 0) return c < 0;
    return x.SIZE != y.SIZE ? x.SIZE < y.SIZE : a < b;
  });
  std::vector<Done> done;
  for (const size_t i : order) {
    const auto& b = before[i];
    const bool old = deleteAfterHours > 0 && Pop3AgeHours(b.DOWNLOADDATE, b.DOWNLOADTIME, nowDate,
                                                          nowTime) >= deleteAfterHours;
    if (!done.empty() && done.back().uid == b.UID && done.back().size == b.SIZE) {
      done.back().last = i;
      done.back().old = done.back().old || old;
    } else {
      done.push_back({b.UID, b.SIZE, i, old});
    }
  }
  for (auto& r : list) {
    if (r.UidCut()) continue;
    const auto it = std::lower_bound(done.begin(), done.end(), r, [](const Done& d, const auto& x) {
      if (const int c = d.uid.compare(x.UID); c != 0) return c < 0;
      return d.size < x.SIZE;
    });
    if (it == done.end() || it->uid != r.UID || it->size != r.SIZE) continue;
    r.TODOWNLOAD = 0;
    r._MATCHEDBEFORE = true;
    r.DOWNLOADDATE = before[it->last].DOWNLOADDATE;
    r.DOWNLOADTIME = before[it->last].DOWNLOADTIME;
    if (it->old) r.TODELETE = 1;
  }
}

void RenumberByUidl(Net_EmailsListQueue& list,
                    const std::vector<std::pair<int32_t, std::string>>& uidl) {
  // The first record of each id that is still on the server.
  std::vector<Net_EmailsListQType*> by_uid;
  for (auto& r : list) {
    r._BATCHID = 0;
    if (!r._DELETED && !r.UidCut()) by_uid.push_back(&r);
  }
  std::stable_sort(by_uid.begin(), by_uid.end(),
                   [](const auto* a, const auto* b) { return a->UID < b->UID; });
  by_uid.erase(std::unique(by_uid.begin(), by_uid.end(),
                           [](const auto* a, const auto* b) { return a->UID == b->UID; }),
               by_uid.end());
  for (const auto& [n, uid] : uidl) {
    const auto it =
        std::lower_bound(by_uid.begin(), by_uid.end(), uid,
                         [](const auto* r, const std::string& u) { return r->UID < u; });
    if (it != by_uid.end() && (*it)->UID == uid && n > 0) (*it)->_BATCHID = n;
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
    if ((r._DELETED && !keepDeleted) || !(r._MATCHEDBEFORE || r._RECEIVED) || r.UidCut()) continue;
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
