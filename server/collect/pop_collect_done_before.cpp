// The list of messages an account gave before, kept in a file per account.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/brand.h"
#include "core/disk_reserve.h"
#include "rt/date.h"
#include "rt/durable.h"
#include "rt/safe_path.h"
#include "server/collect/pop_collect.h"
#include "server/server_log.h"
#include "xmlstore/binary_file.h"

namespace server {

const rt::RecordLayout& DoneBeforeRecord::Layout() {
  using R = DoneBeforeRecord;
  static const rt::RecordLayout l(
      "EmailsDoneBefore", sizeof(R),
      {RT_FIELD(R, SIZE), RT_FIELD(R, UID), RT_FIELD(R, DOWNLOADDATE), RT_FIELD(R, DOWNLOADTIME)});
  return l;
}

namespace {

void Escape(std::string& out, std::string_view part) {
  for (const char c : part) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '.' ||
        c == '-' || c == '@') {
      out += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", u);
      out += hex;
    }
  }
}

std::string ListError(const std::string& verb, const std::string& file, int rc) {
  return "Could not " + verb + " the list of emails collected before (" + file + ", error " +
         std::to_string(rc) + ")";
}

}  // namespace

std::string DoneBeforeFileName(std::string_view server, uint16_t port, std::string_view user) {
  std::string name = "POPCollect_";
  Escape(name, rt::Trim(server));
  name += "_" + std::to_string(port) + "_";
  Escape(name, rt::Trim(user));
  if (name.size() > 200) {
    // Too long for a file name: cut, and told apart by a hash of the whole (FNV-1a).
    uint64_t h = 14695981039346656037ull;
    for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char hex[24];
    std::snprintf(hex, sizeof hex, "_%016llx", static_cast<unsigned long long>(h));
    name = name.substr(0, 180) + hex;
  }
  return core::DataFile(name + ".xml");
}

std::string DoneBeforeJournalName(const std::string& doneBeforeFile) {
  std::string_view stem(doneBeforeFile);
  if (stem.ends_with(".xml")) stem.remove_suffix(4);
  return std::string(stem) + ".journal";
}

namespace {

// A journal line: "R <size> <date> <time> <uid in hex> <check>", the check a hash (FNV-1a) of
// what comes before it. Each is written between line ends, so one torn by a crash ends at the
// next line's start and fails its check.
uint64_t LineCheck(std::string_view text) {
  uint64_t h = 14695981039346656037ull;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

std::string JournalLine(const mailclient::Net_EmailsDoneBeforeQType& b) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string line = "R " + std::to_string(b.SIZE) + " " + std::to_string(b.DOWNLOADDATE) + " " +
                     std::to_string(b.DOWNLOADTIME) + " ";
  for (const char c : b.UID) {
    line += kHex[static_cast<unsigned char>(c) >> 4];
    line += kHex[static_cast<unsigned char>(c) & 15];
  }
  char check[24];
  std::snprintf(check, sizeof check, " %016llx", static_cast<unsigned long long>(LineCheck(line)));
  return "\n" + line + check + "\n";
}

bool ParseNumber(std::string_view word, int64_t& out) {
  if (word.empty() || word.size() > 18) return false;
  bool negative = word.front() == '-';
  if (negative) word.remove_prefix(1);
  if (word.empty()) return false;
  int64_t v = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = negative ? -v : v;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// One journal line (without its line end); false when it is not a whole, checked record.
bool ParseJournalLine(std::string_view line, mailclient::Net_EmailsDoneBeforeQType& b) {
  const size_t last = line.rfind(' ');
  if (last == std::string_view::npos || line.size() - last - 1 != 16) return false;
  char check[17];
  std::snprintf(check, sizeof check, "%016llx",
                static_cast<unsigned long long>(LineCheck(line.substr(0, last))));
  if (line.substr(last + 1) != check) return false;
  std::string_view rest = line.substr(0, last);
  std::string_view words[5];
  for (std::string_view& w : words) {
    const size_t sp = rest.find(' ');
    w = rest.substr(0, sp);
    rest = sp == std::string_view::npos ? std::string_view() : rest.substr(sp + 1);
  }
  int64_t size = 0, date = 0, time = 0;
  if (words[0] != "R" || !rest.empty() || !ParseNumber(words[1], size) ||
      !ParseNumber(words[2], date) || !ParseNumber(words[3], time) || words[4].size() % 2 != 0 ||
      words[4].size() > 2 * kMaxRememberedUid || words[4].empty())
    return false;
  b.UID.clear();
  for (size_t i = 0; i < words[4].size(); i += 2) {
    const int hi = HexDigit(words[4][i]), lo = HexDigit(words[4][i + 1]);
    if (hi < 0 || lo < 0) return false;
    b.UID += static_cast<char>(hi * 16 + lo);
  }
  b.SIZE = size;
  b.DOWNLOADDATE = int32_t(date);
  b.DOWNLOADTIME = int32_t(time);
  return true;
}

std::string JournalError(const std::string& verb, const std::string& file, int e) {
  return "Could not " + verb + " the journal of the list of emails collected before (" + file +
         ": " + std::strerror(e) + ")";
}

}  // namespace

bool POPClient::ReadDoneBefore(std::string& why) {
  doneBefore_.clear();
  if (OPTIONSUSEDONEBEFOREQ != 1) return true;
  const std::string file = DoneBeforeFileName(SERVER, PORT, USER);
  rt::Queue<DoneBeforeRecord> q;
  const int rc = store_.LoadQueue(q, file);
  if (rc != 0 && rc != xmlstore::kErrFileNotFound) {
    why = ListError("read", file, rc);
    return false;
  }
  const std::string journal = DoneBeforeJournalName(file);
  std::string text;
  const int e = rt::ReadFileNoLinks(journal, text, kMaxDoneBeforeJournal + 1);
  if (e != 0 && e != ENOENT) {
    why = JournalError("read", journal, e);
    return false;
  }
  doneBefore_.reserve(q.Records());
  for (const DoneBeforeRecord& r : q.Rows()) {
    mailclient::Net_EmailsDoneBeforeQType b;
    b.SIZE = r.SIZE;
    b.UID = r.UID.Str();
    b.DOWNLOADDATE = r.DOWNLOADDATE;
    b.DOWNLOADTIME = r.DOWNLOADTIME;
    doneBefore_.push_back(std::move(b));
  }
  if (e == ENOENT) return true;
  // The journal folded in: each message once (the file's records found by their ids sorted).
  if (text.size() > kMaxDoneBeforeJournal) {
    AddPOPClientLogLine("Warning. The journal of the list of emails collected before (" + journal +
                        ") is longer than " + std::to_string(kMaxDoneBeforeJournal >> 20) +
                        " MB: only its first part is read");
    text.resize(kMaxDoneBeforeJournal);
  }
  std::vector<std::pair<std::string_view, int64_t>> known;
  known.reserve(doneBefore_.size());
  for (const auto& b : doneBefore_) known.emplace_back(b.UID, b.SIZE);
  std::sort(known.begin(), known.end());
  std::vector<mailclient::Net_EmailsDoneBeforeQType> added;
  size_t torn = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    mailclient::Net_EmailsDoneBeforeQType b;
    if (!ParseJournalLine(line, b)) {
      ++torn;
      continue;
    }
    if (!std::binary_search(known.begin(), known.end(),
                            std::pair<std::string_view, int64_t>(b.UID, b.SIZE)))
      added.push_back(std::move(b));
  }
  if (torn > 0)
    AddPOPClientLogLine("Warning. " + std::to_string(torn) +
                        " line(s) of the journal of the list of emails collected before (" +
                        journal + ") were not whole (cut by a crash) and were let go");
  for (auto& b : added) doneBefore_.push_back(std::move(b));
  WriteDoneBefore(doneBefore_, file);
  return true;
}

void POPClient::WriteDoneBefore(const mailclient::Net_EmailsDoneBeforeQueue& list,
                                const std::string& file) {
  rt::Queue<DoneBeforeRecord> q;
  for (const mailclient::Net_EmailsDoneBeforeQType& b : list) {
    q.rec = DoneBeforeRecord{};
    q.rec.SIZE = b.SIZE;
    q.rec.UID = b.UID;
    q.rec.DOWNLOADDATE = b.DOWNLOADDATE;
    q.rec.DOWNLOADTIME = b.DOWNLOADTIME;
    q.Add();
  }
  if (const int rc = store_.SaveQueue(q, file))
    AddPOPClientLogLine("Error. " + ListError("save", file, rc));  // the journal stays
  else
    DropDoneBeforeJournal(file);  // what it said is in the list now
}

bool AddDoneBefore(const std::string& file, const std::string& uid, int64_t size,
                   std::string& why) {
  const std::string journal = DoneBeforeJournalName(file);
  const rt::Stamp now = rt::Now();
  const std::string line = JournalLine({size, uid, now.date, now.time});
  struct stat st {};
  int e = rt::StatNoLinks(journal, st);
  const bool made = e == ENOENT;
  if (e != 0 && !made) {
    why = JournalError("look at", journal, e);
    return false;
  }
  if (!made && uint64_t(st.st_size) + line.size() > kMaxDoneBeforeJournal) {
    why = "its journal (" + journal + ") is full until the session's end";
    return false;
  }
  if (!core::RoomForCopies(1, int64_t(line.size()))) {
    why = std::string("a line of its journal would take ") + core::kBelowReserveText;
    return false;
  }
  e = rt::AskDurableHook(rt::DurableStep::Write, journal);
  if (e == 0) e = rt::WriteInPlace(journal, line, rt::WriteOpen::Append, 0600, true);
  if (e == 0) e = rt::AskDurableHook(rt::DurableStep::Sync, journal);
  if (e != 0) {
    why = JournalError("write", journal, e);
    return false;
  }
  if (made) {
    // Its name must outlast a crash as well as its line.
    e = rt::AskDurableHook(rt::DurableStep::SyncFolder, journal);
    if (e == 0) e = rt::SyncFolder(rt::FolderOf(journal));
    if (e != 0) {
      why = JournalError("sync the folder of", journal, e);
      return false;
    }
  }
  return true;
}

void POPClient::DropDoneBeforeJournal(const std::string& file) {
  const std::string journal = DoneBeforeJournalName(file);
  int e = rt::UnlinkNoLinks(journal);
  if (e == ENOENT) return;
  // Its lines are in the file now: one left is read (and removed) again, never harmful.
  if (e == 0) e = rt::AskDurableHook(rt::DurableStep::SyncFolder, journal);
  if (e == 0) e = rt::SyncFolder(rt::FolderOf(journal));
  if (e != 0) AddPOPClientLogLine("Warning. " + JournalError("remove", journal, e));
}

void POPClient::LoadEmailsDoneBeforeQ() {
  *EMAILSDONEBEFOREQ = std::move(doneBefore_);
  doneBefore_.clear();
  NetEmailReceive::LoadEmailsDoneBeforeQ();
}

void POPClient::SaveEmailsDoneBeforeQ() {
  if (OPTIONSUSEDONEBEFOREQ == 1)
    WriteDoneBefore(*EMAILSDONEBEFOREQ, DoneBeforeFileName(SERVER, PORT, USER));
  NetEmailReceive::SaveEmailsDoneBeforeQ();
}

bool POPClient::RememberFetched(const mailclient::Net_EmailsListQType& r) {
  std::string why;
  if (deciding_ && deciding_->remember) {
    // Its job wrote the line on the pool's thread, once the copies were on disk.
    if (deciding_->remembered) return true;
    why = deciding_->rememberWhy;
  } else if (AddDoneBefore(DoneBeforeFileName(SERVER, PORT, USER), r.UID, r.SIZE, why)) {
    return true;
  }
  Log("Warning. Email " + NofM() + " was stored but could not be remembered as fetched (" + why +
      "). It stays on the server until the next run; collecting from this account stops.");
  return false;
}

}  // namespace server
