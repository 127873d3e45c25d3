#include "core/mail_store_log.h"

#include <sys/stat.h>

#include "core/brand.h"

#include "core/lock.h"
#include "core/mail_store.h"
#include "core/notice.h"
#include "core/status_texts.h"
#include "rt/date.h"
#include "rt/durable.h"
#include "rt/safe_path.h"

namespace core {

namespace {

const char* KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a file";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  return "no folder";
}

}  // namespace

std::string NotAFolderText(const std::string& folder) {
  const std::string data = DataFile("");
  // From the folder itself up to the data folder's own entries (Logs, MailBoxes, OutBox).
  for (std::string path = folder; path.size() > data.size() && path.starts_with(data);
       path = rt::FolderOf(path)) {
    struct stat st {};
    const int e = rt::StatNoLinks(path, st);
    if (e == 0 && S_ISDIR(st.st_mode)) return "";
    if (e == 0)
      return std::string(path == folder ? "the mailbox folder [" : "the folder [") + path +
             "] is " + KindOf(st.st_mode) + ", not a folder";
    if (e != ENOENT && e != ENOTDIR) return "";
  }
  return "";
}

void PrependTimedLine(std::string& log, std::string_view text) {
  PrependLogText(log, rt::TimeText(rt::ClockTime()) + " " + std::string(rt::Clip(text)));
}

void MailStoreLog(uint8_t action, std::string_view text) {
  AppTrace(text);
  std::string* log = nullptr;
  switch (action) {
    case TRQ_ACTION_POPServer:
      log = &GlobalPOPServerLog;
      break;
    case TRQ_ACTION_POPClient:
      log = &GlobalPOPClientLog;
      break;
    case TRQ_ACTION_DUN:
      log = &GlobalDUNLog;
      break;
    default:
      return;  // the SMTP server and client and other callers report the result themselves
  }
  GlobalLock g;
  PrependTimedLine(*log, text);
}

}  // namespace core
