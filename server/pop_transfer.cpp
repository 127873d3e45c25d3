// RETR and TOP: a message file streamed to the client, the reply line and the data sharing
// packets, with no more than a send window waiting in the connection's queue.
#include "server/pop_transfer.h"

#include <memory>
#include <string>

#include "net/layer.h"
#include "net/options.h"
#include "server/pop_notice.h"
#include "server/pop_number.h"
#include "server/pop_server.h"

namespace server {

POPServer::Next POPServer::Retr(Row& row, std::string_view arg, bool top) {
  const std::string name = top ? "TOP" : "RETR";
  if (!row.SERVERUSERPASSOKAY)
    return BadCommand(row, "-ERR Unrecognised command (" + name + "), must USER first");
  int64_t n = 0;
  int64_t lines = -1;
  std::string_view number = arg;
  if (top) {
    // "TOP n k": the message number, one blank, the number of body lines.
    const size_t blank = arg.find(' ');
    if (blank == std::string_view::npos ||
        ParsePopNumber(arg.substr(blank + 1), lines) != PopNumber::Given) {
      Reply(row, "-ERR Invalid parameters for TOP");
      return Next::Go;
    }
    number = arg.substr(0, blank);
  }
  const PopNumber kind = ParsePopNumber(number, n);
  row.LASTFILEACCESSED = int32_t(n);
  const core::MailDropMessage* m = kind == PopNumber::Given ? Visible(row, n) : nullptr;
  if (!m) {
    Reply(row, "-ERR Invalid number (" + name + ")");
    return Next::Go;
  }
  auto t = std::make_unique<PopTransfer>(lines);
  const int32_t code = t->reader.Open(m->file);
  if (code == upgrade::kFileNotFound || code == upgrade::kPathNotFound) {
    // The file is gone (a virus scanner, an operator): the client gets a notice in its place.
    // Nothing is marked: should the file come back, a DELE of the client's own removes it.
    Log(row, "Error. Message file not found: " + m->file);
    std::string out = "+OK\r\n";
    SendUnreadableNotice(row, m->file, out);
    SendTo(row, out);
    return Next::Go;
  }
  if (code != upgrade::kNoError) {
    // Anything else may pass (a lock, permissions being fixed): the message stays as it is.
    Log(row, "Error. Could not open message file " + m->file + " (" + upgrade::FileErrorText(code) +
                 ")");
    Reply(row,
          "-ERR [SYS/TEMP] Message " + std::to_string(n) + " cannot be read now, try again later");
    return Next::Go;
  }
  t->out = "+OK\r\n";
  row.TRANSFER = std::move(t);
  return Pump(row);
}

POPServer::Next POPServer::Pump(Row& row) {
  PopTransfer& t = *row.TRANSFER;
  const int32_t sockid = row.SOCKID;
  std::string block;
  for (;;) {
    if (!t.finished) {
      if (const Next next = AwaitDrain(row); next != Next::Go) return next;
      if (!t.reader.Next(block)) {
        // A message cut short must not look complete: the client gets no end line.
        Log(row, "Error. Could not read message file; aborting the connection from " + row.ADDRESS);
        CloseRow(sockid, true);
        return Next::Gone;
      }
      if (!block.empty()) t.stuffer.Feed(block, t.out);
      if (block.empty() || t.stuffer.Done()) {
        t.stuffer.Finish(t.out);
        t.finished = true;
      }
    }
    // Whole packets go now; the last one goes with the end line.
    const size_t ready =
        t.finished ? t.out.size() : t.out.size() / net::Net_MaxBinData * net::Net_MaxBinData;
    if (ready > 0) {
      if (!SendTo(row, std::string_view(t.out).substr(0, ready))) {
        CloseRow(sockid, true);
        return Next::Gone;
      }
      t.out.erase(0, ready);
    }
    if (t.finished) {
      row.TRANSFER.reset();
      return Next::Go;
    }
  }
}

void POPServer::SendUnreadableNotice(Row& row, const std::string& file, std::string& out) {
  if (host_name_.empty()) {
    host_name_ = net::NetGetHostName();
    host_addresses_ = net::NetGetHostIPList();
  }
  PopStuffer stuffer;
  stuffer.Feed(UnreadableNotice(row.SERVERUSERNAME, file, host_name_, host_addresses_), out);
  stuffer.Finish(out);
}

}  // namespace server
