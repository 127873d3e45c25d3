#include "sync_probe.h"

#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace core_test {
namespace {

std::atomic<bool> recording{false};
std::mutex seen_mutex;
std::vector<SyncSeen>& SeenList() {
  static std::vector<SyncSeen>* s = new std::vector<SyncSeen>;
  return *s;
}

void Record(int fd) {
  if (!recording) return;
  SyncSeen s;
  struct stat st {};
  if (::fstat(fd, &st) != 0) return;
  s.inode = st.st_ino;
  s.folder = S_ISDIR(st.st_mode);
  char link[PATH_MAX] = {};
  const ssize_t n =
      ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), link, sizeof link - 1);
  if (n > 0) s.path.assign(link, size_t(n));
  if (s.folder) {
    if (DIR* d = ::opendir(s.path.c_str())) {
      while (const dirent* e = ::readdir(d)) s.names.emplace_back(e->d_name);
      ::closedir(d);
    }
  }
  std::lock_guard<std::mutex> g(seen_mutex);
  SeenList().push_back(std::move(s));
}

template <class F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

SyncRecording::SyncRecording() {
  std::lock_guard<std::mutex> g(seen_mutex);
  SeenList().clear();
  recording = true;
}

SyncRecording::~SyncRecording() {
  recording = false;
}

std::vector<SyncSeen> SyncRecording::Seen() const {
  std::lock_guard<std::mutex> g(seen_mutex);
  return SeenList();
}

std::string SyncedThenRenamedThenFolderSynced(const std::vector<SyncSeen>& seen,
                                              const std::string& file) {
  char real[PATH_MAX] = {};
  struct stat st {};
  if (!::realpath(file.c_str(), real) || ::stat(real, &st) != 0) return file + " is missing";
  const std::string path = real;
  const std::string folder = path.substr(0, path.rfind('/'));
  const std::string name = path.substr(path.rfind('/') + 1);
  size_t i = 0;
  while (i < seen.size() && (seen[i].folder || seen[i].inode != st.st_ino)) ++i;
  if (i == seen.size()) return path + " was never synced";
  if (seen[i].path == path) return path + " was synced only under its final name";
  for (size_t j = i + 1; j < seen.size(); ++j) {
    const SyncSeen& s = seen[j];
    if (!s.folder || s.path != folder) continue;
    for (const std::string& n : s.names)
      if (n == name) return "";
  }
  return folder + " was not synced holding " + name + " after the file was";
}

}  // namespace core_test

// The C library's own, after recording what they sync.
extern "C" int fsync(int fd) {
  static const auto real = core_test::Real<int (*)(int)>("fsync");
  core_test::Record(fd);
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = core_test::Real<int (*)(int)>("fdatasync");
  core_test::Record(fd);
  return real(fd);
}
