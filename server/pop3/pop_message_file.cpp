#include "server/pop3/pop_message_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "core/email_common.h"
#include "core/mail_store_files.h"
#include "server/pop3/pop_stuffing.h"

namespace server {
namespace {

// Reads up to `n` bytes at `offset` onto the end of `buf`; the count read, or -1.
int64_t ReadAt(int fd, int64_t offset, int64_t n, std::string& buf) {
  const size_t old = buf.size();
  buf.resize(old + size_t(n));
  int64_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, buf.data() + old + got, size_t(n - got), offset + got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      buf.resize(old);
      return -1;
    }
    if (r == 0) break;
    got += r;
  }
  buf.resize(old + size_t(got));
  return got;
}

// An envelope line begins the text: the envelope may go on beyond what was read.
bool LooksLikeEnvelope(const std::string& head) {
  return head.starts_with("MAIL") || head.starts_with("RCPT") || head.starts_with("DATA");
}

}  // namespace

int32_t OpenMessageFile(upgrade::SharedFile& file, const std::string& path) {
  return upgrade::ds_FileOpen(file, path, upgrade::kReadOnly | upgrade::kDenyWrite);
}

int32_t PopMessageReader::Open(const std::string& path) {
  *this = PopMessageReader();
  const int32_t code = OpenMessageFile(file_, path);
  if (code != upgrade::kNoError) return code;
  return OpenOn(file_.Fd());
}

int32_t PopMessageReader::OpenOn(int fd) {
  fd_ = fd;
  // The first block tells the size of a message shorter than a block; a longer one's size is
  // asked for.
  const int64_t first = ReadAt(fd_, 0, kPopReadBlock, head_);
  if (first < 0) return upgrade::kAccessDenied;
  offset_ = first;
  file_size_ = first;
  if (first == kPopReadBlock) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return upgrade::kAccessDenied;
    file_size_ = std::max<int64_t>(st.st_size, first);
  }
  // The envelope lies in the first block unless it has very many recipients: read on while
  // what was read is an envelope without its end.
  int64_t start = 0;
  for (;;) {
    start = core::GetStartOfEmail(head_);
    if (start != 1 || !LooksLikeEnvelope(head_)) break;
    if (offset_ >= file_size_) {
      // The envelope's last line is too short to be taken for one when nothing follows it:
      // with any text after it, it would be the whole file.
      if (core::GetStartOfEmail(head_ + std::string(8, ' ')) == int64_t(head_.size()) + 1)
        start = int64_t(head_.size()) + 1;
      break;
    }
    if (offset_ >= kPopMaxEnvelope) break;
    const int64_t want = std::min<int64_t>(kPopReadBlock, file_size_ - offset_);
    const int64_t got = ReadAt(fd_, offset_, want, head_);
    if (got < 0) return upgrade::kAccessDenied;
    offset_ += got;
    if (got < want) file_size_ = offset_;  // the file is shorter than it said
  }
  envelope_ = start > 1 ? start - 1 : 0;
  head_.erase(0, size_t(envelope_));
  return upgrade::kNoError;
}

bool PopMessageReader::Next(std::string& block) {
  block.clear();
  if (!head_.empty()) {
    block.swap(head_);
    return true;
  }
  if (fd_ < 0 || offset_ >= file_size_) return true;
  const int64_t got =
      ReadAt(fd_, offset_, std::min<int64_t>(kPopReadBlock, file_size_ - offset_), block);
  if (got < 0) return false;
  offset_ += got;
  if (got == 0) file_size_ = offset_;
  return true;
}

bool PopMessageReader::EndsWithCrLf() {
  if (file_size_ - envelope_ < 2 || fd_ < 0) return false;
  // A small message was read whole by Open.
  if (int64_t(head_.size()) == file_size_ - envelope_) return head_.ends_with("\r\n");
  std::string last;
  if (ReadAt(fd_, file_size_ - 2, 2, last) != 2) return false;
  return last == "\r\n";
}

int64_t PopMessageReader::WireSize() {
  return PopWireSize(file_size_ - envelope_, EndsWithCrLf());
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

bool PopSizeCache::Measure(const std::string& file, int64_t& size, int folder) {
  // A plain open, without the sharing locks of a transfer: a message file is whole once it has
  // its name, and a login measures every file of its mailbox.
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
  const int fd = folder >= 0 ? ::openat(folder, std::string(core::mail_files::BaseName(file)).c_str(), flags)
                             : ::open(file.c_str(), flags);
  if (fd < 0) return false;
  PopMessageReader reader;
  const bool ok = reader.OpenOn(fd) == upgrade::kNoError;
  if (ok) size = reader.WireSize();
  ::close(fd);
  return ok;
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
  if (!Measure(file, size)) return stored;
  Remember(file, stored, uidl, size);
  return size;
}

}  // namespace server
