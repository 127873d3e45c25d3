#include "sysevent/helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "rt/date.h"
#include "rt/durable.h"
#include "rt/fixed.h"
#include "rt/safe_path.h"
#include "rt/switches.h"
#include "sysevent/tracer.h"

namespace sysevent {
namespace {

constexpr int32_t kFirstCode = int32_t(0xA0000001);
constexpr uint32_t kCustomerBit = 0x20000000;
constexpr size_t kMaxText = 255;

// The library's messages of codes 0xA0000001 on, in order.
const char* const kTexts[] = {
    "ds_GetTempPath failed, TempPath is longer than 260 chars",
    "ds_GetFolderPath failed, Path does not exist",
    "ds_GetFolderPath failed, Invalid FolderID",
    "ds_String2File error, No filename specified",
    "ds_String2File API call to CreateFile failed",
    "ds_String2File API call to WriteFile failed",
    "ds_String2File API call to CloseHandle failed",
    "ds_File2String error, No filename specified",
    "ds_File2String API call to CreateFile failed",
    "ds_File2String error, File does not exist",
    "ds_File2String API call to ReadFile failed",
    "ds_File2String API call to CloseHandle failed",
    "ds_EmptyPort failed, Could not empty buffer",
    "ds_GSMGetReply failed, Timeout",
    "ds_GetGSMReply error, Receive buffer too small",
    "ds_GSMEchoOFF failed",
    "ds_GSMSendSMS failed",
    "ds_GSMEnterPin failed",
    "ds_GSMSetSMSTextmode failed",
    "NewPort failed, Error opening port",
    "NewPort failed, Error setting com buffers",
    "ResetPort API call to BuildCommDCB failed",
    "ResetPort API call to SetCommState failed",
    "ResetPort API call to SetCommTimeouts failed",
    "WritePort API call to WriteFile failed",
    "ReadPort API call to ReadFile failed",
    "SethandShake API call to SetCommState failed",
    "ds_SetReg API call to RegOpenKeyEx failed",
    "ds_CloseReg API call to RegCloseKey failed",
    "ds_PagerSend failed, ATZ does not return OK",
    "ds_PagerSend failed, No CONNECT detected",
    "ds_PagerSend failed, +++ unsuccessful",
    "ds_PagerSend failed, ATH0 unsuccessful",
    "ds_GSMReadSMS failed, Index out of range",
    "ds_GSMDeleteSMS failed, Index out of range",
    "ds_GSMEnterPin error, No PIN specified",
    "ds_GSMReadSMS failed, Unexpected response",
    "ds_PAGERGetReply failed, Timeout",
    "ds_GSMSetSMSReport failed",
    "ds_GSMReadSMSInit failed, Could not select report source",
    "UseCommEvents API call to SetCommMask failed",
    "MonitorCommEvents API call to WaitCommEvent failed",
    "ds_GSMSelectSR failed, Unexpected response",
    "ds_GSMDeleteSMSReport failed, Unexpected response",
    "ds_GSMReadSMSReport failed, Index out of range",
    "ds_GSMReadSMSReport failed, Unexpected response",
    "ds_GSMSetEvents failed",
    "ds_GSMReset failed",
    "ds_GetFileVersionInfo error",
    "ds_SetClipboard error",
    "AddAlerts error",
    "CloseHandle error",
    "WinAccept error",
    "ds_WTSCallBack error",
    "WritePortWait error",
    "ds_GetDLLVersion error",
    "ds_UnloadDLLProc error",
    "ds_loadDLLProc error",
    "ds_File2String error",
    "ds_GetHIcon error",
    "ds_MoveFile error",
    "ds_DeleteFile error",
    "ds_CreateDirectory error",
    "ds_RemoveDirectory error",
    "ds_GetFolderPath error",
    "ds_GetTempPath error",
    "ds_GSMPagerSend error",
    "ds_PutReg error",
    "ds_GetReg error",
    "ds_CreateShortcut error",
    "GetFreeDiskSpace error",
    "GetDiskSpace error",
    "ds_GetDiskMegs error",
    "ds_GetIDETemperature error",
    "ds_WinTaskbarBalloon error",
    "ds_Win98Balloon error",
    "WinTaskbarAddIcon error",
    "WinTaskbarRemoveIcon error",
    "WinTaskbarChangeIcon error",
    "WinBringToFront error",
    "WinOnTop error",
    "WinNotOnTop error",
    "ds_HideWindow error",
    "ds_ShowWindow error",
    "ds_VisibleOnDesktop error",
    "ds_WinTransparent error",
    "ds_StatusRectangle error",
    "ds_StatusGrip error",
};

struct ErrorState {
  int32_t code = 0;
  std::string detail;
  std::string procedure;
};
thread_local ErrorState t_error;

std::string Cut(std::string_view s) {
  return std::string(s.substr(0, kMaxText));
}

bool Debugging() {
  return rt::ProgramSwitches().Has("/debug");
}

}  // namespace

void ds_SetProcName(std::string_view name) {
  t_error.code = 0;
  t_error.detail.clear();
  t_error.procedure = Cut(name);
}

void ds_SetErrorDetail(std::string_view detail) {
  t_error.detail = Cut(detail);
}

int32_t ds_SetError(int32_t code) {
  t_error.code = code;
  if (Debugging()) ds_DebugView(0, 0, ds_ErrorText());
  return code;
}

int32_t ds_LastError() {
  return t_error.code;
}

std::string ds_ErrorText(std::optional<int32_t> code) {
  if (!code) {
    return ds_ErrorText(t_error.code) + ", " + t_error.detail + ", " + t_error.procedure;
  }
  if (*code == 0) return "";
  if (uint32_t(*code) & kCustomerBit) {
    const int64_t i = int64_t(*code) - kFirstCode;
    if (i >= 0 && i < int64_t(std::size(kTexts))) return kTexts[i];
    return "Unknown Hookwise error code";
  }
  if (*code > 0 && *code < 4096) {
    const std::string text = ::strerrordesc_np(*code) ? ::strerrordesc_np(*code) : "";
    if (!text.empty() && text.size() < kMaxText) return text;
  }
  return "Unknown Hookwise error code";
}

std::string ds_LastErrorText() {
  if (errno == 0) return "";
  const char* text = ::strerrordesc_np(errno);
  return text ? Cut(text) : "";
}

std::string ds_Nib2Hex(int64_t value) {
  if (value < 0 || value > 15) return "#";
  return std::string(1, "0123456789ABCDEF"[value]);
}

std::string ds_FormatHex(int64_t value, int digits) {
  digits = digits < 1 ? 1 : digits > 8 ? 8 : digits;
  uint64_t v = uint32_t(value);
  uint64_t divisor = uint64_t(1) << (4 * (digits - 1));
  std::string out;
  for (int i = 0; i < digits; ++i) {
    out += ds_Nib2Hex(int64_t(v / divisor));
    v %= divisor;
    divisor /= 16;
    if (divisor == 0) divisor = 1;
  }
  return out;
}

int32_t ds_String2File(std::string_view text, std::string_view file, std::optional<int32_t> length,
                       bool append) {
  ds_SetProcName("ds_String2File");
  const std::string name(rt::Clip(file));
  if (name.empty()) return ds_SetError(kErrString2FileNoName);
  size_t n = length ? size_t(*length < 0 ? 0 : *length) : rt::Clip(text).size();
  if (n > text.size()) n = text.size();
  const int fd = rt::OpenToWrite(name, append ? rt::WriteOpen::Append : rt::WriteOpen::Replace);
  if (fd < 0) {
    ds_SetErrorDetail(name + " " + ds_LastErrorText());
    return ds_SetError(kErrString2FileOpen);
  }
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, text.data() + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ds_SetErrorDetail(name + " " + ds_LastErrorText());
      ::close(fd);
      return ds_SetError(kErrString2FileWrite);
    }
    done += size_t(w);
  }
  if (::close(fd) != 0) {
    ds_SetErrorDetail(name + " " + ds_LastErrorText());
    return ds_SetError(kErrString2FileClose);
  }
  return 0;
}

int32_t ds_GetFileDirEntry(std::string_view file, DirEntry& entry) {
  ds_SetProcName("ds_GetFileDirEntry");
  entry = DirEntry{};
  const std::string name(rt::Clip(file));
  struct stat st;
  if (name.empty() || rt::StatNoLinks(name, st) != 0) return 0;
  const size_t slash = name.rfind('/');
  entry.NAME = slash == std::string::npos ? name : name.substr(slash + 1);
  const rt::Stamp when =
      rt::LocalStamp(int64_t(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
  entry.DATE = when.date;
  entry.TIME = when.time;  // midnight is 1
  entry.SIZE = st.st_size;
  if (S_ISDIR(st.st_mode))
    entry.ATTRIB |= kAttrDirectory;
  else
    entry.ATTRIB |= kAttrArchive;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) entry.ATTRIB |= kAttrReadOnly;
  return 1;
}

int32_t ds_SetFileAttributes(std::string_view file, uint8_t attributes) {
  const std::string name(rt::Clip(file));
  struct stat st;
  if (name.empty() || rt::StatNoLinks(name, st) != 0) return 0;
  const mode_t mode = (attributes & kAttrReadOnly)
                          ? st.st_mode & ~mode_t(S_IWUSR | S_IWGRP | S_IWOTH)
                          : st.st_mode | S_IWUSR;
  return rt::ChmodNoLinks(name, mode & 07777) == 0 ? 1 : 0;
}

int32_t ds_DeleteFile(std::string_view file) {
  ds_SetProcName("ds_DeleteFile");
  DirEntry entry;
  if (!ds_GetFileDirEntry(file, entry) || (entry.ATTRIB & kAttrDirectory)) return 0;
  ds_SetProcName("ds_DeleteFile");
  if (!ds_SetFileAttributes(file, 0)) return 0;
  if (rt::UnlinkNoLinks(std::string(rt::Clip(file))) == 0) return 1;
  if (Debugging()) {
    ds_SetErrorDetail(ds_LastErrorText());
    ds_SetError(kErrDeleteFile);
  }
  return 0;
}

std::string ds_GetWinVersion() {
  struct utsname u;
  if (::uname(&u) != 0) return "";
  std::string name = u.sysname;
  if (name.size() < 8) name.resize(8, ' ');
  return name + u.release;
}

void ds_Sleep(double hundredths) {
  if (!(hundredths > 0)) return;
  const int64_t ms = int64_t(hundredths * 10);
  struct timespec t = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
  while (::nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

}  // namespace sysevent
