// RETR and TOP: a message file streamed to the client, the reply line and the data sharing
// packets, with no more than a send window waiting in the connection's queue.
#include "server/pop3/pop_transfer.h"

#include <memory>
#include <string>

#include "core/mail_store_log.h"
#include "net/layer.h"
#include "rt/date.h"
#include "rt/durable.h"
#include "server/pop3/pop_log.h"
#include "server/pop3/pop_notice.h"
#include "server/pop3/pop_number.h"
#include "server/pop3/pop_server.h"
#include "server/pop3/pop_session.h"

namespace server {

PopNext PopSession::Retr(PopReplies& out, std::string_view arg, bool top) {
  const std::string name = top ? "TOP" : "RETR";
  int64_t n = 0;
  int64_t lines = -1;
  std::string_view number = arg;
  if (top) {
    // "TOP n k": the message number, one blank, the number of body lines.
    const size_t blank = arg.find(' ');
    if (blank == std::string_view::npos ||
        ParsePopNumber(arg.substr(blank + 1), lines) != PopNumber::Given) {
      out.Send("-ERR Invalid parameters for TOP\r\n");
      return PopNext::Go;
    }
    number = arg.substr(0, blank);
  }
  const PopNumber kind = ParsePopNumber(number, n);
  LASTFILEACCESSED = int32_t(n);
  const core::MailDropMessage* m = kind == PopNumber::Given ? Visible(n) : nullptr;
  if (!m) {
    out.Send("-ERR Invalid number (" + name + ")\r\n");
    return PopNext::Go;
  }
  const PopSite& site = out.Site();
  return out.Fetch(std::make_unique<PopRetrSource>(
      PopRetrSource::Message{m->file, n, SIZES[size_t(n - 1)], SOCKID, site.thread, ADDRESS,
                             SERVERUSERNAME, site.host, site.host_addresses},
      lines));
}

POPServer::Next POPServer::Fetch(Row& row, std::unique_ptr<PopRetrSource> source) {
  // Made and written by an I/O thread when the connection has one; the next command goes on
  // at once, its reply queued behind this one.
  std::unique_ptr<net::OutSource> queued = std::move(source);
  if (SendSource(row.ONSOCKET, row.SOCKID, queued) == 0) {
    J_LastTransfer = rt::ClockTime();
    return Next::Go;
  }
  source.reset(static_cast<PopRetrSource*>(queued.release()));
  row.TRANSFER = std::make_unique<PopTransfer>(std::move(source));
  return Pump(row);
}

POPServer::Next POPServer::Pump(Row& row) {
  PopTransfer& t = *row.TRANSFER;
  const int32_t sockid = row.SOCKID;
  for (;;) {
    if (!t.finished) {
      if (const Next next = AwaitDrain(row); next != Next::Go) return next;
      const net::OutSource::Step step = t.source->Fill(t.out, net::Net_MaxBinData);
      if (step == net::OutSource::Step::Fail) {
        CloseRow(sockid, true);
        return Next::Gone;
      }
      t.finished = step == net::OutSource::Step::Done;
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

net::OutSource::Step PopRetrSource::Fill(std::string& out, size_t want) {
  const std::string tag = "[" + std::to_string(m_.sockid) + "] ";
  if (!opened_) {
    opened_ = true;
    const int32_t code = reader_.Open(m_.file);
    const auto later = [&](const std::string& why) {
      // It may pass (a lock, permissions or a folder being put right): the message stays.
      POPLog(tag + "Error. Could not open message file " + m_.file + " (" + why + ")");
      out += "-ERR [SYS/TEMP] Message " + std::to_string(m_.number) +
             " cannot be read now, try again later\r\n";
      return Step::Done;
    };
    // A mailbox folder that became something else (a file, a FIFO) is named as a store into it
    // names it: the message is not gone, and is read again once the folder is back.
    if (code == upgrade::kPathNotFound)
      if (const std::string not_folder = core::NotAFolderText(rt::FolderOf(m_.file));
          !not_folder.empty())
        return later(not_folder);
    if (code == upgrade::kFileNotFound || code == upgrade::kPathNotFound) {
      // The file is gone (a virus scanner, an operator): the client gets a notice in its place.
      // Nothing is marked: should the file come back, a DELE of the client's own removes it.
      POPLog(tag + "Error. Message file not found: " + m_.file);
      out += "+OK\r\n";
      PopStuffer notice;
      notice.Feed(UnreadableNotice(m_.user, m_.file, m_.host, m_.host_addresses, m_.thread), out);
      notice.Finish(out);
      return Step::Done;
    }
    if (code != upgrade::kNoError) return later(upgrade::FileErrorText(code));
    out += "+OK\r\n";
  }
  const size_t goal = out.size() + want;
  while (out.size() < goal) {
    if (!reader_.Next(block_)) {
      POPLog(tag + "Error. Could not read message file; aborting the connection from " +
             m_.address);
      return Step::Fail;
    }
    if (!block_.empty()) stuffer_.Feed(block_, out);
    if (block_.empty() || stuffer_.Done()) {
      stuffer_.Finish(out);
      return Step::Done;
    }
  }
  return Step::More;
}

}  // namespace server
