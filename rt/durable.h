// Durable file writes: the bytes go to a temporary file beside the target, which is fsync'd,
// renamed into the target's place and followed by an fsync of the folder. A reader sees either
// the old file or the whole new one, and once Commit returns 0 the new file survives a crash or
// a power failure.
//
// The temporary file is hidden (its name starts with ".") and ends in ".tmp", so it never
// matches a pattern such as "*.eml" or the target's own name; every failure removes it.
//
// Every file call here goes through rt/safe_path.h: below the data folder no link is followed,
// on the way to the target's folder nor at the target (a link there is replaced, not written
// through).
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

namespace rt {

// The steps of a durable write, in order.
enum class DurableStep : unsigned char { Create, Write, Sync, Close, Rename, SyncFolder };
const char* DurableStepName(DurableStep step);

enum class RenameMode : unsigned char {
  Replace,    // the new file takes the target's place
  NoReplace,  // an existing target is never overwritten: the write fails with EEXIST
};

// What went wrong: the errno of the failing step (0 = nothing).
struct DurableError {
  int err = 0;
  DurableStep step = DurableStep::Create;
  // "fsync of the temporary file failed: Input/output error (/data/x.xml)" or "".
  std::string Text(const std::string& target) const;
};

// One durable write, in pieces: Open, Write as often as needed, Commit. An object that is
// destroyed (or Aborted) before Commit removes its temporary file and leaves the target alone.
class DurableFile {
 public:
  DurableFile() = default;
  ~DurableFile();
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  // Creates the temporary file in the target's folder. Returns 0 or an errno.
  int Open(const std::string& target, mode_t mode = 0644);
  // Appends bytes (retrying short writes and EINTR). Returns 0 or an errno.
  int Write(std::string_view data);
  // fsync, close, rename into place, fsync of the folder. Returns 0 or an errno. A failure of
  // the folder fsync comes after the rename: the new content is in place but not known to be
  // durable, and the caller must not report it as stored.
  int Commit(RenameMode how = RenameMode::Replace);
  // Removes the temporary file; the target is not touched.
  void Abort();

  // Commit in two stages, for a writer that picks the final name only once the bytes are safe
  // (a message file takes the next free number). Seal: fsync and close; the temporary file
  // stays. Publish: rename the sealed file to `target`, then fsync the folder. With NoReplace
  // an existing target gives EEXIST and the sealed file stays, so Publish may be called again
  // under another name; any other failure removes it (after the rename there is nothing left
  // to remove: a failed folder fsync leaves the new file in place, not known to be durable).
  int Seal();
  int Publish(const std::string& target, RenameMode how = RenameMode::Replace);
  // Publish without the folder fsync, for a writer that syncs one folder once for many files
  // (SyncPlacedFolder per file, rt::SyncFolder per folder). Until then the file is in place but
  // a crash may lose its name: it must not count as stored.
  int Place(const std::string& target, RenameMode how = RenameMode::Replace);
  bool IsSealed() const { return sealed_; }
  // After Seal: the temporary file's folder is let go of (a writer holding many sealed files at
  // once keeps no descriptor for each); Place reaches it again without links, and Abort removes
  // the file by its path.
  void LetGoOfFolder();

  // Off: Seal and Publish skip both fsyncs, of the file and of its folder. The rename stays
  // atomic (a reader sees the old file or the whole new one), but after a crash the target may
  // hold the old content or, on some file systems, be empty. For files rewritten often whose
  // latest version costs little to lose. On by default.
  void SetSync(bool on) { sync_ = on; }

  bool IsOpen() const { return fd_ >= 0; }
  const std::string& Target() const { return target_; }
  const std::string& TempPath() const { return temp_; }
  const DurableError& Error() const { return error_; }

 private:
  int Fail(DurableStep step, int err);

  int fd_ = -1;
  int dir_ = -1;         // the temporary file's folder, reached without links
  bool sealed_ = false;  // fsync'd (when sync_) and closed; temp_ names it
  bool sync_ = true;
  std::string target_;
  std::string temp_;
  std::string temp_name_;  // temp_ without its folder
  DurableError error_;
};

// Writes `data` (or the concatenation of `parts`) to `target` durably. Returns 0 or an errno;
// `error`, when given, says which step failed.
int WriteFileDurable(const std::string& target, std::string_view data,
                     RenameMode how = RenameMode::Replace, mode_t mode = 0644,
                     DurableError* error = nullptr);
int WriteFileDurable(const std::string& target, std::initializer_list<std::string_view> parts,
                     RenameMode how = RenameMode::Replace, mode_t mode = 0644,
                     DurableError* error = nullptr);

// Files written in place (logs, reports, copies): a link at the path (or below the data folder,
// on the way to it) is never followed, so a link planted where the program writes cannot send
// its bytes elsewhere.
enum class WriteOpen : unsigned char {
  Append,   // created when missing, written at its end; a link fails with ELOOP
  Replace,  // created when missing, emptied first; a link fails with ELOOP
  New,      // created; any file or link of that name fails with EEXIST
};
// The open(2) flags of `how` (write only, close-on-exec); usable in a signal handler.
constexpr int WriteOpenFlags(WriteOpen how) {
  const int base = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  switch (how) {
    case WriteOpen::Append:
      return base | O_APPEND;
    case WriteOpen::Replace:
      return base | O_TRUNC;
    case WriteOpen::New:
      return base | O_EXCL;
  }
  return base | O_EXCL;
}
// Opens `path` for writing as `how` says; the descriptor, or -1 with errno set. A file there with
// another name too is not written: a new one is begun (see OpenOwnFileNoLinks).
int OpenToWrite(const std::string& path, WriteOpen how, mode_t mode = 0600);
// Writes `data` to `path` in place as `how` says (retrying short writes and EINTR), with an
// fsync before the close when `sync`. Returns 0 or an errno; a failed write may leave part.
int WriteInPlace(const std::string& path, std::string_view data, WriteOpen how, mode_t mode = 0600,
                 bool sync = false);

// fsync of a folder, so that names created, renamed or removed in it survive a crash.
int SyncFolder(const std::string& folder);
// Copies `from` to `to` (made 0600; an existing `to` is replaced, or with `exclusive` refused)
// and syncs the copy's data. Returns 0 or an errno; a copy that fails is removed. The folder is
// not synced.
int CopyFileSynced(const std::string& from, const std::string& to, bool exclusive = false);
// The hook's answer for a step of the durable write of `target` (0 without a hook): for a writer
// that carries out a step itself, such as the folder fsync after Place.
int AskDurableHook(DurableStep step, const std::string& target);
// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);
// True for the names DurableFile gives its temporary files (the name without folder).
bool IsDurableTempName(std::string_view file_name);
// The id of the process that made a temporary file of that name; 0 for any other name.
pid_t DurableTempOwner(std::string_view file_name);
// True when no writer of this process can still be busy with the temporary file: another
// process made it, or this process id did before this process started (ids are reused).
bool LeftByAnotherProcess(std::string_view file_name, int64_t mtime_ms);

// Removes the temporary files of DurableFile directly in `folder` (regular files only) for
// which `doomed` says yes, given the name and the modification time (ms since 1970). Returns how
// many were removed; a missing folder has none.
int RemoveDurableTemps(const std::string& folder,
                       const std::function<bool(std::string_view name, int64_t mtime_ms)>& doomed);

// Test seam: the hook is asked before every step of every durable write in the process; a
// non-zero answer makes that step fail with that errno. nullptr removes it.
using DurableHook = std::function<int(DurableStep step, const std::string& target)>;
void SetDurableHook(DurableHook hook);

class ScopedDurableHook {
 public:
  explicit ScopedDurableHook(DurableHook hook) { SetDurableHook(std::move(hook)); }
  ~ScopedDurableHook() { SetDurableHook(nullptr); }
  ScopedDurableHook(const ScopedDurableHook&) = delete;
  ScopedDurableHook& operator=(const ScopedDurableHook&) = delete;
};

}  // namespace rt
