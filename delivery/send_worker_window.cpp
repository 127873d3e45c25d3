#include "delivery/send_worker_window.h"

#include "core/status_records.h"
#include "delivery/send_log.h"

namespace delivery {

// Until the SMTP client exists the worker cannot send: the message stays for a later run.
void WindowEmailSend(WorkerStart start) {
  AddSMTPClientLog(start.slot, 0, "Error. Sending is not available in this version.",
                   core::ESLog_Error, {}, {}, start.message.EmailID);
  WorkerReport r;
  r.StatusWorker = ES_STATUS_Failed;
  start.link->Report(start.slot, r);
}

}  // namespace delivery
