// The Windows Sockets error texts: "(symbol) meaning. explanation".
#include <cstdint>
#include <string>

#include "net/errors.h"

namespace net {

std::string WsaText(int32_t n) {
  switch (n) {
    case 6:
      return "(WSA_INVALID_HANDLE) Specified event object handle is invalid. An application "
             "attempts to use an event object, but the specified handle is not valid.";
    case 8:
      return "(WSA_NOT_ENOUGH_MEMORY) Insufficient memory available. An application used a "
             "function that directly maps to a system function, and that function reports a lack "
             "of required memory resources.";
    case 995:
      return "(WSA_OPERATION_ABORTED) Overlapped operation aborted. An overlapped operation was "
             "canceled due to the closure of the socket.";
    case 996:
      return "(WSA_IO_INCOMPLETE) Overlapped I/O event object not in signaled state. The "
             "application has tried to determine the status of an overlapped operation which is "
             "not yet completed.";
    case 997:
      return "(WSA_IO_PENDING) Overlapped operations will complete later. The application has "
             "initiated an overlapped operation that cannot be completed immediately.";
    case 10004:
      return "(WSAEINTR) Interrupted function call. A blocking operation was interrupted by a call "
             "that cancelled it.";
    case 10009:
      return "WSAEBADF (BadF)";
    case 10013:
      return "(WSAEACCES) Permission denied. An attempt was made to access a socket in a way "
             "forbidden by its access permissions, for example a broadcast without permission or a "
             "port below 1024 without the right to bind it.";
    case 10014:
      return "(WSAEFAULT) Bad address. The system detected an invalid pointer address in "
             "attempting to use a pointer argument of a call.";
    case 10022:
      return "(WSAEINVAL) Invalid argument. Some invalid argument was supplied, for example "
             "listening on a socket that is not bound, or an invalid level for a socket option.";
    case 10024:
      return "(WSAEMFILE) Too many open files. Too many open sockets. Each implementation may have "
             "a maximum number of socket handles available, globally, per process or per thread.";
    case 10035:
      return "(WSAEWOULDBLOCK) Resource temporarily unavailable. This error is returned from "
             "operations on nonblocking sockets that cannot be completed immediately. It is a "
             "nonfatal error, and the operation should be retried later.";
    case 10036:
      return "(WSAEINPROGRESS) Operation now in progress. A blocking operation is currently "
             "executing.";
    case 10037:
      return "(WSAEALREADY) Operation already in progress. An operation was attempted on a "
             "nonblocking socket with an operation already in progress.";
    case 10038:
      return "(WSAENOTSOCK) Socket operation on nonsocket. An operation was attempted on something "
             "that is not a socket, or the socket handle was not valid.";
    case 10039:
      return "(WSAEDESTADDRREQ) Destination address required. A required address was omitted from "
             "an operation on a socket.";
    case 10040:
      return "(WSAEMSGSIZE) Message too long. A message sent on a datagram socket was larger than "
             "the internal message buffer or some other network limit, or the buffer used to "
             "receive a datagram was smaller than the datagram itself.";
    case 10041:
      return "(WSAEPROTOTYPE) Protocol wrong type for socket. A protocol was specified in the "
             "socket call that does not support the semantics of the socket type requested.";
    case 10042:
      return "(WSAENOPROTOOPT) Bad protocol option. An unknown, invalid or unsupported option or "
             "level was specified in a getsockopt or setsockopt call.";
    case 10043:
      return "(WSAEPROTONOSUPPORT) Protocol not supported. The requested protocol has not been "
             "configured into the system, or no implementation for it exists.";
    case 10044:
      return "(WSAESOCKTNOSUPPORT) Socket type not supported. The support for the specified socket "
             "type does not exist in this address family.";
    case 10045:
      return "(WSAEOPNOTSUPP) Operation not supported. The attempted operation is not supported "
             "for the type of object referenced.";
    case 10046:
      return "(WSAEPFNOSUPPORT) Protocol family not supported. The protocol family has not been "
             "configured into the system or no implementation for it exists.";
    case 10047:
      return "(WSAEAFNOSUPPORT) Address family not supported by protocol family. An address "
             "incompatible with the requested protocol was used.";
    case 10048:
      return "(WSAEADDRINUSE) Address already in use. Typically, only one usage of each socket "
             "address (protocol, IP address and port) is permitted.";
    case 10049:
      return "(WSAEADDRNOTAVAIL) The specified address is not available from the local computer.";
    case 10050:
      return "(WSAENETDOWN) Network is down. A socket operation encountered a dead network.";
    case 10051:
      return "(WSAENETUNREACH) Network is unreachable. A socket operation was attempted to an "
             "unreachable network.";
    case 10052:
      return "(WSAENETRESET) Network dropped connection on reset. The connection has been broken "
             "due to keep-alive activity detecting a failure while the operation was in progress.";
    case 10053:
      return "(WSAECONNABORTED) Software caused connection abort. An established connection was "
             "aborted by the software in your host computer, possibly due to a data transmission "
             "time-out or protocol error.";
    case 10054:
      return "(WSAECONNRESET) Connection reset by peer. An existing connection was forcibly closed "
             "by the remote host.";
    case 10055:
      return "(WSAENOBUFS) No buffer space available. An operation on a socket could not be "
             "performed because the system lacked sufficient buffer space or because a queue was "
             "full.";
    case 10056:
      return "(WSAEISCONN) Socket is already connected. A connect request was made on an "
             "already-connected socket.";
    case 10057:
      return "(WSAENOTCONN) Socket is not connected. A request to send or receive data was "
             "disallowed because the socket is not connected.";
    case 10058:
      return "(WSAESHUTDOWN) Cannot send after socket shutdown. A request to send or receive data "
             "was disallowed because the socket had already been shut down in that direction.";
    case 10059:
      return "(WSAETOOMANYREFS) WSAETOOMANYREFS (too many refs)";
    case 10060:
      return "(WSAETIMEDOUT) Connection timed out. A connection attempt failed because the "
             "connected party did not properly respond after a period of time, or the established "
             "connection failed because the connected host has failed to respond.";
    case 10061:
      return "(WSAECONNREFUSED) Connection refused. No connection could be made because the target "
             "machine actively refused it.";
    case 10062:
      return "WSAELOOP (loop)";
    case 10063:
      return "WSAENAMETOOLONG (name too long)";
    case 10064:
      return "(WSAEHOSTDOWN) Host is down. A socket operation failed because the destination host "
             "is down.";
    case 10065:
      return "(WSAEHOSTUNREACH) No route to host. A socket operation was attempted to an "
             "unreachable host.";
    case 10066:
      return "WSAENOTEMPTY (not empty)";
    case 10067:
      return "(WSAEPROCLIM) Too many processes. The Windows Sockets implementation has a limit on "
             "the number of applications that can use it simultaneously.";
    case 10068:
      return "(WSAEUSERS) WSAEUSERS (users)";
    case 10069:
      return "WSAEDQUOT (DQuot)";
    case 10070:
      return "(WSAESTALE) WSAESTALE (stale)";
    case 10071:
      return "WSAEREMOTE (remote)";
    case 10091:
      return "(WSASYSNOTREADY) Network subsystem is unavailable. The underlying system used to "
             "provide network services is currently unavailable.";
    case 10092:
      return "(WSAVERNOTSUPPORTED) Winsock.dll version out of range. The current Windows Sockets "
             "implementation does not support the version requested by the application.";
    case 10093:
      return "(WSANOTINITIALISED) Successful WSAStartup not yet performed. Either the application "
             "has not called WSAStartup or WSAStartup failed.";
    case 10101:
      return "(WSAEDISCON) Graceful shutdown in progress. The remote party has initiated a "
             "graceful shutdown sequence.";
    case 10104:
      return "(WSAEINVALIDPROCTABLE) Procedure call table is invalid. The service provider "
             "procedure call table is invalid.";
    case 10105:
      return "(WSAEINVALIDPROVIDER) Service provider is invalid. The requested service provider is "
             "invalid.";
    case 10106:
      return "(WSAEPROVIDERFAILEDINIT) Service provider failed to initialize. The requested "
             "service provider could not be loaded or initialized.";
    case 10107:
      return "(WSASYSCALLFAILURE) System call failure. A system call that should never fail has "
             "failed.";
    case 10109:
      return "(WSATYPE_NOT_FOUND) Class type not found. The specified class was not found.";
    case 11001:
      return "(WSAHOST_NOT_FOUND) Host not found. No such host is known. The name is not an "
             "official host name or alias, or it cannot be found in the databases being queried.";
    case 11002:
      return "(WSATRY_AGAIN) Nonauthoritative host not found. This is usually a temporary error "
             "during host name resolution and means that the local server did not receive a "
             "response from an authoritative server.";
    case 11003:
      return "(WSANO_RECOVERY) This is a nonrecoverable error. This indicates that some sort of "
             "nonrecoverable error occurred during a database lookup.";
    case 11004:
      return "(WSANO_DATA) Valid name, no data record of requested type. The requested name is "
             "valid and was found in the database, but it does not have the correct associated "
             "data being resolved for.";
    default:
      return std::string();
  }
}

}  // namespace net
