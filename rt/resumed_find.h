// A search for a delimiter (a line end) in a buffer that grows at its end between searches, as
// a connection's input does: each search resumes where the last one stopped instead of looking
// at the same bytes again, so that a long line arriving in small packets costs time linear in
// its bytes, not in their square.
//
// The owner searches from positions that only move forward (the lines it takes in order), says
// when bytes leave the buffer's front (Drop) and when the buffer begins anew (Reset).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

class ResumedFind {
 public:
  // The position of the first `delim` in `buf` at or after `from`, or npos. Bytes an earlier
  // search found to begin no delimiter are not looked at again.
  size_t Find(std::string_view buf, std::string_view delim, size_t from = 0);
  // `n` bytes left the front of the buffer.
  void Drop(size_t n) { seen_ = seen_ > n ? seen_ - n : 0; }
  void Reset() { seen_ = 0; }

  // Bytes looked at by every search of the process so far: a test counts a path's work by it.
  static uint64_t Looked();

 private:
  size_t seen_ = 0;  // no delimiter begins before this position (from where the search began)
};

// Lets go of the first `taken` bytes of `buf` (handled), telling `find`, once they are all of
// it, or past 64 KB and most of it: a buffer read a line at a time is not copied per line.
void LetGoOfFront(std::string& buf, size_t& taken, ResumedFind& find);

}  // namespace rt
