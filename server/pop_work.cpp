#include "server/pop_work.h"

#include <algorithm>
#include <thread>

#include "server/pop_message_file.h"

namespace server {

int32_t DefaultWorkThreads() {
  return int32_t(std::clamp(std::thread::hardware_concurrency(), 4u, 8u));
}

void RunPopJob(PopJob& job) {
  switch (job.kind) {
    case PopJob::Kind::Sizes:
      job.measured.assign(job.files.size(), false);
      for (size_t i = 0; i < job.files.size(); ++i) {
        int64_t size = 0;
        if (PopSizeCache::Measure(job.files[i], size)) {
          job.sizes[i] = size;
          job.measured[i] = true;
        }
      }
      break;
    case PopJob::Kind::Expunge:
      job.removed = core::GlobalMailStore().ExpungeMarkedFiles(job.drop);
      break;
  }
}

}  // namespace server
