// A message too large to hold in memory, written to a file as it arrives: a temporary file in a
// folder of the caller's (the data folder, on the file system the message goes to; reached
// without links, rt/safe_path.h), unnamed (O_TMPFILE, or a name removed at once), gone when the
// last holder lets go of it. It is read back from its start with pread: never held whole.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace rt {

class SpoolFile {
 public:
  SpoolFile() = default;
  ~SpoolFile();
  SpoolFile(const SpoolFile&) = delete;
  SpoolFile& operator=(const SpoolFile&) = delete;
  // The file passes to a new holder (one that outlives the first: a store job).
  SpoolFile(SpoolFile&& other) noexcept : fd_(other.fd_), size_(other.size_) {
    other.fd_ = -1;
    other.size_ = 0;
  }

  // Creates the file in `folder`; 0 or the errno.
  int Open(const std::string& folder);
  // Appends all of `bytes`; 0 or the errno (the file is then of no further use).
  int Write(std::string_view bytes);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  int64_t Size() const { return size_; }

 private:
  int fd_ = -1;
  int64_t size_ = 0;
};

}  // namespace rt
