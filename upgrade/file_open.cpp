#include "rt/mutex.h"
#include "rt/safe_path.h"
#include "upgrade/upgrade.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace upgrade {
namespace {

// Sharing modes are kept as open-file-description locks on four bytes far past any data: an
// open holds a read lock on the byte of each access it has and of each access it denies.
// Locks of one open file description conflict with every other description, also in the same
// process (classic record locks would not: they belong to the process).
// The order makes the commonest open, a reader keeping writers out, one lock call for what it
// takes (has read, denies write) and one check for what it meets (has write, denies read).
constexpr off_t kLockBase = off_t(0x7FFFFFFF00000000LL);
enum Byte { kHasRead = 0, kDeniesWrite = 1, kHasWrite = 2, kDeniesRead = 3 };

// The sharing bytes as a mask (bit `byte`).
constexpr unsigned Bit(Byte byte) {
  return 1u << byte;
}

// Calls `each(first, count)` for every run of adjacent bytes in `mask`: one lock call covers a
// run, as a lock on a range is a lock on each of its bytes to the other opens.
template <class Each>
bool ForRuns(unsigned mask, Each each) {
  for (int byte = 0; byte < 4;) {
    if (!(mask & (1u << byte))) {
      ++byte;
      continue;
    }
    int end = byte;
    while (end < 4 && (mask & (1u << end))) ++end;
    if (!each(byte, end - byte)) return false;
    byte = end;
  }
  return true;
}

// The lock of `type` on `count` sharing bytes from `first`.
struct flock Range(short type, int first, int count) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + first;
  fl.l_len = count;
  return fl;
}

// Whether another open holds a lock on any byte of `mask`.
bool Held(int fd, unsigned mask, bool& error) {
  bool held = false;
  ForRuns(mask, [&](int first, int count) {
    struct flock fl = Range(F_WRLCK, first, count);
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) {
      error = true;
      return false;
    }
    held = fl.l_type != F_UNLCK;
    return !held;
  });
  return held;
}

bool Take(int fd, unsigned mask) {
  return ForRuns(mask, [&](int first, int count) {
    struct flock fl = Range(F_RDLCK, first, count);
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
  });
}

int32_t CodeFromErrno(int e) {
  switch (e) {
    case ENOENT:
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
      return kAccessDenied;
    default:
      return kAccessDenied;
  }
}

// Checking and taking the locks is one step for the opens of one file in this process. The
// opens of a file share one of these mutexes, chosen by its inode, so that opens of other files
// (the POP3 server's workers and I/O threads read many at once) do not wait for each other.
rt::Mutex& OpenMutex(const struct stat& st) {
  constexpr size_t kStripes = 64;
  struct Stripe : rt::Mutex {
    Stripe() : rt::Mutex(rt::LockRank::kLeaf, "a table file's open stripe") {}
  };
  static Stripe* const m = new Stripe[kStripes];
  const uint64_t h = (uint64_t(st.st_ino) ^ (uint64_t(st.st_dev) << 40)) * 0x9E3779B97F4A7C15ull;
  return m[h >> 58];  // the top six bits: 0..63
}

}  // namespace

SharedFile& SharedFile::operator=(SharedFile&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
    size_ = o.size_;
    o.fd_ = -1;
  }
  return *this;
}

void SharedFile::Close() {
  if (fd_ >= 0) ::close(fd_);  // releases the sharing locks with the description
  fd_ = -1;
}

int32_t ds_FileOpen(SharedFile& file, const std::string& path, int32_t mode) {
  file.Close();
  const int32_t access = mode & 0x0F;
  int32_t share = mode & 0xF0;
  if (access > kReadWrite || (share != 0 && share > kDenyNone)) return kInvalidMode;
  if (share == 0) share = kDenyNone;  // compatibility mode: no restriction among our opens
  const bool reads = true;            // every open can read (write-only is opened read-write)
  const bool writes = access != kReadOnly;
  const bool deny_read = share == kDenyAll || share == kDenyRead;
  const bool deny_write = share == kDenyAll || share == kDenyWrite;

  // Reached without links (rt/safe_path.h): a link put at a message's name is refused.
  const int fd = rt::OpenNoLinks(path, (writes ? O_RDWR : O_RDONLY) | O_NOCTTY);
  if (fd < 0) return CodeFromErrno(errno);

  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    return CodeFromErrno(e);
  }
  rt::MutexGuard g(OpenMutex(st));
  bool error = false;
  // Refused when another open denies an access this one has, or has an access this one denies.
  const unsigned conflicts = (reads ? Bit(kDeniesRead) : 0) | (writes ? Bit(kDeniesWrite) : 0) |
                             (deny_read ? Bit(kHasRead) : 0) | (deny_write ? Bit(kHasWrite) : 0);
  const bool refused = Held(fd, conflicts, error);
  if (refused || error) {
    ::close(fd);
    return refused ? kSharingViolation : kAccessDenied;
  }
  const unsigned mine = (reads ? Bit(kHasRead) : 0) | (writes ? Bit(kHasWrite) : 0) |
                        (deny_read ? Bit(kDeniesRead) : 0) | (deny_write ? Bit(kDeniesWrite) : 0);
  if (!Take(fd, mine)) {
    const int e = errno;
    ::close(fd);
    return CodeFromErrno(e);
  }
  file.fd_ = fd;
  file.size_ = int64_t(st.st_size);
  return kNoError;
}

std::string FileErrorText(int32_t code) {
  switch (code) {
    case kNoError:
      return "No error";
    case kFileNotFound:
      return "File Not Found";
    case kPathNotFound:
      return "Path Not Found";
    case kTooManyFiles:
      return "Too Many Open Files";
    case kAccessDenied:
      return "Access Denied";
    case kSharingViolation:
      return "File Is Already Locked";
    case kInvalidMode:
      return "Invalid Access Mode";
    default:
      return "Error " + std::to_string(code);
  }
}

}  // namespace upgrade
