// The reading side of the file layer under BinaryFile: one seam over the system calls it makes
// (tests make a chosen call fail), the errno to Windows error number mapping of the error texts
// and whole-file reads. Writes go through rt::DurableFile (rt/durable.h), whose step hook is
// their seam.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace xmlstore {

// Every system call of the reading side goes through here; the defaults are the POSIX calls.
struct FileOps {
  std::function<int(const char*, int, mode_t)> open;
  std::function<ssize_t(int, void*, size_t)> read;
  std::function<int(int)> close;
  std::function<int(const char*, const char*)> rename;
  std::function<int(int, struct stat*)> fstat;
  std::function<int(const char*, struct stat*)> stat;
};
FileOps& Ops();
// Restores the POSIX calls (tests).
void ResetOps();

// The Windows error number the texts show for an errno value ("WinAPI Error = N").
int Win32FromErrno(int err);

// The longest file name the layer accepts; longer names are refused, never cut.
inline constexpr size_t kMaxPath = 4000;
// The largest file or zip entry read into memory.
inline constexpr uint64_t kMaxFileBytes = uint64_t(1) << 30;

enum class Presence { Missing, Present };
// Whether `path` exists. Anything but "no such file" counts as present, so that a file that
// cannot be reached is never taken for a missing one.
Presence Exists(const std::string& path);

// Reads the whole plain file. Returns 0 or a layer code with its text: -1 open, -15 size,
// -10 memory, -5 read.
int ReadWholeFile(const std::string& path, const std::string& name_in_text, int64_t extra,
                  std::string& bytes, std::string& text);

// The mode a new file written over `target` gets: the target's own, else 0600 (the stores and
// message files hold passwords and private mail).
mode_t ModeFor(const std::string& target);

}  // namespace xmlstore
