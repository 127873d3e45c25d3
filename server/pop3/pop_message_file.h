// Reading a stored message file for the POP3 server: the envelope skipped, the text in blocks,
// and the size the text has on the wire.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/message_text.h"
#include "upgrade/upgrade.h"

namespace server {

// Bytes read from a message file at a time.
constexpr int64_t kPopReadBlock = core::message_text::kReadBlock;

// Every open of a message file by the POP3 server goes through here: the upgrade library's
// sharing-mode open, for reading, keeping writers of the same library out while it is open.
// Returns 0 or an upgrade error code (upgrade::kFileNotFound, kAccessDenied, ...).
int32_t OpenMessageFile(upgrade::SharedFile& file, const std::string& path);

class PopMessageReader {
 public:
  // 0, or the error code of the open (upgrade::k*); a failed first read gives kAccessDenied.
  int32_t Open(const std::string& path);
  // The same on a descriptor the caller opened and closes (kept only while the reader is used);
  // `size_at_open`: the size its open found, when known.
  int32_t OpenOn(int fd, int64_t size_at_open = -1);
  // The next block of the text after the envelope; empty at the end. False on a read error.
  bool Next(std::string& block);
  int64_t FileSize() const { return file_size_; }
  int64_t EnvelopeBytes() const { return envelope_; }

 private:
  upgrade::SharedFile file_;
  int fd_ = -1;  // file_'s, or the caller's
  int64_t file_size_ = 0;
  int64_t envelope_ = 0;
  int64_t offset_ = 0;  // next byte of the file to read
  std::string head_;    // bytes read by Open that Next has not handed out
};

// Wire sizes of message files, so that a mailbox whose client leaves its mail on the server is
// not read whole again at every login. A file is known by its path, stored size and UIDL: a
// path used again by a later message comes with another UIDL, and takes the path's entry.
// Entries hold hashes, not the texts (32 bytes a message: mailboxes of many thousand messages).
class PopSizeCache {
 public:
  static constexpr size_t kMaxEntries = 200000;  // beyond it the cache starts afresh

  // The wire size of a message file; `stored` (not remembered) when it cannot be read now.
  int64_t WireSize(const std::string& file, int64_t stored, std::string_view uidl);
  // The same in steps, so that the reading can run on another thread: the size when known;
  // core::message_text::MeasureWireSize reads the file (any thread); Remember keeps it.
  bool Known(const std::string& file, int64_t stored, std::string_view uidl, int64_t& size) const;
  void Remember(const std::string& file, int64_t stored, std::string_view uidl, int64_t size);

 private:
  struct Entry {
    uint64_t path_check = 0;  // a second hash of the path: two paths sharing the key differ here
    uint64_t uidl = 0;        // hash of the UIDL
    int64_t stored = 0;
    int64_t size = 0;
  };
  std::unordered_map<uint64_t, Entry> sizes_;  // by a hash of the path
};

}  // namespace server
