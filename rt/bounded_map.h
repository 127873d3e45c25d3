// Bounded tables of counts kept in memory (failed logins and the like): a full table makes room
// for a new entry by forgetting only what is no longer in force.
#pragma once

#include <cstddef>
#include <optional>
#include <type_traits>

namespace rt {

// Makes room in `table` (a std::map) for one more entry, keeping fewer than `max`. A table with
// room is left as it is: its stale entries cost only memory within the bound, and a walk over
// it for every new entry would make each one cost the whole table. A full table first forgets
// every entry `stale` calls over; then, while it is still full, the entry with the lowest rank
// that `evictable` gives goes (an optional of anything ordered by <; nullopt: in force, never
// forgotten). False when only entries in force remain and the table is full: nothing may be
// added then.
template <class Map, class Stale, class Evictable>
bool MakeRoom(Map& table, size_t max, Stale stale, Evictable evictable) {
  using Rank =
      typename std::invoke_result_t<Evictable&, const typename Map::mapped_type&>::value_type;
  if (table.size() < max) return true;
  std::erase_if(table, [&](const auto& kv) { return stale(kv.second); });
  while (table.size() >= max) {
    auto victim = table.end();
    Rank lowest{};
    for (auto it = table.begin(); it != table.end(); ++it) {
      const std::optional<Rank> rank = evictable(it->second);
      if (rank && (victim == table.end() || *rank < lowest)) {
        victim = it;
        lowest = *rank;
      }
    }
    if (victim == table.end()) return false;
    table.erase(victim);
  }
  return true;
}

}  // namespace rt
