// The list of messages an account gave before, kept in a file per account.
#include <sys/stat.h>

#include <cstdio>

#include "core/brand.h"
#include "rt/date.h"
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
  doneBefore_.reserve(q.Records());
  for (const DoneBeforeRecord& r : q.Rows()) {
    mailclient::Net_EmailsDoneBeforeQType b;
    b.SIZE = r.SIZE;
    b.UID = r.UID.Str();
    b.DOWNLOADDATE = r.DOWNLOADDATE;
    b.DOWNLOADTIME = r.DOWNLOADTIME;
    doneBefore_.push_back(std::move(b));
  }
  return true;
}

bool POPClient::AddDoneBefore(const std::string& file, const std::string& uid, int64_t size) {
  rt::Queue<DoneBeforeRecord> q;
  if (const int rc = store_.LoadQueue(q, file); rc != 0 && rc != xmlstore::kErrFileNotFound) {
    AddPOPClientLogLine("Error. " + ListError("read", file, rc));
    return false;
  }
  for (const DoneBeforeRecord& r : q.Rows())
    if (r.SIZE == size && r.UID == uid) return true;
  const rt::Stamp now = rt::Now();
  q.rec = DoneBeforeRecord{};
  q.rec.SIZE = size;
  q.rec.UID = uid;
  q.rec.DOWNLOADDATE = now.date;
  q.rec.DOWNLOADTIME = now.time;
  q.Add();
  if (const int rc = store_.SaveQueue(q, file)) {
    AddPOPClientLogLine("Error. " + ListError("save", file, rc));
    return false;
  }
  return true;
}

void POPClient::LoadEmailsDoneBeforeQ() {
  *EMAILSDONEBEFOREQ = std::move(doneBefore_);
  doneBefore_.clear();
  NetEmailReceive::LoadEmailsDoneBeforeQ();
}

void POPClient::SaveEmailsDoneBeforeQ() {
  if (OPTIONSUSEDONEBEFOREQ == 1) {
    rt::Queue<DoneBeforeRecord> q;
    for (const mailclient::Net_EmailsDoneBeforeQType& b : *EMAILSDONEBEFOREQ) {
      q.rec = DoneBeforeRecord{};
      q.rec.SIZE = b.SIZE;
      q.rec.UID = b.UID;
      q.rec.DOWNLOADDATE = b.DOWNLOADDATE;
      q.rec.DOWNLOADTIME = b.DOWNLOADTIME;
      q.Add();
    }
    const std::string file = DoneBeforeFileName(SERVER, PORT, USER);
    if (const int rc = store_.SaveQueue(q, file))
      AddPOPClientLogLine("Error. " + ListError("save", file, rc));
  }
  NetEmailReceive::SaveEmailsDoneBeforeQ();
}

}  // namespace server
