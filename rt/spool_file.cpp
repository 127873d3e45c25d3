#include "rt/spool_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace rt {

SpoolFile::~SpoolFile() {
  Close();
}

int SpoolFile::Open(const std::string& folder) {
  Close();
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ < 0) {  // a file system without unnamed files: a name, removed at once
    std::string name = folder + "/Spool.XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) return errno;
    ::unlink(name.c_str());
  }
  return 0;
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
