// File work below the data folder that never goes through a symbolic link.
//
// Someone who can put a link into the data folder while the program runs must not make it
// write, change the mode of or delete anything elsewhere. Every such call below the folder set
// with SetWriteRoot goes through here: the path is walked from that folder one component at a
// time with O_NOFOLLOW (folders also O_DIRECTORY), and the last step is an *at call on the
// folder so reached. A link met on the way fails with ELOOP and is reported once
// ("Refused ... is a symbolic link"); a link as the last component is removed or replaced as a
// name, never followed. The root itself (and what lies above it) is checked at start.
//
// Reads go the same way: a message, a setting, a table or a log is read only through folders
// reached without links, and a link at its name is refused with the same notice.
//
// Every open here, to read as to write, is O_NOFOLLOW | O_NONBLOCK | O_NOCTTY (O_NONBLOCK is
// taken off again once the file is known plain, unless asked for): a FIFO, a socket or a device
// at a file's name is refused at once ("... is a FIFO, not a plain file"), never waited on. A
// file opened must be a plain file with one name: another name (a hard link, whose other name
// may lie anywhere) is refused ("... has another name too") before anything is read, emptied or
// written, as only OpenOwnFileNoLinks replaces it. A folder is asked for with O_DIRECTORY.
// A mode is changed only on a plain file of this user with one name.
//
// A path outside the root (or any path while none is set) is walked as it stands, but its last
// component (file or folder) is never followed either.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace rt {

// The folder below which no link is followed; "" sets none.
void SetWriteRoot(const std::string& folder);
std::string WriteRoot();

// Whether `path` names the root or lies below it, by its text: no "." or ".." component after
// the root, no empty one.
bool BelowWriteRoot(std::string_view path);

// The report of a refused link (the default traces it). Must not block.
using LinkRefusedReport = std::function<void(const std::string& text)>;
void SetLinkRefusedReport(LinkRefusedReport report);

// Reports a refusal through the report above (for a caller that refuses a file on its own).
void ReportRefusal(const std::string& text);

// Opens `folder` (O_RDONLY | O_DIRECTORY) as described above: the descriptor, or -1 with errno
// (ELOOP for a link on the way, ENOTDIR for a file).
int OpenFolderNoLinks(const std::string& folder);
// Opens the folder that holds `path`; `leaf` gets the last component. -1 with errno as above,
// EINVAL for a path with no last component.
int OpenParentNoLinks(const std::string& path, std::string& leaf);
// openat of the last component with `flags | O_NOFOLLOW | O_CLOEXEC` and the checks above;
// -1 with errno: ELOOP for a link, EINVAL for a FIFO, socket or device, EISDIR for a folder
// where a file is asked for, EMLINK for a file with another name. O_TRUNC empties the file only
// once it passed them.
int OpenNoLinks(const std::string& path, int flags, mode_t mode = 0);
// Opens `path` to write with `flags` (O_WRONLY or O_RDWR, O_CREAT, O_APPEND or O_TRUNC...) as
// OpenNoLinks does; a plain file there that has another name too (a hard link put at the name,
// whose other name may lie anywhere) is neither emptied nor written: the name is removed, a new
// file begun in its place, and that is reported.
int OpenOwnFileNoLinks(const std::string& path, int flags, mode_t mode);
// The same in `folder`, a descriptor already reached without links: the last name of `path` is
// opened there (the rest of `path` only names it in a notice).
int OpenAtNoLinks(int folder, const std::string& path, int flags, mode_t mode = 0);
// Reads the plain file `path` (at most `limit` bytes: the rest stays unread) into `text`.
// Returns 0 or an errno, as OpenNoLinks.
int ReadFileNoLinks(const std::string& path, std::string& text, size_t limit = size_t(1) << 30);
// The entries of `folder` (opened as OpenFolderNoLinks does); `items` is nullptr on failure,
// else closed by the caller with closedir. Returns 0 or an errno.
int OpenFolderItems(const std::string& folder, DIR*& items);

// The calls below return 0 or an errno (errno is left set as well).
// What `path` is (lstat: a link there is described, not followed), reached without links.
int StatNoLinks(const std::string& path, struct stat& st);
// The same for `name` in `folder`, a descriptor already reached without links.
int StatAtNoLinks(int folder, const std::string& name, struct stat& st);
// The bytes free to this user on the file system of `folder`, reached without links.
int FreeBytesNoLinks(const std::string& folder, int64_t& free_bytes);
// Removes the name `name` in `folder`, a descriptor already reached without links.
int UnlinkAtNoLinks(int folder, const std::string& name);
// Removes the name `path`: a link goes itself, never what it names.
int UnlinkNoLinks(const std::string& path);
// Removes the empty folder `path` (a link there is not a folder: ENOTDIR).
int RemoveFolderNoLinks(const std::string& path);
// mkdir of `path`; an existing folder gives EEXIST, as does a link of that name.
int MakeFolderNoLinks(const std::string& path, mode_t mode = 0700);
// Renames `from` to `to` (a link at either name is moved or replaced, never followed);
// `no_replace`: an existing `to` gives EEXIST. Where the file system cannot refuse to replace,
// a plain file is given the new name and loses the old one; it is never left with both.
int RenameNoLinks(const std::string& from, const std::string& to, bool no_replace = false);
// The same without replacing, for the names `from` and `to` in folders already reached.
int RenameAtNoReplace(int from_dir, const std::string& from, int to_dir, const std::string& to);
// Removes the folder `path` with all it holds, never descending through a link: a link inside
// is removed as a name, and a link at `path` itself is removed without touching what it names.
int RemoveTreeNoLinks(const std::string& path);
// Sets the mode of the plain file `path`, reached without links (fchmod on the opened file).
int ChmodNoLinks(const std::string& path, mode_t mode);
// Sets the mode of the file open as `fd` (named `path` in a notice): only a plain file of this
// user with one name (EINVAL, EPERM, EMLINK otherwise, the last two reported).
int ChmodOwnFile(int fd, const std::string& path, mode_t mode);

}  // namespace rt
