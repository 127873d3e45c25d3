// The fsync ceiling: what a message needs at the least to survive a crash once acknowledged
// (write it to a temporary file, fsync, close, rename into place, fsync the folder), each
// message on its own, nothing shared between writers.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace bench {

// `n` messages of writer `writer` into `folder` (names unique per writer and message).
inline void BareWrite(const std::string& folder, int writer, int n, std::string_view message) {
  for (int i = 0; i < n; ++i) {
    const std::string tmp = folder + "/.t" + std::to_string(writer) + "-" + std::to_string(i);
    const std::string dst = folder + "/B" + std::to_string(writer) + "-" + std::to_string(i);
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, message.data(), message.size()) != ssize_t(message.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), dst.c_str()) != 0) {
      std::perror("bare write");
      std::exit(1);
    }
    const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0 || ::fsync(dfd) != 0) {
      std::perror("bare folder fsync");
      std::exit(1);
    }
    ::close(dfd);
  }
}

// Messages per second of `writers` threads writing `per_writer` messages each into `folder`.
inline double BareRate(const std::string& folder, int writers, int per_writer,
                       std::string_view message) {
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> ts;
  for (int w = 0; w < writers; ++w) ts.emplace_back(BareWrite, folder, w, per_writer, message);
  for (std::thread& t : ts) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return double(writers) * per_writer / s;
}

}  // namespace bench
