// A scope in which no file of the process may grow past a few bytes: a write beyond fails with
// EFBIG, as one on a full disk would, on a plain file of the test's own (SIGXFSZ is ignored
// meanwhile, the limit and the signal's action put back after).
#pragma once

#include <signal.h>
#include <sys/resource.h>

namespace mailclient::test {

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &old_action_);
    const struct rlimit small {bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::sigaction(SIGXFSZ, &old_action_, nullptr);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  struct rlimit old_ {};
  struct sigaction old_action_ {};
};

}  // namespace mailclient::test
