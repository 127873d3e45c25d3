// The connections a server has closed itself while its last line may still be queued, until the
// networking core lets go of them: what their peers still send (and their idle notices) is
// dropped, not taken for a connection the server does not know, which it would reset and so
// lose that line. The core's closing time limit bounds how long one stays.
#pragma once

#include <cstdint>
#include <set>

#include "net/netsimple.h"
#include "rt/record.h"

namespace server {

class ClosingSet {
 public:
  void Add(int32_t sockid) { ids_.insert(sockid); }
  bool Has(int32_t sockid) const { return ids_.count(sockid) != 0; }
  void Clear() { ids_.clear(); }
  // With the core's list of connections, read whenever it lets go of one: the closes it has
  // finished are forgotten.
  void KeepListed(const rt::Queue<net::Net_SimplrIzavudConnectionsQType>& listed) {
    if (ids_.empty()) return;
    std::set<int32_t> held;
    for (const auto& c : listed.Rows())
      if (Has(c.SOCKID)) held.insert(c.SOCKID);
    ids_.swap(held);
  }

 private:
  std::set<int32_t> ids_;
};

}  // namespace server
