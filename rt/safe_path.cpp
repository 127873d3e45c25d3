#include "rt/safe_path.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "rt/mutex.h"
#include "rt/trace.h"

namespace rt {
namespace {

struct State {
  Mutex m{LockRank::kLeaf, "the data folder root and the link report"};
  std::string root;
  LinkRefusedReport report;
};
State& S() {
  static State* s = new State;
  return *s;
}

std::string Trimmed(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

void Report(const std::string& text) {
  LinkRefusedReport r;
  {
    MutexGuard g(S().m);
    r = S().report;
  }
  if (r)
    r(text);
  else
    Trace("Files", text);
}

void RefuseLink(const std::string& where) {
  Report("Refused: " + where +
         " is a symbolic link; nothing is read, written, changed or removed through it");
}

bool IsLinkAt(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// The part of `path` below the root ("" for the root itself), or false when it is not below.
bool RelativeToRoot(const std::string& root, std::string_view path, std::string_view& rest) {
  if (root.empty() || !path.starts_with(root)) return false;
  rest = path.substr(root.size());
  if (!rest.empty() && rest.front() != '/' && root != "/") return false;
  return true;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
// Deeper folders than this are not removed (nothing the program makes comes near).
constexpr int kMaxDepth = 32;

int RemoveContents(int dir, const std::string& shown, int depth) {
  if (depth > kMaxDepth) return ELOOP;
  const int dup_fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (dup_fd < 0) return errno;
  DIR* d = ::fdopendir(dup_fd);
  if (!d) {
    const int e = errno;
    ::close(dup_fd);
    return e;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  int error = 0;
  for (const std::string& n : names) {
    struct stat st {};
    if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Fd sub(::openat(dir, n.c_str(), kFolderFlags | O_NOFOLLOW));
      if (sub.get() >= 0) {
        if (int e = RemoveContents(sub.get(), shown + "/" + n, depth + 1); e && !error) error = e;
        if (::unlinkat(dir, n.c_str(), AT_REMOVEDIR) != 0 && !error) error = errno;
        continue;
      }
      // Replaced by a link meanwhile: the name goes below, as any other.
    }
    if (S_ISLNK(st.st_mode))
      Report("Removed the symbolic link " + shown + "/" + n + " itself, not what it names");
    if (::unlinkat(dir, n.c_str(), 0) != 0 && errno != ENOENT && !error) error = errno;
  }
  return error;
}

}  // namespace

void SetWriteRoot(const std::string& folder) {
  MutexGuard g(S().m);
  S().root = folder.empty() ? std::string() : Trimmed(folder);
}

std::string WriteRoot() {
  MutexGuard g(S().m);
  return S().root;
}

void SetLinkRefusedReport(LinkRefusedReport report) {
  MutexGuard g(S().m);
  S().report = std::move(report);
}

void ReportRefusal(const std::string& text) {
  Report(text);
}

bool BelowWriteRoot(std::string_view path) {
  std::string_view rest;
  if (!RelativeToRoot(WriteRoot(), path, rest)) return false;
  while (!rest.empty()) {
    rest.remove_prefix(1);  // the slash
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return false;
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  return true;
}

int OpenFolderNoLinks(const std::string& folder_in) {
  const std::string folder = Trimmed(folder_in);
  const std::string root = WriteRoot();
  std::string_view rest;
  if (!RelativeToRoot(root, folder, rest)) {
    // Walked as it stands up to its last name, which is never followed.
    const size_t slash = folder.rfind('/');
    const std::string leaf = slash == std::string::npos ? folder : folder.substr(slash + 1);
    if (slash == 0 && leaf.empty()) return ::open("/", kFolderFlags);
    if (leaf.empty() || leaf == "." || leaf == "..") return ::open(folder.c_str(), kFolderFlags);
    const std::string parent = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : folder.substr(0, slash);
    Fd up(::open(parent.c_str(), kFolderFlags));
    if (up.get() < 0) return -1;
    return OpenAtNoLinks(up.get(), folder, kFolderFlags);
  }
  Fd fd(::open(root.c_str(), kFolderFlags));
  if (fd.get() < 0) return -1;
  std::string walked = root;
  while (!rest.empty()) {
    if (rest.front() == '/') {
      rest.remove_prefix(1);
      continue;
    }
    const size_t slash = rest.find('/');
    const std::string part(rest.substr(0, slash));
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (part == ".") continue;
    walked += "/" + part;
    if (part == "..") {
      Report("Refused: " + folder + " leaves the data folder");
      errno = EACCES;
      return -1;
    }
    const int next = ::openat(fd.get(), part.c_str(), kFolderFlags | O_NOFOLLOW);
    if (next < 0) {
      int e = errno;
      if ((e == ELOOP || e == ENOTDIR) && IsLinkAt(fd.get(), part.c_str())) {
        RefuseLink(walked);
        e = ELOOP;
      }
      errno = e;
      return -1;
    }
    fd.reset(next);
  }
  return fd.release();
}

int OpenParentNoLinks(const std::string& path_in, std::string& leaf) {
  const std::string path = Trimmed(path_in);
  const size_t slash = path.rfind('/');
  leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") {
    errno = EINVAL;
    return -1;
  }
  if (slash == std::string::npos) return OpenFolderNoLinks(".");
  return OpenFolderNoLinks(slash == 0 ? std::string("/") : path.substr(0, slash));
}

namespace {

// What an open through the layer meets at the name, besides a link.
void RefuseSecondName(const std::string& path) {
  Report("Refused: " + Trimmed(path) +
         " has another name too (a hard link); nothing is read, written or changed through it");
}

const char* TypeName(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a plain file";
}

void RefuseType(const std::string& path, mode_t mode) {
  Report("Refused: " + Trimmed(path) + " is " + TypeName(mode) +
         ", not a plain file; nothing is read or written through it");
}

// Every open of the layer: never through a link, never waiting on a pipe or a device, never
// a terminal of the process. A folder is asked for with O_DIRECTORY; anything else must turn
// out a plain file (EINVAL, EISDIR for a folder), and, with `one_name`, one with no other name
// (EMLINK), before it is emptied (O_TRUNC) or handed out. O_NONBLOCK stays only when asked for.
int OpenChecked(int folder, const std::string& path, int flags, mode_t mode, bool one_name) {
  const size_t slash = path.rfind('/');
  const std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) {
    errno = EINVAL;
    return -1;
  }
  const int open_flags = (flags & ~O_TRUNC) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  Fd fd(::openat(folder, leaf.c_str(), open_flags, mode));
  if (fd.get() < 0) {
    int e = errno;
    struct stat st {};
    if ((e == ELOOP || e == ENOTDIR) && IsLinkAt(folder, leaf.c_str())) {
      RefuseLink(Trimmed(path));
      e = ELOOP;
    } else if ((e == ENXIO || e == ENODEV) &&
               ::fstatat(folder, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      RefuseType(path, st.st_mode);  // a FIFO with no reader, a socket
      e = EINVAL;
    }
    errno = e;
    return -1;
  }
  if ((flags & O_DIRECTORY) && (flags & O_TMPFILE) != O_TMPFILE) return fd.release();
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return -1;
  int refused = 0;
  if (S_ISDIR(st.st_mode)) {
    refused = EISDIR;
  } else if (!S_ISREG(st.st_mode)) {
    RefuseType(path, st.st_mode);
    refused = EINVAL;
  } else if (one_name && st.st_nlink > 1) {
    RefuseSecondName(path);
    refused = EMLINK;
  } else if ((flags & O_TRUNC) && ::ftruncate(fd.get(), 0) != 0) {
    refused = errno;
  } else if (!(flags & O_NONBLOCK) && ::fcntl(fd.get(), F_SETFL, open_flags & ~O_NONBLOCK) != 0) {
    refused = errno;
  }
  if (refused) {
    fd.reset(-1);
    errno = refused;
    return -1;
  }
  return fd.release();
}

}  // namespace

int OpenAtNoLinks(int folder, const std::string& path, int flags, mode_t mode) {
  return OpenChecked(folder, path, flags, mode, true);
}

int OpenNoLinks(const std::string& path, int flags, mode_t mode) {
  std::string leaf;
  Fd dir(OpenParentNoLinks(path, leaf));
  if (dir.get() < 0) return -1;
  return OpenAtNoLinks(dir.get(), Trimmed(path), flags, mode);
}

int OpenOwnFileNoLinks(const std::string& path, int flags, mode_t mode) {
  std::string leaf;
  Fd dir(OpenParentNoLinks(path, leaf));
  if (dir.get() < 0) return -1;
  // Emptied only once known to be this name's alone.
  Fd fd(OpenChecked(dir.get(), path, flags & ~O_TRUNC, mode, false));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return -1;
  if (st.st_nlink > 1) {
    Report("Refused: " + Trimmed(path) +
           " has another name too (a hard link); nothing is written to it, a new file is begun");
    fd.reset(-1);
    if (::unlinkat(dir.get(), leaf.c_str(), 0) != 0) return -1;
    fd.reset(OpenChecked(dir.get(), path, (flags & ~O_TRUNC) | O_CREAT | O_EXCL, mode, true));
    if (fd.get() < 0) return -1;
  } else if ((flags & O_TRUNC) && ::ftruncate(fd.get(), 0) != 0) {
    const int e = errno;
    fd.reset(-1);
    errno = e;
    return -1;
  }
  return fd.release();
}

int ReadFileNoLinks(const std::string& path, std::string& text, size_t limit) {
  text.clear();
  Fd fd(OpenNoLinks(path, O_RDONLY));
  if (fd.get() < 0) return errno;
  char buf[65536];
  while (text.size() < limit) {
    const ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, limit - text.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    text.append(buf, size_t(n));
  }
  return 0;
}

int OpenFolderItems(const std::string& folder, DIR*& items) {
  items = nullptr;
  const int fd = OpenFolderNoLinks(folder);
  if (fd < 0) return errno;
  items = ::fdopendir(fd);
  if (items) return 0;
  const int e = errno;
  ::close(fd);
  return e;
}

int StatNoLinks(const std::string& path, struct stat& st) {
  std::string leaf;
  Fd dir(OpenParentNoLinks(path, leaf));
  if (dir.get() < 0) return errno;
  return StatAtNoLinks(dir.get(), leaf, st);
}

int StatAtNoLinks(int folder, const std::string& name, struct stat& st) {
  return ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int FreeBytesNoLinks(const std::string& folder, int64_t& free_bytes) {
  Fd fd(OpenFolderNoLinks(folder));
  struct statvfs fs {};
  if (fd.get() < 0 || ::fstatvfs(fd.get(), &fs) != 0) return errno;
  free_bytes = int64_t(fs.f_bavail) * int64_t(fs.f_frsize);
  return 0;
}

int UnlinkAtNoLinks(int folder, const std::string& name) {
  return ::unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
}

int UnlinkNoLinks(const std::string& path) {
  std::string leaf;
  Fd dir(OpenParentNoLinks(path, leaf));
  if (dir.get() < 0) return errno;
  return ::unlinkat(dir.get(), leaf.c_str(), 0) == 0 ? 0 : errno;
}

int RemoveFolderNoLinks(const std::string& path) {
  std::string leaf;
  Fd dir(OpenParentNoLinks(path, leaf));
  if (dir.get() < 0) return errno;
  return ::unlinkat(dir.get(), leaf.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

int MakeFolderNoLinks(const std::string& path, mode_t mode) {
  std::string leaf;
  Fd dir(OpenParentNoLinks(path, leaf));
  if (dir.get() < 0) return errno;
  return ::mkdirat(dir.get(), leaf.c_str(), mode) == 0 ? 0 : errno;
}

int RenameNoLinks(const std::string& from, const std::string& to, bool no_replace) {
  std::string from_leaf, to_leaf;
  Fd from_dir(OpenParentNoLinks(from, from_leaf));
  if (from_dir.get() < 0) return errno;
  Fd to_dir(OpenParentNoLinks(to, to_leaf));
  if (to_dir.get() < 0) return errno;
  if (no_replace) return RenameAtNoReplace(from_dir.get(), from_leaf, to_dir.get(), to_leaf);
  return ::renameat(from_dir.get(), from_leaf.c_str(), to_dir.get(), to_leaf.c_str()) == 0 ? 0
                                                                                          : errno;
}

int RenameAtNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // A file system that cannot rename without replacing says ENOSYS, or EINVAL, which also
  // stands for other faults (a folder into itself): only a plain file is moved the other way,
  // as a second name made first (an existing `to` fails with EEXIST) and the first removed.
  // Meanwhile the file has two names, and an open of either is refused: a reader there meets
  // a temporary error, never the file's contents through a name that is not its own.
  struct stat st {};
  const int e = errno;
  if (e != ENOSYS && e != EINVAL) return e;
  if (::fstatat(from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
    return e;
  if (::linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return errno;
  if (::unlinkat(from_dir, from.c_str(), 0) == 0) return 0;
  // Never reported moved while it has both names: the new one goes again.
  const int left = errno;
  ::unlinkat(to_dir, to.c_str(), 0);
  errno = left;
  return left;
}

int RemoveTreeNoLinks(const std::string& path) {
  std::string leaf;
  Fd dir(OpenParentNoLinks(path, leaf));
  if (dir.get() < 0) return errno;
  Fd top(::openat(dir.get(), leaf.c_str(), kFolderFlags | O_NOFOLLOW));
  if (top.get() < 0) {
    const int e = errno;
    if (e == ENOENT) return e;
    if (!IsLinkAt(dir.get(), leaf.c_str())) return e;
    Report("Removed the symbolic link " + Trimmed(path) + " itself, not what it names");
    return ::unlinkat(dir.get(), leaf.c_str(), 0) == 0 ? 0 : errno;
  }
  int error = RemoveContents(top.get(), Trimmed(path), 0);
  if (::unlinkat(dir.get(), leaf.c_str(), AT_REMOVEDIR) != 0 && !error) error = errno;
  return error;
}

int ChmodNoLinks(const std::string& path, mode_t mode) {
  Fd fd(OpenNoLinks(path, O_RDONLY));
  if (fd.get() < 0) return errno;
  return ChmodOwnFile(fd.get(), path, mode);
}

int ChmodOwnFile(int fd, const std::string& path, mode_t mode) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) return EINVAL;
  if (st.st_nlink > 1) {
    RefuseSecondName(path);
    return EMLINK;
  }
  if (st.st_uid != ::geteuid()) {
    Report("Refused: " + Trimmed(path) + " belongs to another user; its mode is not changed");
    return EPERM;
  }
  if ((st.st_mode & 07777) == (mode & 07777)) return 0;
  return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

}  // namespace rt
