// The data-file upgrade library's services that the server calls: opening a file with a
// sharing mode, and the set-up calls of start-up. The table conversion itself comes later.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace upgrade {

// The data-file upgrade library's version, as the program checks its accessories.
constexpr const char* kShiftwellVersion = "3.63";

// Access modes: the access in the low bits plus one sharing mode.
enum : int32_t {
  kReadOnly = 0x00,
  kWriteOnly = 0x01,
  kReadWrite = 0x02,
  kDenyAll = 0x10,
  kDenyWrite = 0x20,
  kDenyRead = 0x30,
  kDenyNone = 0x40,
};

// Error codes of an open (0: the file is open).
enum : int32_t {
  kNoError = 0,
  kFileNotFound = 2,
  kPathNotFound = 3,
  kTooManyFiles = 4,
  kAccessDenied = 5,
  kSharingViolation = 32,
  kInvalidMode = 87,
};

// A file opened by ds_FileOpen. Its sharing mode holds among all opens made through
// ds_FileOpen, by any thread or process, until it is closed.
class SharedFile {
 public:
  SharedFile() = default;
  ~SharedFile() { Close(); }
  SharedFile(const SharedFile&) = delete;
  SharedFile& operator=(const SharedFile&) = delete;
  SharedFile(SharedFile&& o) noexcept : fd_(o.fd_), size_(o.size_) { o.fd_ = -1; }
  SharedFile& operator=(SharedFile&& o) noexcept;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // The file's size when it was opened.
  int64_t Size() const { return size_; }
  void Close();

 private:
  friend int32_t ds_FileOpen(SharedFile&, const std::string&, int32_t);
  int fd_ = -1;
  int64_t size_ = 0;
};

// Opens an existing file with an access mode (kReadWrite | kDenyWrite, ...). Returns the error
// code: kSharingViolation when an open file's sharing mode refuses this access, or this
// sharing mode refuses an open file's access. A write-only request is opened for reading and
// writing. `file` is closed first.
int32_t ds_FileOpen(SharedFile& file, const std::string& path, int32_t mode);

// The text of an error code.
std::string FileErrorText(int32_t code);

// Not 0 while an open through the library or a conversion runs. Written under the library's
// lock, read by the program's table managers on any thread.
std::atomic<uint8_t>& ds_UpgradingFlag();

// Named options (names compared without regard to case); unknown names read 0.
void ds_SetOption(std::string_view name, int32_t value);
int32_t ds_GetOption(std::string_view name);

// Registers a keyed-table driver under its three-letter name; `result` gets 0.
void ds_AddDriver(std::string_view sample, int32_t flag, int32_t& result, std::string_view driver);
// Adds a name to the ignore list.
void ds_IgnoreDriver(std::string_view name, int32_t value);
// Whether a driver was registered (its three-letter name, case ignored).
bool IsDriverRegistered(std::string_view driver);
bool IsDriverIgnored(std::string_view name);
// Registers a table file and its structure version for this run, once per prefix; returns
// false when the prefix was registered already.
bool ds_UsingFile(std::string_view file, int16_t version, std::string_view label,
                  std::string_view prefix);
// The version registered under a prefix, 0 when none.
int16_t UsingFileVersion(std::string_view prefix);
// The label registered under a prefix, "" when none.
std::string UsingFileLabel(std::string_view prefix);
// Tests: forgets the registrations, as a new run would start.
void ForgetUsingFilesForTest();

}  // namespace upgrade
