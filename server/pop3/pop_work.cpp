#include "server/pop3/pop_work.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <thread>

#include "core/message_text.h"
#include "rt/durable.h"
#include "rt/safe_path.h"
#include "server/pop3/pop_message_file.h"

namespace server {

int32_t DefaultWorkThreads() {
  return int32_t(std::clamp(std::thread::hardware_concurrency(), 4u, 8u));
}

void RunPopJob(PopJob& job) {
  switch (job.kind) {
    case PopJob::Kind::Sizes:
      job.measured.assign(job.files.size(), false);
      {
        // The files are opened in their folder, kept open while the next file is in it too.
        std::string folder;
        int dir = -1;
        for (size_t i = 0; i < job.files.size(); ++i) {
          const std::string& file = job.files[i];
          std::string here = rt::FolderOf(file);
          if (dir < 0 || here != folder) {
            if (dir >= 0) ::close(dir);
            folder = std::move(here);
            dir = rt::OpenFolderNoLinks(folder);
          }
          int64_t size = 0;
          if (core::message_text::MeasureWireSize(file, size, dir)) {
            job.sizes[i] = size;
            job.measured[i] = true;
          }
        }
        if (dir >= 0) ::close(dir);
      }
      break;
    case PopJob::Kind::Check:
      core::GlobalMailStore().WaitChecked(job.mailbox, kPopCheckWaitMs);
      break;
    case PopJob::Kind::Expunge:
      job.removed = core::GlobalMailStore().ExpungeMarkedFiles(job.drop);
      break;
  }
}

}  // namespace server
