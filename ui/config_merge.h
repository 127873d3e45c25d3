// Three-way merges of a configuration window's working copy into the live list or record: what
// the window loaded (base), what it holds now (mine) and what the live store holds now.
#pragma once

#include <cstring>
#include <deque>
#include <vector>

#include "rt/record.h"

namespace ui {

// Rows compared by their first `fields` fields (texts without trailing blanks); run-time
// fields after them never count.
template <class R>
bool SameRow(const R& a, const R& b, int fields) {
  const rt::RecordLayout& l = R::Layout();
  for (int n = 1; n <= fields; ++n)
    if (l.CompareField(&a, &b, n) != 0) return false;
  return true;
}

template <class R>
bool SameRows(const std::deque<R>& a, const std::deque<R>& b, int fields) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!SameRow(a[i], b[i], fields)) return false;
  return true;
}

// The rows of `from` that have no partner in `in` (each row of `in` partners one row only).
template <class R>
std::vector<R> RowsMissing(const std::deque<R>& from, const std::deque<R>& in, int fields) {
  std::vector<bool> used(in.size(), false);
  std::vector<R> out;
  for (const R& r : from) {
    bool found = false;
    for (size_t i = 0; i < in.size() && !found; ++i) {
      if (!used[i] && SameRow(r, in[i], fields)) used[i] = found = true;
    }
    if (!found) out.push_back(r);
  }
  return out;
}

// Merges the window's list into `live` (caller holds the lock). Nothing happens when the window
// changed nothing (`ordered`: the order of the rows counts). When the live list is still what the
// window loaded it becomes the window's list, in the window's order; otherwise the rows the window
// deleted leave the live list and the rows it added join it, so changes made meanwhile by others
// stay. True when `live` changed.
template <class R>
bool MergeList(const std::deque<R>& base, const std::deque<R>& mine, std::deque<R>& live,
               int fields, bool ordered) {
  if (SameRows(base, mine, fields)) return false;
  // Where order means nothing, a list only sorted anew is no change.
  if (!ordered && RowsMissing(base, mine, fields).empty() &&
      RowsMissing(mine, base, fields).empty())
    return false;
  if (SameRows(base, live, fields)) {
    live = mine;
    return true;
  }
  for (const R& gone : RowsMissing(base, mine, fields)) {
    for (auto it = live.begin(); it != live.end(); ++it) {
      if (SameRow(*it, gone, fields)) {
        live.erase(it);
        break;
      }
    }
  }
  for (const R& added : RowsMissing(mine, base, fields)) {
    bool there = false;
    for (const R& r : live) there = there || SameRow(r, added, fields);
    if (!there) live.push_back(added);
  }
  return true;
}

// The fields of a record the window changed since it loaded it are written into `live`; the
// others keep what `live` holds. True when any field was written.
template <class R>
bool MergeRecord(const R& base, const R& mine, R& live) {
  const rt::RecordLayout& l = R::Layout();
  bool changed = false;
  for (int n = 1; n <= l.Count(); ++n) {
    if (l.CompareField(&base, &mine, n) == 0) continue;
    const rt::FieldDesc& f = l.Field(n);
    std::memcpy(reinterpret_cast<char*>(&live) + f.offset,
                reinterpret_cast<const char*>(&mine) + f.offset, f.size);
    changed = true;
  }
  return changed;
}

}  // namespace ui
