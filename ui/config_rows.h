// Row operations of the configuration session's working lists. Rows count from 1.
#pragma once

#include <cstddef>
#include <deque>

namespace ui {

// Adds `rec` at the end (row 0) or writes it over `row` and sets `changed`; the row it is on,
// 0 when `row` is not there.
template <class R>
size_t PutRow(std::deque<R>& rows, size_t row, const R& rec, bool& changed) {
  if (row > rows.size()) return 0;
  changed = true;
  if (row == 0) {
    rows.push_back(rec);
    return rows.size();
  }
  rows[row - 1] = rec;
  return row;
}

// Deletes `row` when it is there and sets `changed`.
template <class R>
void DeleteRow(std::deque<R>& rows, size_t row, bool& changed) {
  if (row == 0 || row > rows.size()) return;
  rows.erase(rows.begin() + std::ptrdiff_t(row - 1));
  changed = true;
}

}  // namespace ui
