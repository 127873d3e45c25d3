// What a server object has queued for sending and not yet handed to its sockets, and a record
// of the most it held, fed on the server's thread after each of its events.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "net/layer.h"
#include "net/netsimple.h"
#include "server/send_window.h"

namespace servertest {

// `text` `times` times over.
inline std::string Repeat(std::string_view text, size_t times) {
  std::string out;
  out.reserve(text.size() * times);
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

// What is queued on every accepted connection of the server's port, summed: replies, and
// their cost as the send window reckons it (bytes and bookkeeping). On its thread.
inline void QueuedTotals(net::NetSimple& server, int64_t& items, int64_t& cost) {
  rt::Queue<net::Net_SimplrIzavudConnectionsQType> q;
  net::NetSimpleGetServerConnections(server._CONNECTION, q);
  items = cost = 0;
  for (const auto& c : q.Rows()) {
    int32_t n = 0;
    int64_t bytes = 0;
    net::NetSimpleOutgoing(c.SOCKET, c.SOCKID, n, bytes);
    items += n;
    cost += server::QueuedCost(n, bytes);
  }
}

// Shrinks the kernel's send buffer of every accepted connection of the server's port (an
// accepted connection's SOCKET is its descriptor), so that replies a peer does not read soon
// wait in the server's own queue. On its thread.
inline void ShrinkSendBuffers(net::NetSimple& server) {
  rt::Queue<net::Net_SimplrIzavudConnectionsQType> q;
  net::NetSimpleGetServerConnections(server._CONNECTION, q);
  for (const auto& c : q.Rows()) {
    const int bytes = 4096;
    ::setsockopt(c.SOCKET, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  }
}

class QueueWatch {
 public:
  // On the server's thread.
  void Note(net::NetSimple& server) {
    int64_t items = 0, queued = 0;
    QueuedTotals(server, items, queued);
    std::lock_guard<std::mutex> g(m_);
    if (items > most_items_) most_items_ = items;
    if (queued <= most_) return;
    most_ = queued;
    cv_.notify_all();
  }
  // The most replies queued at once.
  int64_t MostItems() {
    std::lock_guard<std::mutex> g(m_);
    return most_items_;
  }
  int64_t Most() {
    std::lock_guard<std::mutex> g(m_);
    return most_;
  }
  void Reset() {
    std::lock_guard<std::mutex> g(m_);
    most_ = most_items_ = 0;
  }
  // Waits (at most `ms`) until the queue has held at least `bytes`.
  bool WaitFor(int64_t bytes, int64_t ms) {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return most_ >= bytes; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int64_t most_ = 0;  // the most cost queued at once
  int64_t most_items_ = 0;
};

}  // namespace servertest
