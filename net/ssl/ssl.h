// The SSL layer: TLS over the layer's sockets with OpenSSL 3, loaded when a connection first
// asks for it. Without the library the program runs as before and only connections that ask
// for SSL fail (-73, remembered).
//
// Every handshake, read and write is one non-blocking step, run by the socket's notices under
// the process lock: a step that must wait arms the notice it waits for, and a handshake that
// does not end by its deadline fails. TLS 1.2 is the lowest version whatever the method number
// asks (SSLv2, SSLv3 and TLS 1.0 are broken); without a CA file of its own a client trusts the
// system's store.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "net/state.h"
#include "net/types.h"

namespace net {

// How long a handshake may take when its open gives no stop time (ms).
constexpr int64_t kSslHandshakeMs = 30000;
// OpenSSL's reason for a failed certificate verification.
constexpr int32_t kSslReasonVerifyFailed = 134;

// 0 when the library is loaded; -73 when it cannot be, at once on every later call.
int32_t RunTimeLoadProcedures_SSL();
// Frees the calling thread's OpenSSL state (its error queue) now, before the thread ends: a
// thread that outlives the process's exit handlers would otherwise leave it behind.
void SslThreadEnd();
// Tests: the library files the next load opens, forgetting the result of an earlier load. No
// SSL object may be alive.
void SslLibrariesForTest(std::string ssl, std::string crypto);

// Builds a client connection's context and SSL object (0 or -61, -65..-68).
int32_t SSL_Our_ClientOpen(ClientSocket& c);
// Binds the connection's SSL object to its socket and runs the first handshake step; the end
// of the handshake posts the open result (ClientHandshakeEnded).
int32_t SSL_Our_ClientSwitchToSSL(ClientSocket& c);
// Builds a listening port's context (0 or -61, -65..-68).
int32_t SSL_Our_ServerListen(ListeningPort& p);
// Makes an accepted connection's SSL object on its port's context; the handshake runs on the
// connection's notices (-64 when the port has no context, -61 when the object cannot be made).
int32_t SSL_Our_ServerSwitchToSSL(ServerConnection& c, const ListeningPort& p);
// Frees a socket's SSL object and context; `graceful` first sends the close notice.
void SSL_Our_Close(SslSettings& s, bool graceful);

// The socket's reads and writes go through SSL (its object is bound to the descriptor).
bool SslBound(const Conn& c);
// Bound, with the handshake not finished.
bool SslHandshaking(const Conn& c);
// One handshake step and, when it ends, its outcome.
void SslHandshakeStep(Conn& c, SockKind kind);
// Ends a running handshake as failed (the peer closed, the deadline passed).
void SslHandshakeFailed(Conn& c, SockKind kind, int32_t wsaError);
// One read: the byte count, 0 at the end of the data, -1 with errno EAGAIN (nothing now) or
// another errno (failed; the connection's lastSslError is set).
ssize_t SslRead(Conn& c, SockKind kind, char* buf, size_t n);
// One write: the byte count, or -1 with `err` WSAEWOULDBLOCK (wait for the notice the
// connection armed) or -74.
ssize_t SslWrite(Conn& c, SockKind kind, const char* buf, size_t n, int32_t& err);
// The text of a failed SSL call; sets `sslError` (10035 for a step that must wait, else
// OpenSSL's reason of the first error queued). Empties OpenSSL's error queue.
std::string SSL_Our_GetErrorString(void* ssl, int ret, int32_t& sslError);
// Ends handshakes past their deadline (timer work).
void Timer_CheckSslHandshakes();

// The peer's certificate into the remote-certificate fields of `cert`; -61 when the connection
// has none.
int32_t SslPeerCertificate(const Conn& c, Net_SimpleSSLCertificateGroupType& cert);
// Whether the peer's certificate names `host` (subjectAltName, wildcards, the common name as
// OpenSSL checks them; an address is checked as an address): 1 yes, 0 no, -1 no certificate,
// -2 the handshake has not finished.
int SslPeerNamesHost(const Conn& c, std::string_view host);

}  // namespace net
