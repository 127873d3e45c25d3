#include "net/ssl_hooks.h"

#include "net/errors.h"

namespace net {

int32_t SslLoad() {
  return NETERR_RunTimeLoad;
}
int32_t SslServerContext(ListeningPort&) {
  return NETERR_RunTimeLoad;
}
int32_t SslServerStart(ServerConnection&, ListeningPort&) {
  return NETERR_RunTimeLoad;
}
int32_t SslClientPrepare(ClientSocket&) {
  return NETERR_RunTimeLoad;
}
int32_t SslClientStart(ClientSocket&) {
  return NETERR_RunTimeLoad;
}

}  // namespace net
