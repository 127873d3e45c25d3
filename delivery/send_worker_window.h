// The delivery worker's window procedure: runs one worker for one slot on the calling thread
// until its message is finished, and reports exactly once through the run's link.
#pragma once

#include "delivery/send_run.h"

namespace delivery {

void WindowEmailSend(WorkerStart start);

}  // namespace delivery
