#include "xmlstore/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace xmlstore {
namespace {

FileOps PosixOps() {
  FileOps o;
  o.open = [](const char* p, int f, mode_t m) { return ::open(p, f, m); };
  o.read = [](int fd, void* b, size_t n) { return ::read(fd, b, n); };
  o.write = [](int fd, const void* b, size_t n) { return ::write(fd, b, n); };
  o.fdatasync = [](int fd) { return ::fdatasync(fd); };
  o.fsync = [](int fd) { return ::fsync(fd); };
  o.close = [](int fd) { return ::close(fd); };
  o.rename = [](const char* a, const char* b) { return ::rename(a, b); };
  o.unlink = [](const char* p) { return ::unlink(p); };
  o.fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); };
  o.stat = [](const char* p, struct stat* st) { return ::stat(p, st); };
  return o;
}

}  // namespace

FileOps& Ops() {
  static FileOps* ops = new FileOps(PosixOps());
  return *ops;
}

void ResetOps() {
  Ops() = PosixOps();
}

int Win32FromErrno(int err) {
  switch (err) {
    case 0:
      return 0;
    case ENOENT:
      return 2;  // ERROR_FILE_NOT_FOUND
    case ENOTDIR:
      return 3;  // ERROR_PATH_NOT_FOUND
    case EMFILE:
    case ENFILE:
      return 4;  // ERROR_TOO_MANY_OPEN_FILES
    case EACCES:
    case EPERM:
    case EISDIR:
      return 5;  // ERROR_ACCESS_DENIED
    case EBADF:
      return 6;  // ERROR_INVALID_HANDLE
    case ENOMEM:
      return 8;  // ERROR_NOT_ENOUGH_MEMORY
    case EXDEV:
      return 17;  // ERROR_NOT_SAME_DEVICE
    case EROFS:
      return 19;  // ERROR_WRITE_PROTECT
    case EBUSY:
    case ETXTBSY:
      return 32;  // ERROR_SHARING_VIOLATION
    case EEXIST:
      return 80;  // ERROR_FILE_EXISTS
    case EINVAL:
      return 87;  // ERROR_INVALID_PARAMETER
    case ENOSPC:
    case EDQUOT:
      return 112;  // ERROR_DISK_FULL
    case ENAMETOOLONG:
      return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EFBIG:
      return 223;  // ERROR_FILE_TOO_LARGE
    case EIO:
      return 1117;  // ERROR_IO_DEVICE
    case ELOOP:
      return 1921;  // ERROR_CANT_RESOLVE_FILENAME
    default:
      return 31;  // ERROR_GEN_FAILURE
  }
}

Presence Exists(const std::string& path) {
  struct stat st;
  if (Ops().stat(path.c_str(), &st) == 0) return Presence::Present;
  return errno == ENOENT ? Presence::Missing : Presence::Present;
}

int ReadWholeFile(const std::string& path, const std::string& name, int64_t extra,
                  std::string& bytes, std::string& text) {
  FileOps& o = Ops();
  const int fd = o.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) {
    text = "Error opening file (WinAPI Error = " + std::to_string(Win32FromErrno(errno)) +
           ") - could not load data. Filename = " + name;
    return -1;
  }
  struct stat st;
  if (o.fstat(fd, &st) != 0 || st.st_size < 0) {
    o.close(fd);
    text = "Could not get File Size of Filename = " + name;
    return -15;
  }
  const uint64_t size = uint64_t(st.st_size);
  if (size > kMaxFileBytes || extra < 0 || uint64_t(extra) > kMaxFileBytes) {
    o.close(fd);
    text = "Could not allocate memory. Filename = " + name;
    return -10;
  }
  std::string buf;
  buf.reserve(size_t(size) + size_t(extra));
  buf.resize(size_t(size));
  uint64_t got = 0;
  // A read may legitimately return less than asked; only an error or an early end fails.
  while (got < size) {
    const ssize_t n = o.read(fd, buf.data() + got, size_t(size - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      o.close(fd);
      text = "Error - Could not read Data (WinAPI Error = " + std::to_string(Win32FromErrno(err)) +
             "). Filename = " + name;
      return -5;
    }
    if (n == 0) break;
    got += uint64_t(n);
  }
  o.close(fd);
  if (got < size) {
    text = "Error - Could not read ALL Data (only some was read). Filename = " + name;
    return -5;
  }
  bytes = std::move(buf);
  return 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int SyncFolderOf(const std::string& path) {
  FileOps& o = Ops();
  const int fd = o.open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return errno;
  int err = 0;
  if (o.fsync(fd) != 0) err = errno;
  o.close(fd);
  return err;
}

TempFile::~TempFile() {
  Abandon();
}

int TempFile::Create(const std::string& temp, const std::string& target) {
  Abandon();
  FileOps& o = Ops();
  mode_t mode = 0600;
  struct stat st;
  if (o.stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  // A stale temporary file (or whatever took its name) goes first; O_EXCL|O_NOFOLLOW then
  // guarantees the file written is a new one of our own.
  o.unlink(temp.c_str());
  const int fd = o.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return errno;
  ::fchmod(fd, mode);  // the umask must not widen or narrow the mode chosen
  fd_ = fd;
  temp_ = temp;
  target_ = target;
  return 0;
}

int TempFile::Append(std::string_view data, uint64_t& written) {
  written = 0;
  FileOps& o = Ops();
  while (written < data.size()) {
    const size_t chunk = std::min<size_t>(data.size() - written, size_t(1) << 30);
    const ssize_t n = o.write(fd_, data.data() + written, chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return 0;  // no progress: reported as a partial write
    written += uint64_t(n);
  }
  return 0;
}

int TempFile::Sync() {
  return Ops().fdatasync(fd_) == 0 ? 0 : errno;
}

int TempFile::CloseFd() {
  const int fd = fd_;
  fd_ = -1;
  return Ops().close(fd) == 0 ? 0 : errno;
}

int TempFile::Publish() {
  // One atomic rename: a reader sees the old target or the complete new one, never neither.
  if (Ops().rename(temp_.c_str(), target_.c_str()) != 0) return errno;
  temp_.clear();
  return 0;
}

void TempFile::Abandon() {
  if (fd_ >= 0) Ops().close(fd_);
  fd_ = -1;
  if (!temp_.empty()) Ops().unlink(temp_.c_str());
  temp_.clear();
}

int WriteNewFile(const std::string& path, std::string_view bytes) {
  if (Exists(path) == Presence::Present) return EEXIST;
  TempFile t;
  int err = t.Create(path + ".tmp", path);
  uint64_t written = 0;
  if (!err) err = t.Append(bytes, written);
  if (!err && written < bytes.size()) err = EIO;
  if (!err) err = t.Sync();
  if (!err) err = t.CloseFd();
  if (!err) err = t.Publish();
  if (err) {
    t.Abandon();
    return err;
  }
  SyncFolderOf(path);
  return 0;
}

}  // namespace xmlstore
