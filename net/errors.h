// Error numbers of the networking library and their texts.
//
// Every failure is a number: 0, a negative library number (the table below), or a Windows
// Sockets number (10035, 10054, 10061, ...). Linux errors are mapped onto the Windows Sockets
// numbers in one place (WsaFromErrno), because texts, logs and comparisons use those.
#pragma once

#include <cstdint>
#include <string>

namespace net {

// Library error numbers used by the code (each has a text, see InterpretErrorText).
enum : int32_t {
  NETERR_InvalidStructureSize = -4,
  NETERR_LoaderClosed = -5,
  NETERR_CallBackTimeout = -6,
  NETERR_OutOfTopic = -8,
  NETERR_NotAllSent = -10,
  NETERR_NoRequest = -13,
  NETERR_AddressNotFound = -20,
  NETERR_WinSockVersion = -21,
  NETERR_BadParameters = -22,
  NETERR_SocketDead = -24,
  NETERR_TooManySockets = -29,
  NETERR_QueueAccess = -30,
  NETERR_CouldNotLoad = -31,
  NETERR_NoMemory = -32,
  NETERR_HostNotSpecified = -33,
  NETERR_ConnectionGone = -34,
  NETERR_NotOpen = -36,
  NETERR_CouldNotOpen = -39,  // a synchronous open failed
  NETERR_CouldNotSend = -40,
  NETERR_InvalidStringSize = -42,
  NETERR_NoPhoneBookEntry = -43,
  NETERR_DUNNotRegistered = -44,  // the dial-up object is not registered with the layer
  NETERR_DUNBusy = -45,           // it still holds another dial
  NETERR_DUNNotLoaded = -46,      // no dial-up networking on this machine
  NETERR_WindowClosed = -48,
  NETERR_NoThread = -49,
  NETERR_RunTimeLoad = -50,
  NETERR_CorruptPacket = -51,
  NETERR_OpenFailed = -53,  // a failed or timed-out open
  NETERR_PingFailed = -54,
  NETERR_AlreadyOpen = -55,
  NETERR_NotActive = -56,
  NETERR_IdleClosed = -57,  // closed after its idle time (or a session's deadline)
  NETERR_InitNotCalled = -60,
  NETERR_SSLGeneral = -61,
  NETERR_SSLClientConnect = -62,
  NETERR_SSLServerAccept = -64,
  NETERR_SSLCertificate = -65,
  NETERR_SSLPrivateKey = -66,
  NETERR_SSLKeyMismatch = -67,
  NETERR_SSLCAFile = -68,
  NETERR_SSLVerify = -69,
  NETERR_SSLCommonName = -71,
  NETERR_SSLLoad = -73,
  NETERR_SSLWrite = -74,
  NETERR_SSLRead = -75,
  NETERR_VersionMismatch = -90,
  NETERR_WinSock = -91,
  NETERR_SSL = -92,
};

// Windows Sockets numbers that logic compares against.
enum : int32_t {
  WSABASEERR = 10000,  // the first of them; they end at kWsaLast
  WSAEBADF = 10009,
  WSAEACCES = 10013,
  WSAEINVAL = 10022,
  WSAEMFILE = 10024,
  WSAEWOULDBLOCK = 10035,
  WSAEINPROGRESS = 10036,
  WSAENOTSOCK = 10038,
  WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049,
  WSAENETUNREACH = 10051,
  WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054,
  WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061,
  WSAEHOSTUNREACH = 10065,
  WSAHOST_NOT_FOUND = 11001,
  WSATRY_AGAIN = 11002,
  WSANO_RECOVERY = 11003,
  WSANO_DATA = 11004,
  kWsaLast = 11999,
};

// The Windows Sockets number of a Linux errno value; a value with no counterpart gives 10107
// (WSASYSCALLFAILURE).
int32_t WsaFromErrno(int e);
// The system's own words for a Windows Sockets number, as Linux says them ("address already in
// use", "connection refused"); "" for a number no Linux error maps to.
std::string LinuxWords(int32_t wsa);
// Whether an error number means the server could not be reached at all (not a socket, network
// or host unreachable, aborted, reset, timed out, refused, host not found, no data).
bool NetCouldNotConnect(int32_t n);
// The Windows Sockets number of a getaddrinfo result (EAI_*); `sys_errno` serves EAI_SYSTEM.
int32_t WsaFromGai(int rc, int sys_errno = 0);

// The text of any number, at most 255 characters. A Windows Sockets number gives
// "(WSAE...) meaning. explanation"; an unknown number (0 included) gives
// "General Winsock Error (unknown by NetErrorStr) [n]". Traces "Error (n) = text" at error
// level while a trace is on.
std::string NetErrorStr(int32_t n);

// The object-level text of `error` (what InterpretError returns): the library table, with
// -91/-92 naming `winsock`/`ssl`; other numbers give NetErrorStr's text followed by
// " [listed by NetErrorStr]", at most 512 characters.
std::string InterpretErrorText(int32_t error, int32_t winsock, int32_t ssl);

// The Windows Sockets text alone, without the trace; empty when the number is not one.
std::string WsaText(int32_t n);

}  // namespace net
