// The seam between the SMTP client's dialogue and the connection it talks over.
//
// NetEmailSend drives its dialogue through this interface only: in real use it is the object's
// own NetSimple connection (the default); tests give a scripted fake. What comes back (an open
// completed, reply bytes, the peer's close, an idle notice, an error) reaches the object through
// its NetSimple entry points: Process with PACKET filled, ConnectionClosed, ErrorTrap.
#pragma once

#include <cstdint>
#include <string_view>

namespace mailclient {

class SmtpTransport {
 public:
  virtual ~SmtpTransport() = default;
  // Starts opening a connection (its completion arrives as a packet of type 7, or its failure
  // through ErrorTrap).
  virtual void Open(std::string_view server, uint16_t port) = 0;
  // Queues bytes for the peer (at most 16384 at a time); never blocks.
  virtual void Send(std::string_view bytes) = 0;
  // Graceful close (what was queued still goes out) and abort (nothing more goes out).
  virtual void Close() = 0;
  virtual void Abort() = 0;
  // Switches the open connection to TLS (after the 220 to STARTTLS); its completion arrives as
  // a packet of type 7.
  virtual void SwitchToTls() = 0;
  virtual bool IsOpen() const = 0;     // connected
  virtual bool IsOpening() const = 0;  // an asynchronous open is under way
};

}  // namespace mailclient
