#include "rt/spool_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "rt/safe_path.h"

namespace rt {

SpoolFile::~SpoolFile() {
  Close();
}

int SpoolFile::Open(const std::string& folder) {
  Close();
  // The folder is reached without links (rt/safe_path.h); the file is made in it, unnamed.
  const int dir = OpenFolderNoLinks(folder);
  if (dir < 0) return errno;
  fd_ = OpenAtNoLinks(dir, folder + "/.", O_TMPFILE | O_RDWR, 0600);
  // A file system without unnamed files: a new name, removed at once.
  for (int tries = 0; fd_ < 0 && tries < 100; ++tries) {
    uint64_t r = 0;
    if (::getrandom(&r, sizeof r, 0) != sizeof r) break;
    char name[32];
    std::snprintf(name, sizeof name, "Spool.%016llx", static_cast<unsigned long long>(r));
    fd_ = OpenAtNoLinks(dir, folder + "/" + name, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd_ >= 0)
      UnlinkAtNoLinks(dir, name);
    else if (errno != EEXIST)
      break;
  }
  const int e = fd_ < 0 ? errno : 0;
  ::close(dir);
  return e;
}

int SpoolFile::Write(std::string_view bytes) {
  if (fd_ < 0) return EBADF;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes.remove_prefix(size_t(n));
    size_ += n;
  }
  return 0;
}

void SpoolFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

}  // namespace rt
