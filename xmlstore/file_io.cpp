#include "xmlstore/file_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "rt/safe_path.h"

namespace xmlstore {
namespace {

FileOps PosixOps() {
  FileOps o;
  // Below the data folder a file is reached without links (rt/safe_path.h): the mode a read
  // sets below is set on the program's own file, never on one a link names.
  o.open = [](const char* p, int f, mode_t m) { return rt::OpenNoLinks(p, f, m); };
  o.read = [](int fd, void* b, size_t n) { return ::read(fd, b, n); };
  o.close = [](int fd) { return ::close(fd); };
  o.rename = [](const char* a, const char* b) { return rt::RenameNoLinks(a, b) == 0 ? 0 : -1; };
  o.fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); };
  o.stat = [](const char* p, struct stat* st) { return rt::StatNoLinks(p, *st) == 0 ? 0 : -1; };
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
    case EMLINK:
      return 1142;  // ERROR_TOO_MANY_LINKS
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
  // Every file the program keeps is its owner's only, also one written by hand; a file of
  // another owner keeps its mode (and is read all the same). The open refused a file with
  // another name; the layer checks that again before it changes the mode.
  if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
    (void)rt::ChmodOwnFile(fd, path, st.st_mode & 0700);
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

mode_t ModeFor(const std::string& target) {
  // A link at the target is replaced, not followed: the mode of what it names is not taken.
  struct stat st;
  if (rt::StatNoLinks(target, st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0600;
}

}  // namespace xmlstore
