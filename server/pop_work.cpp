#include "server/pop_work.h"

#include "server/pop_message_file.h"

namespace server {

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
