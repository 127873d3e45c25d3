#include "net/callback.h"

#include <sys/socket.h>

#include <cerrno>

#include "net/errors.h"
#include "net/handlers.h"
#include "net/peer_hooks.h"
#include "net/reactor.h"
#include "net/resolver.h"
#include "net/state.h"
#include "net/trace.h"
#include "rt/lock.h"
#include "rt/switches.h"
#include "rt/thread.h"

namespace net {

int32_t LoadCallBackWindow() {
  // The whole load runs under the process lock, so concurrent callers are served one after
  // the other and the second finds the window open. The reactor thread reports its start
  // without the lock, so the depth the caller holds does not matter.
  rt::LockGuard lock(35);
  NetState& s = State();
  static bool first_call = true;
  if (first_call) {
    first_call = false;
    NetAutoForgetLocalServices();
  }
  if (s.open) return 0;
  if (!s.layerStarted) return NETERR_CouldNotLoad;
  if (rt::ProgramSwitches().Has("/netwindow") || rt::ProgramSwitches().Has("/netdllshow"))
    NetLog(NET_LogInfo, "LoadCallBackWindow", "The callback window has no window to show here.");
  s.loaderThread = rt::Current();
  s.closedDown = 0;
  LoadCountdowns();
  const int32_t thread = ReactorStart();
  if (thread == 0) {
    CloseAll();
    return NETERR_NoThread;
  }
  s.callbackThread = thread;
  s.open = 1;
  return 0;
}

int32_t NetCloseCallBackWindow() {
  rt::LockGuard lock(36);
  if (!State().open) return NETERR_WindowClosed;
  ReactorRequestClose();
  return 0;
}

bool NetJoinCallBackWindow(int64_t timeout_ms) {
  return ReactorJoin(timeout_ms);
}

bool NetActive() {
  rt::LockGuard lock(37);
  return State().open != 0;
}

void NetSessionEnding(bool confirmed) {
  rt::LockGuard lock(38);
  if (State().serviceMode) {
    NetLog(NET_LogInfo, "CallBackWindowFrame",
           "Session is ending - But will ignore this as we are Service");
    return;
  }
  if (!confirmed || !State().open) return;
  ReactorRequestClose();
}

void CloseDownWork() {
  NetAutoForgetLocalServices();
  NetAutoSendBroadCast(2, 0);
  CloseAll();
  State().closedDown = 1;
}

int32_t CloseAll() {
  rt::LockGuard lock(39);
  NetState& s = State();
  NetDLLLog("Information: Closing All", "CloseAll", NET_LogInfo);
  if (GetDialUpHooks().closeAll) GetDialUpHooks().closeAll();
  NetAutoCloseAll();
  NetDLLLog("Information: Closing Sockets", "CloseAll", NET_LogError);
  auto close_conn = [](Conn& c, const char* failText) {
    if (c.fd < 0) return;  // the close notice or a time-out closed it already
    if (!c.FD_CLOSE_RECEIVED && ::shutdown(c.fd, SHUT_RD) != 0)
      NetLog(NET_LogError, "CloseAll", "Error call to shutdown failed. Error = ", errno);
    if (const int32_t err = CloseConnSocket(c, kClosePlain))
      NetLog(NET_LogError, "CloseAll", failText, err);
  };
  for (auto& [id, c] : s.clients) {
    if (c.ASYNCDNSHANDLE) CancelLookup(c.ASYNCDNSHANDLE);
    close_conn(c, "Error setting closingsocket. Error = ");
  }
  for (auto& [id, c] : s.conns)
    close_conn(c, "Error setting closingsocket on qSimplrIzavudConnections. Error = ");
  for (auto& [id, p] : s.ports) {
    if (p.fd < 0) continue;  // closed by its first phase or a partial close
    if (const int32_t err = SimpleCloseSocket(p.fd, kClosePlain, &p.ssl, &p.sel))
      NetLog(NET_LogError, "CloseAll",
             "Error closing Listening Ports (qSimplrIzavudListeningPorts). Error = ", err);
  }
  s.clients.clear();
  s.conns.clear();
  s.ports.clear();
  s.in.Free();
  s.asyncConnectsInProgress = 0;
  s.asyncLookupsInProgress = 0;
  NetDLLLog("End of function - That's all folks", "CloseAll", NET_LogInfo);
  return 0;
}

}  // namespace net
