#include "net/errors.h"

#include <netdb.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "net/trace.h"

namespace net {
namespace {

// The object-level texts of the library numbers 0 and -1 ... -92.
const char* LibraryText(int32_t n) {
  switch (n) {
    case 0:
      return "General Object level error";
    case -1:
      return "Unknown Error (was previously Wirelace DLL not actively initiated)";
    case -2:
      return "Wirelace DLL already active. Certain options can't be set once the DLL is loaded.";
    case -3:
      return "Too many Wirelace NetAuto Instances on one machine";
    case -4:
      return "Invalid structure size";
    case -5:
      return "Main start sequence faile";
    case -6:
      return "CallBack window timeout";
    case -7:
      return "Accepted data too short";
    case -8:
      return "Data is out of topic";
    case -9:
      return "Unknown packet type received";
    case -10:
      return "Not all data sent";
    case -11:
      return "Not all data received";
    case -12:
      return "You are trying to send data to someone who is not in the receivers (servers) list.";
    case -13:
      return "No request";
    case -14:
      return "Request not found";
    case -15:
      return "No servers";
    case -16:
      return "Server not found";
    case -17:
      return "Service not supported";
    case -18:
      return "Bad response address";
    case -19:
      return "New thread failed";
    case -20:
      return "Address not found";
    case -21:
      return "Incorrect WinSock DLL version";
    case -22:
      return "Bad parameters passed to function";
    case -23:
      return "Too many listening sockets. The maximum has been reached";
    case -24:
      return "Socket dead. Could not find socket in listening queue";
    case -25:
      return "An incompatible packet version was received";
    case -26:
      return "This machine has no IP address";
    case -27:
      return "The service is marked as inactive, because a previous error occurred";
    case -28:
      return "The simple connection was not closed properly";
    case -29:
      return "Too many sending sockets. The maximum has been reached";
    case -30:
      return "An error occurred while trying to access a memory queue (read or write error). The "
             "queue could be full or there is not enough memory";
    case -31:
      return "An error occurred while trying to load the Wirelace DLL. The DLL could not be "
             "loaded.";
    case -32:
      return "Unable to allocate the requested memory";
    case -33:
      return "Host or Socket not specified. Please set the <object>.packet.ToIp and "
             "<object>.packet.OnSocket before sending data.";
    case -34:
      return "Could not find connected client in Simple Connect Client or Server";
    case -35:
      return "An error occurred while trying to access a file";
    case -36:
      return "The connection is not open";
    case -37:
      return "The Wirelace object requires more properties to contain valid values";
    case -38:
      return "This functionality is no longer supported";
    case -39:
      return "Could not open a connection to the specified host machine";
    case -40:
      return "Could not send NetSimple Data";
    case -41:
      return "a General FTP error occurred";
    case -42:
      return "Invalid String Size";
    case -43:
      return "No Phone Book Entry. You need a Phone Book Entry before you can dial.";
    case -44:
      return "The Ras Object is not in the DLL queue.";
    case -45:
      return "The Ras Object is busy opening another RAS connection.";
    case -46:
      return "Could Not Load the Dial-Up Networking Windows Procedures. DUN will be disabled.";
    case -47:
      return "Could not load the WinSock DLL. Wirelace needs this to be able to work.";
    case -48:
      return "Call Back Window Already Closed";
    case -49:
      return "Could not create new thread to start Wirelace DLL Callback Window";
    case -50:
      return "Could not load some run-time procedures";
    case -51:
      return "Received a corrupt packet";
    case -52:
      return "No Posting allowing";
    case -53:
      return "Open Timeout or Failure error";
    case -54:
      return "Ping unsuccessful";
    case -55:
      return "Connection already open";
    case -56:
      return "Wirelace DLL not actively initiated";
    case -57:
      return "Connection was closed because it was idle (inactive)";
    case -58:
      return "Already busy with a command";
    case -59:
      return "No Data was received";
    case -60:
      return "Object's Init method not called before the Object was used";
    case -61:
      return "SSL General Failure";
    case -62:
      return "SSL Client failed to Connect";
    case -63:
      return "SSL Server failed to Listen";
    case -64:
      return "SSL Server failed to Accept New Connection";
    case -65:
      return "SSL Failed to Load Certificate";
    case -66:
      return "SSL Failed to Load Private Key";
    case -67:
      return "SSL Local Certificate or Private Key are Invalid";
    case -68:
      return "SSL Failed to Load CA Root File";
    case -69:
      return "The SSL Remote Certificate Failed Verification";
    case -70:
      return "The SSL Remote Certificate Had Invalid Dates";
    case -71:
      return "The SSL Remote Certificate Common Name did not match the Server Name";
    case -72:
      return "SSL Incorrect SSL DLL Version";
    case -73:
      return "SSL Could Not Load SSL DLLs";
    case -74:
      return "SSL Write Failed";
    case -75:
      return "SSL Read Failed";
    case -90:
      return "Wirelace Object and DLL versions do not match";
    default:
      return nullptr;
  }
}

// The rows in which NetErrorStr says it differently from the object-level table.
const char* NetErrorStrOwnText(int32_t n) {
  switch (n) {
    case 0:
      return nullptr;  // no library text: falls to the default
    case -3:
      return "Too many Wirelace NetAuto instances on one machine";
    case -33:
      return "Host or Socket not specified. Please set the <object>.packet.ToIp and "
             "<object>.packet.OnSocket before NetSimple sending data.";
    case -41:
      return "A General FTP error occurred";
    case -43:
      return "No Dial-Up Networking Entry. You need a Dial-Up Entry before you can dial.";
    case -44:
      return "The DUN (Dial-Up) Object is not in the DLL queue.";
    case -45:
      return "The DUN (Dial-Up) Object is busy opening another RAS connection.";
    case -52:
      return "No Posting Allowed";
    case -55:
      return "Connection Already Open";
    case -91:
      return "Wirelace WinSock Error (unknown WinSock error number)";
    case -92:
      return "Wirelace SSL Error (unknown SSL error number)";
    default:
      return LibraryText(n);
  }
}

std::string Cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

}  // namespace

std::string NetErrorStr(int32_t n) {
  if (n <= 0) {
    if (const char* t = NetErrorStrOwnText(n)) return t;
  }
  std::string text = WsaText(n);
  if (text.empty()) text = Cat("General Winsock Error (unknown by NetErrorStr) [", n, "]");
  text = Cut(std::move(text), 255);
  NetLog(NET_LogError, "NetErrorStr", "Error (", n, ") = ", text);
  return text;
}

std::string InterpretErrorText(int32_t error, int32_t winsock, int32_t ssl) {
  if (error == -91) return Cat("Wirelace WinSock Error (", winsock, ")");
  if (error == -92) return Cat("Wirelace SSL Error (", ssl, ")");
  if (const char* t = LibraryText(error)) return t;
  return Cut(NetErrorStr(error) + " [listed by NetErrorStr]", 512);
}

std::string LinuxWords(int32_t wsa) {
  if (wsa < 10000 || wsa == 10107) return {};  // 10107: every errno without a counterpart
  // Where several errors share a number, the one a socket call gives.
  static constexpr int kFirst[] = {EACCES, ECONNRESET, EMFILE, ENOTSOCK};
  for (int i = -int(std::size(kFirst)); i < 134; ++i) {
    const int e = i < 0 ? kFirst[i + int(std::size(kFirst))] : i;
    if (e == 0 || WsaFromErrno(e) != wsa) continue;
    const char* d = ::strerrordesc_np(e);
    if (!d || !*d) return {};
    std::string words(d);
    // "Address already in use" -> "address already in use": it follows other words.
    if (words.size() > 1 && std::isupper(static_cast<unsigned char>(words[0])) &&
        !std::isupper(static_cast<unsigned char>(words[1])))
      words[0] = char(std::tolower(static_cast<unsigned char>(words[0])));
    return words;
  }
  return {};
}

int32_t WsaFromErrno(int e) {
  switch (e) {
    case 0:
      return 0;
    case EINTR:
      return 10004;
    case EBADF:
      return 10038;  // a closed descriptor is "not a socket" to the layer
    case EACCES:
    case EPERM:
      return 10013;
    case EFAULT:
      return 10014;
    case EINVAL:
      return 10022;
    case EMFILE:
    case ENFILE:
      return 10024;
    case EAGAIN:
      return 10035;
    case EINPROGRESS:
      return 10036;
    case EALREADY:
      return 10037;
    case ENOTSOCK:
      return 10038;
    case EDESTADDRREQ:
      return 10039;
    case EMSGSIZE:
      return 10040;
    case EPROTOTYPE:
      return 10041;
    case ENOPROTOOPT:
      return 10042;
    case EPROTONOSUPPORT:
      return 10043;
    case ESOCKTNOSUPPORT:
      return 10044;
    case EOPNOTSUPP:
      return 10045;
    case EPFNOSUPPORT:
      return 10046;
    case EAFNOSUPPORT:
      return 10047;
    case EADDRINUSE:
      return 10048;
    case EADDRNOTAVAIL:
      return 10049;
    case ENETDOWN:
      return 10050;
    case ENETUNREACH:
      return WSAENETUNREACH;
    case ENETRESET:
      return 10052;
    case ECONNABORTED:
      return 10053;
    case ECONNRESET:
    case EPIPE:
      return 10054;
    case ENOBUFS:
      return 10055;
    case EISCONN:
      return 10056;
    case ENOTCONN:
      return 10057;
    case ESHUTDOWN:
      return 10058;
    case ETOOMANYREFS:
      return 10059;
    case ETIMEDOUT:
      return 10060;
    case ECONNREFUSED:
      return 10061;
    case ELOOP:
      return 10062;
    case ENAMETOOLONG:
      return 10063;
    case EHOSTDOWN:
      return 10064;
    case EHOSTUNREACH:
      return WSAEHOSTUNREACH;
    case ENOTEMPTY:
      return 10066;
    case EUSERS:
      return 10068;
    case EDQUOT:
      return 10069;
    case ESTALE:
      return 10070;
    case EREMOTE:
      return 10071;
    case ENOMEM:
      return 8;  // WSA_NOT_ENOUGH_MEMORY
    default:
      return 10107;
  }
}

int32_t WsaFromGai(int rc, int sys_errno) {
  switch (rc) {
    case 0:
      return 0;
    case EAI_NONAME:
      return WSAHOST_NOT_FOUND;
    case EAI_AGAIN:
      return WSATRY_AGAIN;
    case EAI_FAIL:
      return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA:
      return WSANO_DATA;
#endif
    case EAI_ADDRFAMILY:
      return WSANO_DATA;
    case EAI_MEMORY:
      return 8;
    case EAI_SYSTEM:
      return WsaFromErrno(sys_errno);
    default:
      return WSANO_RECOVERY;
  }
}

bool NetCouldNotConnect(int32_t n) {
  switch (n) {
    case WSAENOTSOCK:
    case WSAENETUNREACH:
    case WSAECONNABORTED:
    case WSAECONNRESET:
    case WSAETIMEDOUT:
    case WSAECONNREFUSED:
    case WSAEHOSTUNREACH:
    case WSAHOST_NOT_FOUND:
    case WSANO_DATA:
      return true;
    default:
      return false;
  }
}

}  // namespace net
