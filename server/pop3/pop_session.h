// A logged-in POP3 session's transaction commands (NOOP, CAPA, STAT, LIST, UIDL, RETR, TOP,
// DELE, RSET and unknown ones), written once for the two threads that answer them: the server's
// own, and the I/O thread of the connection's send lane once the server has handed the
// connection's reads over to it (pop_lane.h). The session's state is touched by one of them at a
// time (PopSession::holder): the I/O thread between the hand-over and the give-back, the server's
// thread otherwise.
// Where the replies go is the caller's (PopReplies).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail_store.h"
#include "server/pop3/pop_transfer.h"

namespace server {

// After a command: go on, wait (a transfer, a job, the send window), the row was removed, or
// (on the I/O thread) nothing was done: the server's thread must answer it.
enum class PopNext { Go, Wait, Gone, Back };

// What the replies of every session of a server name: looked up once, on the server's thread.
struct PopSite {
  std::string implementation;  // the product's full name, as CAPA lists it
  std::string host, host_addresses;
  int32_t thread = 0;  // the server's thread, named in the notice of a missing file
};

// Which thread may touch a session (the rule is written in core/lock.h): its server's, or the
// I/O thread its connection's reads are handed over to.
enum class PopHolder : uint8_t { Server, Lane };

// Where a session's replies go.
class PopReplies {
 public:
  virtual ~PopReplies() = default;
  // The side whose thread answers through these replies.
  virtual PopHolder Side() const { return PopHolder::Server; }
  virtual const PopSite& Site() = 0;
  // Whole reply lines, CR LF included.
  virtual void Send(std::string_view bytes) = 0;
  // The reply to RETR or TOP, made from the message's file as it goes out.
  virtual PopNext Fetch(std::unique_ptr<PopRetrSource> source) = 0;
  // The bad-command limit is reached: the connection ends, `why` logged.
  virtual PopNext Abort(std::string_view why) = 0;
};

struct PopSession {
  int32_t SOCKID = 0;
  int32_t ONSOCKET = 0;
  std::string ADDRESS;  // remote dotted address
  int32_t BADCOUNT = 0;
  int32_t STATUS = 0;          // POP_STATUS_...
  std::string SERVERUSERNAME;  // from USER, lower case, cut to its 80 characters
  bool name_cut = false;       // USER gave a longer name: no mailbox matches it
  uint8_t SERVERUSERPASSOKAY = 0;
  int32_t LASTFILEACCESSED = 0;
  int32_t DELETECALLED = 0;
  int64_t opened_ms = 0;  // monotonic ms of the connection's start
  int64_t ends_ms = 0;    // monotonic ms at which the session ends however busy (0: no bound)
  // While logged in: the mailbox as the session sees it. Message number n is DROP.Messages()[n-1];
  // SIZES[n-1] is its size on the wire.
  core::MailDrop DROP;
  std::vector<int64_t> SIZES;

  // Who may touch the session now: the lane from the hand-over until its reader lets go of the
  // session (net::LaneReader::LetGo), the server's thread otherwise.
  std::atomic<PopHolder> holder{PopHolder::Server};
  // Gives the session to `to`: asserts that the other side held it.
  void PassTo(PopHolder to);
  bool HeldBy(PopHolder side) const { return holder.load(std::memory_order_acquire) == side; }

  // True when `line` is a command answered here (not USER, PASS or QUIT, nor the unknown
  // command that reaches the bad-command limit), so the I/O thread may answer it.
  bool Answers(std::string_view line) const;
  // Answers the command `line` (without its CR LF). USER, PASS and QUIT are the server's.
  PopNext Command(PopReplies& out, std::string_view line);
  // Message n of the session when it exists and is not marked; nullptr otherwise.
  const core::MailDropMessage* Visible(int64_t n) const;

 private:
  struct CommandRow;
  // The row of a command word (upper case), nullptr for an unknown one.
  static const CommandRow* FindCommand(std::string_view word);
  PopNext Capa(PopReplies& out);
  PopNext Stat(PopReplies& out);
  PopNext List(PopReplies& out, std::string_view arg);
  PopNext Uidl(PopReplies& out, std::string_view arg);
  PopNext Dele(PopReplies& out, std::string_view arg);
  PopNext Rset(PopReplies& out);
  PopNext Retr(PopReplies& out, std::string_view arg, bool top);
  PopNext BadCommand(PopReplies& out, const std::string& reply);
};

// The command word of a line, upper case.
std::string PopCommandWord(std::string_view line);

}  // namespace server
