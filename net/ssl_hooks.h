// Where the socket layer meets its SSL layer. The SSL layer is not built yet: loading it fails
// with -50 ("Could not load some run-time procedures"), so an object that asks for SSL fails
// to open with a clear error, and nothing else changes.
#pragma once

#include <cstdint>

#include "net/state.h"

namespace net {

// Loads the SSL library; 0 or an error number.
int32_t SslLoad();
// Makes a listening port's SSL context.
int32_t SslServerContext(ListeningPort& p);
// Starts the server side of the handshake on an accepted connection.
int32_t SslServerStart(ServerConnection& c, ListeningPort& p);
// Prepares a client connection's SSL handle, and starts its handshake after the connect.
int32_t SslClientPrepare(ClientSocket& c);
int32_t SslClientStart(ClientSocket& c);

}  // namespace net
