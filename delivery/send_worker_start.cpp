// Starting a delivery worker on a thread of its own. The worker's thread counts itself in the
// run's link from before it starts until its very end, so that the manager can wait for it.
#include "delivery/send_manager.h"
#include "delivery/send_worker_window.h"

namespace delivery {

rt::ThreadNo StartWindowEmailSend(WorkerStart start) {
  std::shared_ptr<SendRunLink> link = start.link;
  link->WorkerBegins();
  const rt::ThreadNo t = rt::StartPooled(
      [start = std::move(start)]() mutable {
        std::shared_ptr<SendRunLink> own = start.link;
        WindowEmailSend(std::move(start));
        own->WorkerEnds();
      },
      "WindowEmailSend");
  if (t == 0) link->WorkerEnds();
  return t;
}

}  // namespace delivery
