#include "rt/durable.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "rt/lock_io.h"
#include "rt/mutex.h"
#include "rt/safe_path.h"

namespace rt {
namespace {

rt::Mutex& HookMutex() {
  static rt::Mutex* m = new rt::Mutex(rt::LockRank::kLeaf, "the durable-write hook");
  return *m;
}
DurableHook& Hook() {
  static DurableHook* h = new DurableHook;
  return *h;
}

int AskHook(DurableStep step, const std::string& target) {
  DurableHook h;
  {
    rt::MutexGuard g(HookMutex());
    h = Hook();
  }
  return h ? h(step, target) : 0;
}

std::string BaseOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".<name>.<pid>-<n>.tmp": hidden, unique in the process and among processes, and never
// ending like the target. Long names are cut so that the whole stays below NAME_MAX.
std::string TempNameFor(const std::string& target) {
  static std::atomic<unsigned long> counter{0};
  std::string base = BaseOf(target).substr(0, 180);
  return "." + base + "." + std::to_string(::getpid()) + "-" + std::to_string(++counter) + ".tmp";
}

// Every fsync of the program is one of these: the test build ends the process when the
// calling thread would block on it under the process lock (rt/lock_io.h). 0 or the errno;
// `folder`: EINVAL (a file system that cannot sync a folder) is no fault.
int SyncChecked(int fd, const char* what, bool folder) {
#if MS_LOCKCHECK
  NoIoUnderProcessLock(what);
#else
  (void)what;
#endif
  if (::fsync(fd) == 0) return 0;
  return folder && errno == EINVAL ? 0 : errno;
}

}  // namespace

int AskDurableHook(DurableStep step, const std::string& target) {
  return AskHook(step, target);
}

const char* DurableStepName(DurableStep step) {
  switch (step) {
    case DurableStep::Create:
      return "creating the temporary file";
    case DurableStep::Write:
      return "writing the temporary file";
    case DurableStep::Sync:
      return "fsync of the temporary file";
    case DurableStep::Close:
      return "closing the temporary file";
    case DurableStep::Rename:
      return "renaming the temporary file into place";
    case DurableStep::SyncFolder:
      return "fsync of the folder";
  }
  return "?";
}

std::string DurableError::Text(const std::string& target) const {
  if (err == 0) return {};
  return std::string(DurableStepName(step)) + " failed: " + std::strerror(err) + " (" + target +
         ")";
}

DurableFile::~DurableFile() {
  Abort();
}

int DurableFile::Fail(DurableStep step, int err) {
  error_ = DurableError{err, step};
  Abort();
  return err;
}

int DurableFile::Open(const std::string& target, mode_t mode) {
  Abort();
  target_ = target;
  error_ = {};
  if (int e = AskHook(DurableStep::Create, target)) return Fail(DurableStep::Create, e);
  std::string leaf;
  dir_ = OpenParentNoLinks(target, leaf);
  if (dir_ < 0) return Fail(DurableStep::Create, errno);
  temp_name_ = TempNameFor(leaf);
  fd_ = OpenAtNoLinks(dir_, temp_name_, WriteOpenFlags(WriteOpen::New), mode);
  if (fd_ < 0) {
    const int e = errno;
    temp_name_.clear();  // nothing was created
    return Fail(DurableStep::Create, e);
  }
  temp_ = FolderOf(target) + "/" + temp_name_;
  return 0;
}

int DurableFile::Write(std::string_view data) {
  if (fd_ < 0) return error_.err ? error_.err : EBADF;
  if (int e = AskHook(DurableStep::Write, target_)) return Fail(DurableStep::Write, e);
  while (!data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(DurableStep::Write, errno);
    }
    data.remove_prefix(size_t(n));
  }
  return 0;
}

int DurableFile::Commit(RenameMode how) {
  if (int e = Seal()) return e;
  const int e = Publish(target_, how);
  if (e) Abort();  // an EEXIST leaves the sealed file for another name: Commit does not retry
  return e;
}

int DurableFile::Seal() {
  if (sealed_) return 0;
  if (fd_ < 0) return error_.err ? error_.err : EBADF;
  if (sync_) {
    if (int e = AskHook(DurableStep::Sync, target_)) return Fail(DurableStep::Sync, e);
    if (int e = SyncChecked(fd_, "a file's fsync", false)) return Fail(DurableStep::Sync, e);
  }
  int e = AskHook(DurableStep::Close, target_);
  const int closed = ::close(fd_);
  fd_ = -1;
  if (e == 0 && closed != 0 && errno != EINTR) e = errno;
  if (e) return Fail(DurableStep::Close, e);
  sealed_ = true;
  return 0;
}

int DurableFile::Publish(const std::string& target, RenameMode how) {
  if (int e = Place(target, how)) return e;
  if (!sync_) return 0;
  int e = AskHook(DurableStep::SyncFolder, target_);
  if (e == 0) e = SyncChecked(dir_, "a folder's fsync", true);
  if (e) return Fail(DurableStep::SyncFolder, e);
  return 0;
}

int DurableFile::Place(const std::string& target, RenameMode how) {
  if (!sealed_) return error_.err ? error_.err : EBADF;
  target_ = target;
  int e = AskHook(DurableStep::Rename, target_);
  // The target's folder: the temporary file's, or another one reached without links too.
  std::string leaf;
  int to_dir = -1;
  if (e == 0 && dir_ < 0) {
    dir_ = OpenFolderNoLinks(FolderOf(temp_));
    if (dir_ < 0) e = errno;
  }
  if (e == 0) {
    to_dir = OpenParentNoLinks(target_, leaf);
    if (to_dir < 0) e = errno;
  }
  if (e == 0) {
    if (how == RenameMode::NoReplace)
      e = RenameAtNoReplace(dir_, temp_name_, to_dir, leaf);
    else if (::renameat(dir_, temp_name_.c_str(), to_dir, leaf.c_str()) != 0)
      e = errno;
  }
  if (e == EEXIST && how == RenameMode::NoReplace) {
    if (to_dir >= 0) ::close(to_dir);
    error_ = DurableError{e, DurableStep::Rename};
    return e;  // the sealed file stays for another name
  }
  if (e) {
    if (to_dir >= 0) ::close(to_dir);
    return Fail(DurableStep::Rename, e);
  }
  temp_.clear();  // it is the target now
  temp_name_.clear();
  ::close(dir_);
  dir_ = to_dir;  // the folder a Publish syncs
  sealed_ = false;
  return 0;
}

void DurableFile::LetGoOfFolder() {
  if (!sealed_ || dir_ < 0) return;
  ::close(dir_);
  dir_ = -1;
}

void DurableFile::Abort() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  sealed_ = false;
  if (!temp_name_.empty() && dir_ >= 0) ::unlinkat(dir_, temp_name_.c_str(), 0);
  if (!temp_name_.empty() && dir_ < 0 && !temp_.empty()) UnlinkNoLinks(temp_);
  if (dir_ >= 0) ::close(dir_);
  dir_ = -1;
  temp_.clear();
  temp_name_.clear();
}

int WriteFileDurable(const std::string& target, std::initializer_list<std::string_view> parts,
                     RenameMode how, mode_t mode, DurableError* error) {
  DurableFile f;
  int e = f.Open(target, mode);
  for (auto it = parts.begin(); e == 0 && it != parts.end(); ++it) e = f.Write(*it);
  if (e == 0) e = f.Commit(how);
  if (error) *error = f.Error();
  return e;
}

int WriteFileDurable(const std::string& target, std::string_view data, RenameMode how, mode_t mode,
                     DurableError* error) {
  return WriteFileDurable(target, {data}, how, mode, error);
}

int OpenToWrite(const std::string& path, WriteOpen how, mode_t mode) {
  return OpenOwnFileNoLinks(path, WriteOpenFlags(how), mode);
}

int WriteInPlace(const std::string& path, std::string_view data, WriteOpen how, mode_t mode,
                 bool sync) {
  const int fd = OpenToWrite(path, how, mode);
  if (fd < 0) return errno;
  int error = 0;
  while (!data.empty() && error == 0) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno != EINTR) error = errno;
    if (n == 0) error = EIO;
    if (n > 0) data.remove_prefix(size_t(n));
  }
  if (error == 0 && sync) error = SyncChecked(fd, "a file's fsync", false);
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

int SyncFolder(const std::string& folder) {
#if MS_LOCKCHECK
  NoIoUnderProcessLock("a folder's fsync");  // before the open: a folder not there is no excuse
#endif
  const int fd = OpenFolderNoLinks(folder);
  if (fd < 0) return errno;
  const int e = SyncChecked(fd, "a folder's fsync", true);
  ::close(fd);
  return e;
}

int CopyFileSynced(const std::string& from, const std::string& to, bool exclusive) {
  const int in = OpenNoLinks(from, O_RDONLY);
  if (in < 0) return errno;
  const int out = OpenToWrite(to, exclusive ? WriteOpen::New : WriteOpen::Replace);
  if (out < 0) {
    const int e = errno;
    ::close(in);
    return e;
  }
  int error = 0;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n <= 0) break;
    for (ssize_t done = 0; done < n && error == 0;) {
      const ssize_t w = ::write(out, buf + done, size_t(n - done));
      if (w < 0 && errno != EINTR) error = errno;
      if (w > 0) done += w;
    }
    if (error) break;
  }
  if (error == 0) error = SyncChecked(out, "a file's fsync", false);
  if (::close(out) != 0 && error == 0) error = errno;
  ::close(in);
  if (error) UnlinkNoLinks(to);  // no part of a copy is left
  return error;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

namespace {

// The "<pid>-<n>" part of a temporary file's name; empty for any other name.
std::string_view TempId(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  if (name.size() < 2 || name[0] != '.' || !name.ends_with(kTail)) return {};
  name.remove_suffix(kTail.size());
  // "<pid>-<n>" after the last dot.
  const size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string_view::npos) return {};
  std::string_view id = name.substr(dot + 1);
  const size_t dash = id.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == id.size()) return {};
  for (size_t i = 0; i < id.size(); ++i)
    if (i != dash && (id[i] < '0' || id[i] > '9')) return {};
  return id;
}

// The wall clock as file times count it (the coarse clock the kernel stamps files with).
int64_t FileClockMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Files of this process are younger than this: its start, less a second for clocks that stamp
// files a little behind. A fork keeps it, as its own temporary files carry its own id.
const int64_t process_start_ms = FileClockMs() - 1000;

}  // namespace

bool IsDurableTempName(std::string_view name) {
  return !TempId(name).empty();
}

pid_t DurableTempOwner(std::string_view name) {
  const std::string_view id = TempId(name);
  int64_t pid = 0;
  for (size_t i = 0; i < id.size() && id[i] != '-'; ++i)
    pid = std::min<int64_t>(pid * 10 + (id[i] - '0'), INT32_MAX);  // no process has a larger id
  return pid_t(pid);
}

bool LeftByAnotherProcess(std::string_view name, int64_t mtime_ms) {
  return DurableTempOwner(name) != ::getpid() || mtime_ms < process_start_ms;
}

int RemoveDurableTemps(const std::string& folder,
                       const std::function<bool(std::string_view, int64_t)>& doomed) {
  const int folder_fd = OpenFolderNoLinks(folder);
  DIR* dir = folder_fd < 0 ? nullptr : ::fdopendir(folder_fd);
  if (!dir) {
    if (folder_fd >= 0) ::close(folder_fd);
    return 0;
  }
  const int dfd = ::dirfd(dir);
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    if (!IsDurableTempName(e->d_name)) continue;
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const int64_t mtime_ms = int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    if (doomed(e->d_name, mtime_ms)) names.emplace_back(e->d_name);
  }
  int removed = 0;
  for (const std::string& n : names)
    if (::unlinkat(dfd, n.c_str(), 0) == 0) ++removed;
  ::closedir(dir);
  return removed;
}

void SetDurableHook(DurableHook hook) {
  rt::MutexGuard g(HookMutex());
  Hook() = std::move(hook);
}

}  // namespace rt
