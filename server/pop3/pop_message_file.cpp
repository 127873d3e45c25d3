#include "server/pop3/pop_message_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "core/email_common.h"
#include "core/mail_store_files.h"
#include "core/message_text.h"

namespace server {

int32_t OpenMessageFile(upgrade::SharedFile& file, const std::string& path) {
  return upgrade::ds_FileOpen(file, path, upgrade::kReadOnly | upgrade::kDenyWrite);
}

int32_t PopMessageReader::Open(const std::string& path) {
  *this = PopMessageReader();
  const int32_t code = OpenMessageFile(file_, path);
  if (code != upgrade::kNoError) return code;
  return OpenOn(file_.Fd(), file_.Size());
}

int32_t PopMessageReader::OpenOn(int fd, int64_t size_at_open) {
  fd_ = fd;
  core::message_text::TextStart start;
  if (!core::message_text::ReadTextStart(fd_, start, size_at_open)) return upgrade::kAccessDenied;
  file_size_ = start.file_size;
  envelope_ = start.envelope;
  offset_ = start.offset;
  head_ = std::move(start.head);
  return upgrade::kNoError;
}

bool PopMessageReader::Next(std::string& block) {
  block.clear();
  if (!head_.empty()) {
    block.swap(head_);
    return true;
  }
  if (fd_ < 0 || offset_ >= file_size_) return true;
  const int64_t got = core::message_text::ReadAt(
      fd_, offset_, std::min<int64_t>(kPopReadBlock, file_size_ - offset_), block);
  if (got < 0) return false;
  offset_ += got;
  if (got == 0) file_size_ = offset_;
  return true;
}

namespace {

// 64-bit FNV-1a from a given start: with two starts, two hashes of one text.
uint64_t Fnv(std::string_view text, uint64_t start) {
  uint64_t h = start;
  for (const char c : text) {
    h ^= uint8_t(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

constexpr uint64_t kFnvStart = 0xcbf29ce484222325ULL;
constexpr uint64_t kOtherStart = 0x84222325cbf29ce4ULL;

}  // namespace

bool PopSizeCache::Known(const std::string& file, int64_t stored, std::string_view uidl,
                         int64_t& size) const {
  const auto it = sizes_.find(std::hash<std::string>{}(file));
  if (it == sizes_.end()) return false;
  const Entry& e = it->second;
  if (e.path_check != Fnv(file, kOtherStart) || e.stored != stored ||
      e.uidl != Fnv(uidl, kFnvStart))
    return false;
  size = e.size;
  return true;
}

void PopSizeCache::Remember(const std::string& file, int64_t stored, std::string_view uidl,
                            int64_t size) {
  const uint64_t key = std::hash<std::string>{}(file);
  if (sizes_.size() >= kMaxEntries && !sizes_.contains(key)) sizes_.clear();
  sizes_.insert_or_assign(key, Entry{Fnv(file, kOtherStart), Fnv(uidl, kFnvStart), stored, size});
}

int64_t PopSizeCache::WireSize(const std::string& file, int64_t stored, std::string_view uidl) {
  int64_t size = stored;
  if (Known(file, stored, uidl, size)) return size;
  if (!core::message_text::MeasureWireSize(file, size)) return stored;
  Remember(file, stored, uidl, size);
  return size;
}

}  // namespace server
