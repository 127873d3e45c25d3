#include "core/message_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "core/email_common.h"
#include "core/mail_store_files.h"
#include "rt/safe_path.h"

namespace core::message_text {
namespace {

// An envelope line begins the text: the envelope may go on beyond what was read.
bool LooksLikeEnvelope(const std::string& head) {
  return head.starts_with("MAIL") || head.starts_with("RCPT") || head.starts_with("DATA");
}

}  // namespace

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

bool ReadTextStart(int fd, TextStart& out, int64_t size_at_open) {
  out = TextStart();
  std::string& head = out.head;
  // The first block tells the size of a message shorter than a block; a longer one's size is
  // asked for.
  const int64_t want = size_at_open >= 0 ? std::min(kReadBlock, size_at_open) : kReadBlock;
  const int64_t first = ReadAt(fd, 0, want, head);
  if (first < 0) return false;
  out.offset = first;
  out.file_size = first;
  if (first == kReadBlock) {
    int64_t size = size_at_open;
    if (size < 0) {
      struct stat st {};
      if (::fstat(fd, &st) != 0) return false;
      size = st.st_size;
    }
    out.file_size = std::max<int64_t>(size, first);
  }
  // The envelope lies in the first block unless it has very many recipients: read on while
  // what was read is an envelope without its end.
  int64_t start = 0;
  EnvelopeScan scan;  // each block read is looked at once, however long the envelope's lines
  for (;;) {
    start = GetStartOfEmail(head, scan);
    if (start != 1 || !LooksLikeEnvelope(head)) break;
    if (out.offset >= out.file_size) {
      // The envelope's last line is too short to be taken for one when nothing follows it:
      // with any text after it, it would be the whole file.
      if (GetStartOfEmail(head + std::string(8, ' '), scan) == int64_t(head.size()) + 1)
        start = int64_t(head.size()) + 1;
      break;
    }
    if (out.offset >= kMaxEnvelope) break;
    const int64_t want = std::min<int64_t>(kReadBlock, out.file_size - out.offset);
    const int64_t got = ReadAt(fd, out.offset, want, head);
    if (got < 0) return false;
    out.offset += got;
    if (got < want) out.file_size = out.offset;  // the file is shorter than it said
  }
  out.envelope = start > 1 ? start - 1 : 0;
  head.erase(0, size_t(out.envelope));
  return true;
}

bool EndsWithCrLf(int fd, const TextStart& start) {
  if (start.file_size - start.envelope < 2 || fd < 0) return false;
  // A small message was read whole with its start.
  if (int64_t(start.head.size()) == start.file_size - start.envelope)
    return start.head.ends_with("\r\n");
  std::string last;
  if (ReadAt(fd, start.file_size - 2, 2, last) != 2) return false;
  return last == "\r\n";
}

int64_t WireSize(int64_t text_bytes, bool ends_with_crlf) {
  if (text_bytes <= 0) return 0;
  return text_bytes + (ends_with_crlf ? 0 : 2);
}

bool MeasureWireSize(int fd, int64_t& size) {
  TextStart start;
  if (!ReadTextStart(fd, start)) return false;
  size = WireSize(start.file_size - start.envelope, EndsWithCrLf(fd, start));
  return true;
}

bool MeasureWireSize(const std::string& path, int64_t& size, int folder) {
  // A plain open, without the sharing locks of a transfer: a message file is whole once it has
  // its name (or, sealed, before it has one).
  const int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
  // Through the link layer either way: a link at the name, or on the way, is refused.
  const int fd =
      folder >= 0 ? rt::OpenAtNoLinks(folder, path, flags) : rt::OpenNoLinks(path, flags);
  if (fd < 0) return false;
  const bool ok = MeasureWireSize(fd, size);
  ::close(fd);
  return ok;
}

}  // namespace core::message_text
