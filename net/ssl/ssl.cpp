#include "net/ssl/ssl.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <mutex>

#include "net/errors.h"
#include "net/handlers.h"
#include "net/reactor.h"
#include "net/text.h"
#include "net/trace.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "rt/dll.h"
#include "rt/mutex.h"
#include "rt/system_procs.h"

namespace net {
namespace {

// The procedures the layer calls, each from the library that exports it (rt/system_procs.h lists
// them). The program is not linked with OpenSSL: its headers give the types, the addresses come
// from the loaded files.
struct Procs {
#define MS_SSL_FIELD(lib, name) decltype(&::name) name = nullptr;
  MS_SSL_PROCS(MS_SSL_FIELD)
#undef MS_SSL_FIELD
};

Procs F;
rt::Mutex g_loadMutex{rt::LockRank::kLeaf, "the TLS library's loading"};
int32_t g_loaded = 1;  // 1 not tried, 0 loaded, -73 not loadable
std::string g_sslFile = "libssl.so.3", g_cryptoFile = "libcrypto.so.3";

int64_t Now() {
  return rt::GetClock().MonoMs();
}

SSL* Obj(const SslSettings& s) {
  return static_cast<SSL*>(s.SSL_LPSSL);
}
SSL_CTX* Ctx(const SslSettings& s) {
  return static_cast<SSL_CTX*>(s.SSL_LPSSL_CTX);
}

const char* Fn(SockKind kind) {
  return kind == SockKind::Client ? "SSL_Our_Client" : "SSL_Our_Server";
}

int32_t Load() {
  const char* fn = "RunTimeLoadProcedures_SSL";
  rt::ProcSlot slot;
  std::string error, missing;
  bool libraryMissing = false;
  // A library that cannot be opened is not asked for again for each of its procedures.
#define MS_SSL_LOAD(lib, name)                                                       \
  slot.store(0);                                                                     \
  if (libraryMissing) {                                                              \
  } else if (rt::LoadProc(lib == 0 ? g_sslFile : g_cryptoFile, #name, slot, nullptr, \
                          rt::LibrarySearch::System, &error) == 0) {                 \
    F.name = rt::ProcAs<decltype(&::name)>(slot);                                    \
  } else {                                                                           \
    missing += missing.empty() ? #name : ", " #name;                                 \
    libraryMissing = libraryMissing || error.find(#name) == std::string::npos;       \
  }
  constexpr int ssl = 0, crypto = 1;
  (void)ssl;
  (void)crypto;
  MS_SSL_PROCS(MS_SSL_LOAD)
#undef MS_SSL_LOAD
  if (!missing.empty()) {
    F = Procs{};
    if (libraryMissing)
      NetLog(NET_LogError, fn,
             "Warning. Could not load libssl32.dll and libeay32.dll (SSL functions). API Error = ",
             error);
    else
      NetLog(NET_LogError, fn, "Warning. Some SSL functions are missing: ", missing);
    return NETERR_SSLLoad;
  }
  if (F.OpenSSL_version_num() < 0x30000000UL)
    NetLog(NET_LogError, fn,
           "Warning. You are using an old version of the SSL libraries. Please either use the "
           "latest SSL libraries that are shipped with Wirelace.");
  if (F.OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS,
                         nullptr) != 1) {
    F = Procs{};
    NetLog(NET_LogError, fn, "SSL. Error SSL_Our_Init failed.");
    return NETERR_SSLLoad;
  }
  NetLog(NET_LogInfo, fn, "SSL Version = ", F.OpenSSL_version(OPENSSL_VERSION));
  return 0;
}

// A certificate, key or CA file name as the object gives it: "\" separates folders.
std::string FileName(const std::string& name) {
  std::string f = name;
  for (char& ch : f)
    if (ch == '\\') ch = '/';
  return f;
}

bool FileExists(const std::string& f) {
  struct stat st {};
  return !f.empty() && ::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The CA root file every object starts with: when it does not exist, the system's store is
// trusted instead of refusing every server.
bool IsDefaultCaFile(const std::string& f) {
  return f == "./CARoot.pem" || f == "CARoot.pem";
}

// Every error OpenSSL queued, traced; the reason of the first (the cause) is returned, and its
// whole code in `code` when asked.
int32_t DrainErrors(const char* fn, unsigned long* code = nullptr) {
  unsigned long first = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned long e = F.ERR_get_error();
    if (e == 0) break;
    char text[256];
    F.ERR_error_string_n(e, text, sizeof text);
    NetLog(NET_LogError, fn, "SSL. Error = ", text);
    if (first == 0) first = e;
  }
  F.ERR_clear_error();
  if (code) *code = first;
  return int32_t(ERR_GET_REASON(first));
}

// The context of a client or a listening port, with its files and verification.
int32_t MakeContext(SslSettings& s, bool server) {
  const char* fn = server ? "SSL_Our_ServerListen" : "SSL_Our_ClientOpen";
  switch (s.SSL_METHOD) {
    case NET_SSLv23:
      NetLog(
          NET_LogInfo, fn,
          server ? "Using SSLv23 (SSLv2, SSLv3, TLSv1)" : "Using SSLv23 (SSLv2, SSLv3 or TLSv1)");
      break;
    case NET_TLSv1:
      NetLog(NET_LogInfo, fn, "Using TLSv1");
      break;
    default:
      NetLog(NET_LogError, fn, s.SSL_METHOD == NET_SSLv2 ? "Using SSLv2" : "Using SSLv3",
             ". Error. This method is broken and is not supported: use SSLv23 or TLSv1.");
      return NETERR_SSLGeneral;
  }
  F.ERR_clear_error();
  SSL_CTX* ctx = F.SSL_CTX_new(server ? F.TLS_server_method() : F.TLS_client_method());
  if (!ctx) {
    DrainErrors(fn);
    NetLog(NET_LogError, fn, "SSL. Error SSL_CTX_new failed.");
    return NETERR_SSLGeneral;
  }
  s.SSL_LPSSL_CTX = ctx;
  F.SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, TLS1_2_VERSION, nullptr);
  // Writes may go in parts from a queued packet; renegotiation (which would make a write
  // wait for a read) is refused; a peer that ends without the close notice ends the data.
  F.SSL_CTX_ctrl(ctx, SSL_CTRL_MODE,
                 SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);
  F.SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  const std::string cert = FileName(s.SSL_CERTIFICATEFILE);
  const std::string key = FileName(s.SSL_PRIVATEKEYFILE);
  int32_t err = 0;
  if (!cert.empty() || server) {
    if (F.SSL_CTX_use_certificate_chain_file(ctx, cert.c_str()) != 1) {
      DrainErrors(fn);
      NetLog(NET_LogError, fn,
             "SSL Error. Could not load Certificate File. rl_SSL_CTX_use_certificate_file [", cert,
             "] returns ", 0);
      err = NETERR_SSLCertificate;
    } else if (F.SSL_CTX_use_PrivateKey_file(ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      unsigned long code = 0;
      DrainErrors(fn, &code);
      // OpenSSL 3 compares the key with the certificate as it loads it.
      if (ERR_GET_LIB(code) == ERR_LIB_X509 && ERR_GET_REASON(code) == X509_R_KEY_VALUES_MISMATCH) {
        NetLog(NET_LogError, fn,
               "SSL Error. Local Certificate or Private Key are Invalid. "
               "rl_SSL_CTX_check_private_key returns ",
               0);
        err = NETERR_SSLKeyMismatch;
      } else {
        NetLog(NET_LogError, fn,
               "SSL Error. Could not load Private Key. rl_SSL_CTX_use_PrivateKey_file [", key,
               "] returns ", 0);
        err = NETERR_SSLPrivateKey;
      }
    } else if (F.SSL_CTX_check_private_key(ctx) != 1) {
      DrainErrors(fn);
      NetLog(NET_LogError, fn,
             "SSL Error. Local Certificate or Private Key are Invalid. "
             "rl_SSL_CTX_check_private_key returns ",
             0);
      err = NETERR_SSLKeyMismatch;
    }
  }
  if (!err && !s.SSL_DONTVERIFYREMOTECERTIFICATEWITHCAFILE) {
    const std::string ca = FileName(s.SSL_CAFILE);
    const bool fallback = (ca.empty() || IsDefaultCaFile(ca)) && !FileExists(ca);
    if (fallback && server) {
      // A listening port asks for its clients' certificates only against a CA file it has.
      F.SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    } else {
      const int loaded = fallback ? F.SSL_CTX_set_default_verify_paths(ctx)
                                  : F.SSL_CTX_load_verify_locations(ctx, ca.c_str(), nullptr);
      if (loaded != 1) {
        DrainErrors(fn);
        NetLog(NET_LogError, fn,
               "SSL Error. Could not load local CA Root Certificate(s). "
               "rl_SSL_CTX_load_verify_locations [",
               fallback ? "(system store)" : ca, "] returns ", loaded);
        err = NETERR_SSLCAFile;
      } else {
        if (fallback) NetLog(NET_LogInfo, fn, "No CA Root file [", ca, "]: using the system's");
        F.SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        F.SSL_CTX_set_verify_depth(ctx, 9);
      }
    }
  } else if (!err) {
    F.SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
  }
  if (err) {
    F.SSL_CTX_free(ctx);
    s.SSL_LPSSL_CTX = nullptr;
  }
  return err;
}

SSL* NewObject(SslSettings& s, SSL_CTX* ctx, const char* fn) {
  F.ERR_clear_error();
  SSL* ssl = F.SSL_new(ctx);
  if (!ssl) {
    DrainErrors(fn);
    NetLog(NET_LogError, fn, "SSL. Error SSL_New failed.");
    return nullptr;
  }
  s.SSL_LPSSL = ssl;
  ++State().sslObjects;
  return ssl;
}

// Binds the object to the descriptor; the handshake runs from now until its deadline.
bool Bind(Conn& c, const char* fn) {
  F.ERR_clear_error();
  if (F.SSL_set_fd(Obj(c.ssl), c.fd) != 1) {
    DrainErrors(fn);
    NetLog(NET_LogError, fn, "SSL. Error SSL_set_fd failed.");
    return false;
  }
  c.ssl.SSL_CALLED_SSL_SET_FD = 1;
  c.ssl.SSL_SSLCONNECTED = 0;
  return true;
}

void SetDeadline(Conn& c, int64_t stopTime) {
  c.ssl.handshakeDeadline = stopTime > 0 ? stopTime : Now() + kSslHandshakeMs;
}

// The outcome of a handshake, to the record's owner.
void Ended(Conn& c, SockKind kind, int32_t netError, int32_t wsaError, int32_t sslError) {
  c.ssl.handshakeDeadline = 0;
  if (kind == SockKind::Client)
    ClientHandshakeEnded(static_cast<ClientSocket&>(c), netError, wsaError, sslError);
  else
    ServerHandshakeEnded(static_cast<ServerConnection&>(c), netError);
}

// Arms the notice a step waits for: the write notice for WANT_WRITE, reads otherwise (they
// stay armed).
void WaitFor(Conn& c, SockKind kind, int code) {
  const int32_t write = code == SSL_ERROR_WANT_WRITE ? 1 : 0;
  if (c.WAITINGFORFD_WRITE == write) return;
  c.WAITINGFORFD_WRITE = write;
  ArmConn(c, kind);
}

// "2026-12-13 10:00:00" of a certificate time, as a local date and time.
void CertTime(const ASN1_TIME* t, int32_t& date, int32_t& time) {
  date = time = 0;
  std::tm tm{};
  if (!t || F.ASN1_TIME_to_tm(t, &tm) != 1) return;
  const int64_t unix_seconds = int64_t(::timegm(&tm));
  const rt::Stamp local = rt::LocalStamp(unix_seconds * 1000);
  date = local.date;
  time = local.time;
}

std::string NameLine(X509_NAME* name) {
  if (!name) return {};
  char* line = F.X509_NAME_oneline(name, nullptr, 0);
  if (!line) return {};
  std::string s(line);
  F.CRYPTO_free(line, __FILE__, __LINE__);
  return s;
}

}  // namespace

int32_t RunTimeLoadProcedures_SSL() {
  rt::MutexGuard lock(g_loadMutex);
  if (g_loaded == 1) g_loaded = Load();
  return g_loaded;
}

void SslThreadEnd() {
  rt::MutexGuard lock(g_loadMutex);
  if (g_loaded == 0 && F.OPENSSL_thread_stop) F.OPENSSL_thread_stop();
}

void SslLibrariesForTest(std::string ssl, std::string crypto) {
  rt::MutexGuard lock(g_loadMutex);
  g_sslFile = std::move(ssl);
  g_cryptoFile = std::move(crypto);
  g_loaded = 1;
  F = Procs{};
}

int32_t SSL_Our_ClientOpen(ClientSocket& c) {
  const char* fn = "SSL_Our_ClientOpen";
  if (RunTimeLoadProcedures_SSL() != 0) {
    NetLog(NET_LogError, fn, "SSL. Error SSL_Our_Init failed.");
    return NETERR_SSLGeneral;
  }
  if (Obj(c.ssl)) return 0;
  if (const int32_t err = MakeContext(c.ssl, false)) return err;
  SSL* ssl = NewObject(c.ssl, Ctx(c.ssl), fn);
  if (!ssl) {
    SSL_Our_Close(c.ssl, false);
    return NETERR_SSLGeneral;
  }
  // The name the server is asked for by (a name, never an address).
  if (!c.SERVER.empty() && !ParseDotted(c.SERVER))
    F.SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
               const_cast<char*>(c.SERVER.c_str()));
  return 0;
}

int32_t SSL_Our_ClientSwitchToSSL(ClientSocket& c) {
  const char* fn = "SSL_Our_ClientSwitchToSSL";
  if (!Obj(c.ssl)) {
    NetLog(NET_LogError, fn,
           "SSL Connection lpSSL = 0. SSL probably been closed and freed already.");
    return NETERR_SSLGeneral;
  }
  if (c.fd < 0 || !Bind(c, fn)) return NETERR_SSLClientConnect;
  F.SSL_set_connect_state(Obj(c.ssl));
  SetDeadline(c, c.ASYNCOPENSTOPTIME);
  SslHandshakeStep(c, SockKind::Client);
  return 0;
}

int32_t SSL_Our_ServerListen(ListeningPort& p) {
  if (RunTimeLoadProcedures_SSL() != 0) {
    NetLog(NET_LogError, "SSL_Our_ServerListen", "SSL. Error SSL_Our_Init failed.");
    return NETERR_SSLGeneral;
  }
  return MakeContext(p.ssl, true);
}

int32_t SSL_Our_ServerSwitchToSSL(ServerConnection& c, const ListeningPort& p) {
  const char* fn = "SSL_Our_ServerSwitchToSSL";
  if (!Ctx(p.ssl)) {
    NetLog(NET_LogError, fn, "SSL. Error. The listening port has no SSL context.");
    return NETERR_SSLServerAccept;
  }
  if (!NewObject(c.ssl, Ctx(p.ssl), fn)) return NETERR_SSLGeneral;
  if (!Bind(c, fn)) return NETERR_SSLGeneral;
  F.SSL_set_accept_state(Obj(c.ssl));
  SetDeadline(c, 0);
  return 0;
}

void SSL_Our_Close(SslSettings& s, bool graceful) {
  if (SSL* ssl = Obj(s)) {
    F.ERR_clear_error();
    // One step of the close notice, only after a finished handshake; the descriptor closes
    // next, so nothing waits for the peer's answer.
    if (graceful && s.SSL_SSLCONNECTED)
      F.SSL_shutdown(ssl);
    else
      F.SSL_set_quiet_shutdown(ssl, 1);
    F.SSL_free(ssl);
    F.ERR_clear_error();
    if (State().sslObjects > 0) --State().sslObjects;
  }
  if (SSL_CTX* ctx = Ctx(s)) F.SSL_CTX_free(ctx);
  s.SSL_LPSSL = nullptr;
  s.SSL_LPSSL_CTX = nullptr;
  s.SSL_CALLED_SSL_SET_FD = 0;
  s.SSL_SSLCONNECTED = 0;
  s.handshakeDeadline = 0;
  s.writeWantsRead = false;
  s.readWantsWrite = false;
}

bool SslBound(const Conn& c) {
  return c.ssl.SSL_LPSSL && c.ssl.SSL_CALLED_SSL_SET_FD;
}

bool SslHandshaking(const Conn& c) {
  return SslBound(c) && !c.ssl.SSL_SSLCONNECTED;
}

void SslHandshakeStep(Conn& c, SockKind kind) {
  SSL* ssl = Obj(c.ssl);
  if (!ssl || c.fd < 0) return;
  const bool client = kind == SockKind::Client;
  F.ERR_clear_error();
  const int r = F.SSL_do_handshake(ssl);
  if (r == 1) {
    c.ssl.SSL_SSLCONNECTED = 1;
    const SSL_CIPHER* cipher = F.SSL_get_current_cipher(ssl);
    NetLog(NET_LogInfo, Fn(kind),
           client ? "SSL Connection worked. " : "SSL Accept Incoming Connection worked. ",
           F.SSL_get_version(ssl), " ", cipher ? F.SSL_CIPHER_get_name(cipher) : "");
    Ended(c, kind, 0, 0, 0);
    return;
  }
  const int code = F.SSL_get_error(ssl, r);
  if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
    NetLogDetail(NET_LogInfo, Fn(kind),
                 client ? "SSL Connection did not complete now, it will need to be called again "
                          "(this is quite typical behaviour and is handled fine by NetSimple)"
                        : "SSL Accept Incoming Connection did not complete now, it will need to "
                          "be called again (this is quite typical behaviour and is handled fine "
                          "by NetSimple)");
    WaitFor(c, kind, code);
    return;
  }
  const int sys_errno = errno;
  const long verify = F.SSL_get_verify_result(ssl);
  int32_t ssl_error = 0;
  const std::string text = SSL_Our_GetErrorString(ssl, r, ssl_error);
  NetLog(NET_LogError, Fn(kind), client ? "SSL Connect failed. " : "SSL Accept failed. ", text,
         verify != X509_V_OK ? " Certificate: " : "",
         verify != X509_V_OK ? F.X509_verify_cert_error_string(verify) : "",
         code == SSL_ERROR_SYSCALL && sys_errno ? " errno = " : "",
         code == SSL_ERROR_SYSCALL && sys_errno ? std::to_string(sys_errno) : "");
  c.lastSslError = ssl_error;
  if (client)
    Ended(c, kind, ssl_error == kSslReasonVerifyFailed ? NETERR_SSLVerify : NETERR_SSLClientConnect,
          0, ssl_error);
  else
    Ended(c, kind, NETERR_SSLServerAccept, 0, ssl_error);
}

void SslHandshakeFailed(Conn& c, SockKind kind, int32_t wsaError) {
  NetLog(NET_LogError, Fn(kind),
         wsaError == WSAETIMEDOUT ? "SSL handshake did not end in time. SockID = "
                                  : "SSL handshake ended by the peer. SockID = ",
         c.SOCKID);
  F.ERR_clear_error();
  Ended(c, kind, kind == SockKind::Client ? NETERR_SSLClientConnect : NETERR_SSLServerAccept,
        wsaError, 0);
}

ssize_t SslRead(Conn& c, SockKind kind, char* buf, size_t n) {
  SSL* ssl = Obj(c.ssl);
  if (!ssl) {
    NetLog(NET_LogInfo, Fn(kind),
           "SSL Connection lpSSL = 0. SSL probably been closed and freed already.");
    errno = ENOTCONN;
    return -1;
  }
  if (!c.ssl.SSL_SSLCONNECTED) {
    errno = EAGAIN;  // the handshake's own steps read until it ends
    return -1;
  }
  F.ERR_clear_error();
  const int r = F.SSL_read(ssl, buf, int(std::min<size_t>(n, INT32_MAX)));
  if (r > 0) return r;
  const int code = F.SSL_get_error(ssl, r);
  if (code == SSL_ERROR_ZERO_RETURN) return 0;
  if (code == SSL_ERROR_WANT_READ || code == SSL_ERROR_WANT_WRITE) {
    if (code == SSL_ERROR_WANT_WRITE) {
      c.ssl.readWantsWrite = true;
      WaitFor(c, kind, code);
    }
    errno = EAGAIN;
    return -1;
  }
  const int sys_errno = errno;
  if (code == SSL_ERROR_SYSCALL && sys_errno == 0) return 0;
  int32_t ssl_error = 0;
  const std::string text = SSL_Our_GetErrorString(ssl, r, ssl_error);
  c.lastSslError = ssl_error;
  NetLog(NET_LogError, Fn(kind), "SSL Error calling SSL_Read : ", text);
  errno = code == SSL_ERROR_SYSCALL && sys_errno ? sys_errno : ECONNABORTED;
  return -1;
}

ssize_t SslWrite(Conn& c, SockKind kind, const char* buf, size_t n, int32_t& err) {
  SSL* ssl = Obj(c.ssl);
  err = 0;
  if (!ssl) {
    NetLog(NET_LogInfo, Fn(kind),
           "SSL Connection lpSSL = 0. SSL probably been closed and freed already.");
    err = NETERR_SSLWrite;
    return -1;
  }
  F.ERR_clear_error();
  const int r = F.SSL_write(ssl, buf, int(std::min<size_t>(n, INT32_MAX)));
  if (r > 0) {
    NetLogDetail(NET_LogInfo, Fn(kind), "SSL. Wrote ", r, " bytes. Had ", n, " bytes to write.");
    return r;
  }
  const int code = F.SSL_get_error(ssl, r);
  if (code == SSL_ERROR_WANT_WRITE || code == SSL_ERROR_WANT_READ) {
    // Waiting for a read arms nothing more: reads stay armed, and the read notice runs the
    // write loop again.
    c.ssl.writeWantsRead = code == SSL_ERROR_WANT_READ;
    err = WSAEWOULDBLOCK;
    return -1;
  }
  int32_t ssl_error = 0;
  const std::string text = SSL_Our_GetErrorString(ssl, r, ssl_error);
  c.lastSslError = ssl_error;
  NetLog(NET_LogError, Fn(kind), "SSL. Error = ", text);
  err = NETERR_SSLWrite;
  return -1;
}

std::string SSL_Our_GetErrorString(void* ssl, int ret, int32_t& sslError) {
  const int code = F.SSL_get_error(static_cast<SSL*>(ssl), ret);
  const int32_t before = sslError;
  std::string text;
  switch (code) {
    case SSL_ERROR_NONE:
      text = Cat("SSL_ERROR_NONE [", code,
                 "] No Error occurred. The TLS/SSL I/O operation completed.");
      break;
    case SSL_ERROR_ZERO_RETURN:
      text = Cat("SSL_ERROR_ZERO_RETURN [", code, "] The TLS/SSL connection has been closed.");
      break;
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      text = Cat(code == SSL_ERROR_WANT_READ ? "SSL_ERROR_WANT_READ [" : "SSL_ERROR_WANT_WRITE [",
                 code,
                 "] The operation did not complete; the same TLS/SSL I/O function should be "
                 "called again later.");
      sslError = WSAEWOULDBLOCK;
      break;
    case SSL_ERROR_WANT_CONNECT:
    case SSL_ERROR_WANT_ACCEPT:
      text = Cat(
          code == SSL_ERROR_WANT_CONNECT ? "SSL_ERROR_WANT_CONNECT [" : "SSL_ERROR_WANT_ACCEPT [",
          code,
          "] The operation did not complete; the same TLS/SSL I/O function should be "
          "called again later.");
      break;
    case SSL_ERROR_WANT_X509_LOOKUP:
      text = Cat("SSL_ERROR_WANT_X509_LOOKUP [", code,
                 "] The operation did not complete because an application callback set by "
                 "SSL_CTX_set_client_cert_cb() ",
                 "has asked to be called again. The TLS/SSL I/O function should be called again "
                 "later. ");
      break;
    case SSL_ERROR_SYSCALL:
      sslError = DrainErrors("SSL_Our_GetErrorString");
      text = Cat("SSL_ERROR_SYSCALL [", code,
                 "] Some I/O error occurred. SSL Error Code = ", sslError);
      break;
    case SSL_ERROR_SSL:
      sslError = DrainErrors("SSL_Our_GetErrorString");
      text = Cat("SSL_ERROR_SSL [", code,
                 "] A failure in the SSL library occurred, usually a protocol error. SSL Error "
                 "Code Error = ",
                 sslError);
      break;
    default:
      text = Cat("Unknown SSL Error [", code, "]");
      break;
  }
  if (sslError != before)
    NetLogDetail(NET_LogInfo, "SSL_Our_GetErrorString", "Changing p_SSLError from ", before, " to ",
                 sslError);
  // Nothing of this call is left to be read as the cause of the next one.
  if (code != SSL_ERROR_SYSCALL && code != SSL_ERROR_SSL) F.ERR_clear_error();
  return text;
}

void Timer_CheckSslHandshakes() {
  NetState& s = State();
  if (s.sslObjects <= 0) return;
  const int64_t now = Now();
  for (auto& [id, c] : s.clients)
    if (SslHandshaking(c) && c.ssl.handshakeDeadline && now >= c.ssl.handshakeDeadline)
      SslHandshakeFailed(c, SockKind::Client, WSAETIMEDOUT);
  for (auto& [id, c] : s.conns)
    if (SslHandshaking(c) && c.ssl.handshakeDeadline && now >= c.ssl.handshakeDeadline)
      SslHandshakeFailed(c, SockKind::Accepted, WSAETIMEDOUT);
}

int32_t SslPeerCertificate(const Conn& c, Net_SimpleSSLCertificateGroupType& cert) {
  SSL* ssl = Obj(c.ssl);
  if (!ssl || !c.ssl.SSL_SSLCONNECTED) return NETERR_SSLGeneral;
  X509* x = F.SSL_get1_peer_certificate(ssl);
  if (!x) return NETERR_SSLGeneral;
  cert.REMOTECERTIFICATESUBJECT = NameLine(F.X509_get_subject_name(x));
  cert.REMOTECERTIFICATEISSUER = NameLine(F.X509_get_issuer_name(x));
  CertTime(F.X509_get0_notBefore(x), cert.REMOTECERTIFICATENOTBEFOREDATE,
           cert.REMOTECERTIFICATENOTBEFORETIME);
  CertTime(F.X509_get0_notAfter(x), cert.REMOTECERTIFICATENOTAFTERDATE,
           cert.REMOTECERTIFICATENOTAFTERTIME);
  cert.REMOTECERTIFICATEPUBLICKEY = "NotImplementedYet";
  cert.REMOTECERTIFICATEVERSION = 0;
  cert.REMOTECERTIFICATEALGORITHM = 0;
  cert.REMOTECERTIFICATESERIALNUMBER = 0;
  cert.REMOTECERTIFICATEHAVEDETAILS = 1;
  F.X509_free(x);
  return 0;
}

int SslPeerNamesHost(const Conn& c, std::string_view host) {
  SSL* ssl = Obj(c.ssl);
  if (!ssl || !c.ssl.SSL_SSLCONNECTED) return -2;
  X509* x = F.SSL_get1_peer_certificate(ssl);
  if (!x) return -1;
  const std::string h(host);
  const int r = ParseDotted(h) ? F.X509_check_ip_asc(x, h.c_str(), 0)
                               : F.X509_check_host(x, h.data(), h.size(), 0, nullptr);
  F.X509_free(x);
  return r == 1 ? 1 : 0;
}

}  // namespace net
