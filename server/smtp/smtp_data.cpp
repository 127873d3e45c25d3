// DATA and the message data: the end marker CR LF "." CR LF, found wherever the packets cut
// it, and nothing else ends the data (a bare LF or CR before or after the dot is data).
#include <algorithm>
#include <cstring>
#include <new>

#include "core/brand.h"
#include "core/status_records.h"
#include "rt/clock.h"
#include "server/mail_hops.h"
#include "server/smtp/smtp_dialogue.h"
#include "server/smtp/smtp_replies.h"
#include "server/smtp/smtp_store.h"

namespace server {
namespace {

constexpr std::string_view kMarker = "\r\n.\r\n";
constexpr size_t kFirstBuffer = 100000;
constexpr std::string_view kBelowReserveLine =
    "452 The data folder's free space is below its reserve";
// What stays in memory of a spooled message's start: more than the header a check reads.
constexpr size_t kSpoolHead = (1 << 20) + (64 << 10);

}  // namespace

SMTPNext SMTPDialogue::DataCommand() {
  if (!s_.SpaceFor(0)) {
    Log(std::string(kBelowReserveLine), core::ESLog_Warning);
    Reply(kReplyOutOfMemory);
    return SMTPNext::Go;
  }
  if (!s_.MakeRoom(int64_t(kFirstBuffer), r_)) {
    Log("452 Out of memory (messages held by other connections)", core::ESLog_Warning);
    Reply(kReplyOutOfMemory);
    return SMTPNext::Go;
  }
  SetStatus(SMTP_Data);
  r_.data_ms = rt::GetClock().MonoMs();
  r_.DATA.clear();
  r_.data_scan.Reset();
  r_.data_bytes = 0;
  r_.oversize = false;
  r_.dropped_why.clear();
  try {
    r_.DATA.reserve(kFirstBuffer);
  } catch (const std::bad_alloc&) {
    r_.oversize = true;  // answered at the end like a message that could not be held
  }
  Reply(kReplyStartData);
  return SMTPNext::Go;
}

void SMTPDialogue::AppendData(std::string_view bytes) {
  r_.data_bytes += int64_t(bytes.size());
  if (!r_.oversize && r_.data_bytes > s_.max_message_size) r_.oversize = true;
  if (!r_.oversize) {
    std::string& d = r_.DATA;
    if (d.size() + bytes.size() > d.capacity()) {
      // Growing by at least 1,000,000 bytes (40 % of a large buffer) keeps copies few.
      const size_t cap = d.capacity();
      const size_t want =
          std::max(d.size() + bytes.size(), cap + std::max<size_t>(cap * 2 / 5, 1000000));
      // The other connections' messages count too: past the budget this one is not held.
      if (!s_.MakeRoom(int64_t(want) - int64_t(cap), r_)) {
        r_.oversize = true;
      } else {
        try {
          d.reserve(want);
        } catch (const std::bad_alloc&) {
          r_.oversize = true;
        }
      }
    }
    if (!r_.oversize) {
      d.append(bytes);
      SpoolLines();
      return;
    }
  }
  // Past the limit only the last bytes are kept, for finding the end marker across packets.
  r_.DropMessageKeepTail(bytes);
}

void SMTPDialogue::SpoolLines() {
  if (s_.spool_above <= 0 || r_.DATA.size() <= size_t(s_.spool_above) || r_.DATA.size() < 8) return;
  // Whole lines move on, so that each piece is unstuffed from a line start; at least six bytes
  // stay behind, for a marker whose first bytes came in this packet. The last CR LF is looked
  // for only in the bytes no earlier packet's search looked at: a long line costs linear time.
  const std::string_view ahead = std::string_view(r_.DATA).substr(0, r_.DATA.size() - 6);
  size_t crlf = std::string::npos;
  for (size_t at = 0; (at = r_.data_scan.Find(ahead, "\r\n", at)) != std::string::npos; at += 2)
    crlf = at;
  if (crlf == std::string::npos) return;
  std::string piece = r_.DATA.substr(0, crlf + 2);
  UnstuffDots(piece);
  // The file system's reserve holds for the spool too: many connections' messages on disk
  // must not take what POP3 and the stores need to go on working.
  if (!s_.SpaceFor(int64_t(piece.size()))) {
    r_.dropped_why = std::string(kBelowReserveLine);
    r_.oversize = true;  // taken to its end and answered 452 then
    r_.spool.reset();
    return;
  }
  int e = 0;
  if (!r_.spool) {
    r_.spool = std::make_shared<rt::SpoolFile>();
    e = r_.spool->Open(core::DataFile(""));
  }
  if (e == 0) e = r_.spool->Write(piece);
  if (e != 0) {
    r_.dropped_why = SpoolFailedText(e);
    r_.oversize = true;  // taken to its end and answered 452 then
    r_.spool.reset();
    return;
  }
  if (r_.head.size() < kSpoolHead)
    r_.head.append(piece, 0, std::min(piece.size(), kSpoolHead - r_.head.size()));
  r_.DATA.erase(0, crlf + 2);
  r_.data_scan.Drop(crlf + 2);
}

size_t SMTPDialogue::DataBytes(std::string_view in) {
  // The seam first: a marker that began in the bytes already taken. Before any data the CR LF
  // of the DATA line stands in front, so data that begins with "." CR LF is empty.
  const size_t kept = std::min<size_t>(r_.DATA.size(), 4);
  std::string probe = r_.data_bytes < 4 ? std::string("\r\n") : std::string();
  const size_t virtual_bytes = probe.size();
  probe.append(r_.DATA, r_.DATA.size() - kept, kept);
  const size_t tail_size = probe.size();
  probe.append(in.substr(0, std::min<size_t>(in.size(), 4)));
  const size_t seam = probe.find(kMarker);
  if (seam != std::string::npos) {
    const size_t in_tail = tail_size - seam;  // marker bytes before `in`
    const size_t stored = std::min(in_tail, tail_size - virtual_bytes);
    r_.DATA.resize(r_.DATA.size() - stored);
    r_.data_bytes -= int64_t(stored);
    EndOfData();
    return kMarker.size() - in_tail;
  }
  const size_t end = in.find(kMarker);
  if (end == std::string_view::npos) {
    AppendData(in);
    return in.size();
  }
  AppendData(in.substr(0, end));
  EndOfData();
  return end + kMarker.size();
}

void SMTPDialogue::EndOfData() {
  SetStatus(SMTP_Greeted);
  if (r_.oversize) {
    // One line for the one reply: the size limit, else what let the message go on the way.
    const bool too_big = r_.data_bytes > s_.max_message_size;
    std::string line = r_.dropped_why.empty() ? "452 Out of memory (B)" : r_.dropped_why;
    if (too_big) line = "552 Message too big (" + std::to_string(r_.data_bytes) + " bytes)";
    Log(line, core::ESLog_Warning);
    Reply(too_big ? kReplyTooBig : kReplyOutOfMemory);
    r_.ResetTransaction();
    return;
  }
  if (const int32_t hops = CountHops(r_.spool ? r_.head : r_.DATA); hops > kMaxHops) {
    Log("554 Too many hops (" + std::to_string(hops) + " Received: lines, a mail loop?)",
        core::ESLog_Warning);
    Reply(kReplyTooManyHops);
    r_.ResetTransaction();
    return;
  }
  if (!s_.SpaceFor(r_.DATALEN())) {
    Log(std::string(kBelowReserveLine), core::ESLog_Warning);
    Reply(kReplyOutOfMemory);
    r_.ResetTransaction();
    return;
  }
  s_.StartStore(r_);
}

}  // namespace server
