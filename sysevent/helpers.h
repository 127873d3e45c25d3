// The window-event library's small helpers: its per-thread error state and texts, hexadecimal
// text, writing a text to a file, a file's directory entry and its removal, the system's name,
// and sleeping. Every helper records its name (which clears the thread's error) when it starts;
// a failure leaves a code (0xA0000001 to 0xA0000058) and a detail text for the thread, and
// never an exception.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sysevent {

// Codes this library records.
enum : int32_t {
  kErrString2FileNoName = int32_t(0xA0000004),
  kErrString2FileOpen = int32_t(0xA0000005),
  kErrString2FileWrite = int32_t(0xA0000006),
  kErrString2FileClose = int32_t(0xA0000007),
  kErrAddAlerts = int32_t(0xA0000033),
  kErrRemoveAlerts = int32_t(0xA0000034),
  kErrWinAccept = int32_t(0xA0000035),
  kErrWTSCallBack = int32_t(0xA0000036),
  kErrDeleteFile = int32_t(0xA000003E),
  kErrOnTop = int32_t(0xA0000051),
  kErrNotOnTop = int32_t(0xA0000052),
  kErrShowWindow = int32_t(0xA0000054),
  kErrVisibleOnDesktop = int32_t(0xA0000055),
};

// ---- the thread's error state ----
// Clears the thread's error code and detail, and records `name` as its current procedure.
void ds_SetProcName(std::string_view name);
// Records `code` as the thread's last error (with "/debug", its text goes to the trace) and
// returns it.
int32_t ds_SetError(int32_t code);
// The detail text a failing helper stores before it records its code (at most 255 characters).
void ds_SetErrorDetail(std::string_view detail);
int32_t ds_LastError();
// A code's message: the library's own codes from its table ("Unknown Hookwise error code" for
// one it does not know), any other code as a system error number; 0 gives "". Without a code:
// the thread's last error's message + ", " + its detail + ", " + the current procedure's name.
std::string ds_ErrorText(std::optional<int32_t> code = std::nullopt);
// The system's text of the thread's last system error (errno); "" when there is none.
std::string ds_LastErrorText();

// ---- text ----
// `value` (as unsigned 32 bits) in exactly `digits` upper-case hexadecimal digits (1 to 8; other
// counts are taken as the nearest); a value too large for them shows "#" first.
std::string ds_FormatHex(int64_t value, int digits);
// "0" to "9", "A" to "F" for 0 to 15; "#" for anything else.
std::string ds_Nib2Hex(int64_t value);

// ---- files ----
// Writes `text` to `file` (replacing it, or at its end with `append`); `length` cuts the text
// (never beyond its end); without it the text without trailing blanks. 0, or the error code.
int32_t ds_String2File(std::string_view text, std::string_view file,
                       std::optional<int32_t> length, bool append);

// A directory entry as the library reports it.
struct DirEntry {
  std::string NAME;       // the file's name, without its folder
  std::string SHORTNAME;  // no short names here: empty
  int32_t DATE = 0;       // day number of its last change
  int32_t TIME = 0;       // hundredths of a second since midnight, plus 1
  int64_t SIZE = 0;
  uint8_t ATTRIB = 0;     // kAttrReadOnly, kAttrDirectory, kAttrArchive
};
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// 1 and the entry when the file exists; 0 and a cleared entry when not.
int32_t ds_GetFileDirEntry(std::string_view file, DirEntry& entry);
// kAttrReadOnly set takes away the write permissions, clear gives the owner's back. Non-zero
// when done.
int32_t ds_SetFileAttributes(std::string_view file, uint8_t attributes);
// Removes a file, also a read-only one. Non-zero when it was removed.
int32_t ds_DeleteFile(std::string_view file);

// ---- the system ----
// The system's name padded to 8 characters, then its release: "Linux   6.1.0-18-amd64".
std::string ds_GetWinVersion();
// Suspends the calling thread for `hundredths` hundredths of a second (cut to whole
// milliseconds; a negative time sleeps not at all).
void ds_Sleep(double hundredths);

}  // namespace sysevent
