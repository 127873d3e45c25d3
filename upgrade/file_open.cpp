#include "upgrade/upgrade.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace upgrade {
namespace {

// Sharing modes are kept as open-file-description locks on four bytes far past any data: an
// open holds a read lock on the byte of each access it has and of each access it denies.
// Locks of one open file description conflict with every other description, also in the same
// process (classic record locks would not: they belong to the process).
constexpr off_t kLockBase = off_t(0x7FFFFFFF00000000LL);
enum Byte { kHasRead = 0, kHasWrite = 1, kDeniesRead = 2, kDeniesWrite = 3 };

// Whether another open holds a lock on `byte`.
bool Held(int fd, Byte byte, bool& error) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + byte;
  fl.l_len = 1;
  if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) {
    error = true;
    return false;
  }
  return fl.l_type != F_UNLCK;
}

bool Take(int fd, Byte byte) {
  struct flock fl {};
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = kLockBase + byte;
  fl.l_len = 1;
  return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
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

// Checking and taking the locks is one step for the opens of this process.
std::mutex& OpenMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

}  // namespace

SharedFile& SharedFile::operator=(SharedFile&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = o.fd_;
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

  const int fd = ::open(path.c_str(), (writes ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return CodeFromErrno(errno);

  std::lock_guard<std::mutex> g(OpenMutex());
  bool error = false;
  const bool refused =
      (reads && Held(fd, kDeniesRead, error)) || (writes && Held(fd, kDeniesWrite, error)) ||
      (deny_read && Held(fd, kHasRead, error)) || (deny_write && Held(fd, kHasWrite, error));
  if (refused || error) {
    ::close(fd);
    return refused ? kSharingViolation : kAccessDenied;
  }
  const bool taken = (!reads || Take(fd, kHasRead)) && (!writes || Take(fd, kHasWrite)) &&
                     (!deny_read || Take(fd, kDeniesRead)) &&
                     (!deny_write || Take(fd, kDeniesWrite));
  if (!taken) {
    const int e = errno;
    ::close(fd);
    return CodeFromErrno(e);
  }
  file.fd_ = fd;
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
