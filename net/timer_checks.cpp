// The three socket checks of the timer: open time-outs, idle reports, and the end of first
// close phases that waited too long. All times are on the monotonic clock (rt::GetClock), so a
// change of the time of day or midnight moves none of them.
#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "net/errors.h"
#include "net/handlers.h"
#include "net/resolver.h"
#include "net/trace.h"
#include "rt/clock.h"

namespace net {
namespace {

int64_t Now() {
  return rt::GetClock().MonoMs();
}

int64_t ClosingIntervalMs() {
  return int64_t(State().recovery.SIMPLECLOSINGSOCKETSINTERVAL) * 10;
}

void MarkFinished(ClientSocket& c) {
  c.PHASEONECLOSECALLED = 1;
  c.PHASEONECLOSETIME = Now();
  c.FD_CLOSE_RECEIVED = 1;
  c.ASYNCMESSAGE = 0;
}

void PostIdle(Conn& c) {
  c.LASTACTIVE = Now();
  PostRecord(ConnRecord(c, NET_SimpleIdleTimeout), c.NOTIFYTHREAD, c.NOTIFYEVENT);
}

void CheckIdle(Conn& c, int64_t now) {
  if (c.INACTIVETIMEOUT == 0 || c.PHASEONECLOSECALLED) return;
  if (c.lane && State().idleFlag) c.LASTACTIVE = std::max(c.LASTACTIVE, c.lane->lastActive.load());
  // A time from before a change of clock (a test installing its own) counts from now.
  if (c.LASTACTIVE == 0 || c.LASTACTIVE > now) {
    c.LASTACTIVE = now;
  } else if (now - c.LASTACTIVE >= int64_t(c.INACTIVETIMEOUT) * 10) {
    PostIdle(c);
  }
}

// The closing check of one table, last record first.
template <class Table>
void CheckClosing(Table& table, int64_t now, bool client) {
  std::vector<int32_t> ids;
  for (auto& [id, c] : table) ids.push_back(id);
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    auto rec = table.find(*it);
    if (rec == table.end()) continue;
    Conn& c = rec->second;
    if (c.CLOSINGSTATE && !c.PHASEONECLOSECALLED && c.closingSince + ClosingIntervalMs() <= now) {
      // The peer has not taken what was queued before the close for a whole closing interval:
      // give up on it, or the record and its queue would stay for ever.
      NetLog(NET_LogInfo, "CheckToCloseNetSimpleSockets",
             "Closing State has expired with data still queued. Aborting Socket = ", c.SOCKET,
             " SockID = ", c.SOCKID);
      CloseConnSocket(c, kCloseAbort);
      SimpleClearInQueue(c.SOCKET, c.SOCKID, c.SERVERSOCKID);
      if (!client) TellConnectionGone(c);
      table.erase(rec);
      continue;
    }
    if (c.PHASEONECLOSECALLED && c.PHASEONECLOSETIME > now) c.PHASEONECLOSETIME = now;
    if (!c.PHASEONECLOSECALLED || c.PHASEONECLOSETIME + ClosingIntervalMs() > now) continue;
    NetLog(
        NET_LogInfo, "CheckToCloseNetSimpleSockets",
        client
            ? "Closing State on Client Socket has expired. Will run 2nd Phase close on Socket = "
            : "Closing State on Server Socket has expired. Will run 2nd Phase close on Socket = ",
        c.SOCKET, " SockID = ", c.SOCKID);
    SimpleClearInQueue(c.SOCKET, c.SOCKID, c.SERVERSOCKID);
    if (c.halfOpen) {
      // A peer that closed first has not taken its replies in time: a reset tells it that it
      // did not get them all, where our close would look like a whole answer.
      c.halfOpen = false;
      CloseConnSocket(c, OutDrained(c) ? kCloseGraceful : kCloseAbort);
    }
    SimpleClearOutQueues(c);
    if (!c.FD_CLOSE_RECEIVED) {
      NetLogDetail(NET_LogInfo, "CheckToCloseNetSimpleSockets",
                   "We never received FD_CLOSE. Closing Socket and Simulating as if we had "
                   "received FD_Close already");
      CloseConnSocket(c, kCloseGraceful);
      c.FD_CLOSE_RECEIVED = 1;
    }
    FinishSecondPhase(c, client ? SockKind::Client : SockKind::Accepted);
  }
}

}  // namespace

void Timer_CheckSimpleAsyncOpens() {
  NetState& s = State();
  if (s.asyncConnectsInProgress <= 0 && s.asyncLookupsInProgress <= 0) return;
  const int64_t now = Now();
  for (auto& [id, c] : s.clients) {
    if (c.ASYNCOPENSTOPTIME == 0 || now < c.ASYNCOPENSTOPTIME) continue;
    if (c.ASYNCDNSHANDLE != 0) {
      NetLog(NET_LogError, "Timer_CheckSimpleAsyncOpens",
             "Error! DNS TimeOut occurred while trying to connect to ", c.SERVER, ":", c.PORT,
             " on SockID = ", c.SOCKID);
      CancelLookup(c.ASYNCDNSHANDLE);
      if (s.asyncLookupsInProgress > 0) --s.asyncLookupsInProgress;
      c.ASYNCDNSHANDLE = 0;
      MarkFinished(c);
      InRecord r = ConnRecord(c, NET_SimpleOpenFailed);
      r.ONSOCKET = 0;
      r.FROMIP = 0;
      r.NETERROR = NETERR_OpenFailed;
      PostRecord(std::move(r), c.NOTIFYTHREAD, c.NOTIFYEVENT);
    } else if (c.ASYNCOPENINPROGRESS && !c.PHASEONECLOSECALLED) {
      NetLog(NET_LogError, "Timer_CheckSimpleAsyncOpens",
             "Error! TimeOut occurred while trying to connect to ", c.SERVER, ":", c.PORT,
             " on SockID = ", c.SOCKID);
      c.ASYNCMESSAGE = 0;
      if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
      CloseConnSocket(c, kCloseGraceful);
      c.ASYNCOPENINPROGRESS = 0;
      if (s.asyncConnectsInProgress > 0) --s.asyncConnectsInProgress;
      MarkFinished(c);
      InRecord r = ConnRecord(c, NET_SimpleOpenFailed);
      r.FROMIP = 0;  // all errors 0: the owner reads a time-out (-53)
      PostRecord(std::move(r), c.NOTIFYTHREAD, c.NOTIFYEVENT);
    }
  }
}

void Timer_CheckForSimpleIdleConnections() {
  NetState& s = State();
  if (!s.idleFlag) return;
  const int64_t now = Now();
  for (auto& [id, c] : s.conns) {
    if (c.INACTIVETIMEOUT == 0 || c.PHASEONECLOSECALLED) continue;
    if (!s.ports.count(c.SERVERSOCKID)) {
      NetLogDetail(NET_LogError, "Timer_CheckForSimpleIdleConnections",
                   "Error. Could not find Server Details in qSimplrIzavudListeningPorts");
      continue;
    }
    CheckIdle(c, now);
  }
  for (auto& [id, c] : s.clients) CheckIdle(c, now);
}

void Timer_CheckDueConnections() {
  const int64_t now = Now();
  for (auto& [id, c] : State().conns) {
    if (c.dueAt == 0 || now < c.dueAt) continue;
    c.dueAt = 0;
    // A connection that is closing has nothing left for its owner to decide.
    if (!c.PHASEONECLOSECALLED && !c.CLOSINGSTATE)
      PostRecord(ConnRecord(c, NET_SimpleDue), c.NOTIFYTHREAD, c.NOTIFYEVENT);
  }
}

void CheckToCloseNetSimpleSockets() {
  NetState& s = State();
  const int64_t now = Now();
  CheckClosing(s.clients, now, true);
  CheckClosing(s.conns, now, false);
  std::vector<int32_t> ids;
  for (auto& [id, p] : s.ports) ids.push_back(id);
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
    auto p = s.ports.find(*it);
    if (p == s.ports.end() || !p->second.PHASEONECLOSECALLED) continue;
    if (p->second.PHASEONECLOSETIME > now) p->second.PHASEONECLOSETIME = now;
    if (p->second.PHASEONECLOSETIME + ClosingIntervalMs() > now) continue;
    NetLog(NET_LogInfo, "CheckToCloseNetSimpleSockets",
           "Closing State on Server Listening Port has expired. Will run 2nd Phase close on it. "
           "Listening Port = ",
           p->second.ADDR.port, " Socket = ", p->second.SOCKET, " SockID = ", p->second.SOCKID);
    SimplrIzavudPortClosePhaseTwo(p->second.SOCKET, p->second.SOCKID);
  }
}

}  // namespace net
