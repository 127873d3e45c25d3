// The fsync ceiling of a file system alone (bare_fsync.h), for bench/smtp/run.sh to print beside
// the servers' figures: WRITERS threads store MESSAGES messages of SIZE bytes in all.
//
//   fsync_ceiling FOLDER WRITERS MESSAGES SIZE
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bare_fsync.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: fsync_ceiling FOLDER WRITERS MESSAGES SIZE\n");
    return 2;
  }
  const std::string folder = std::filesystem::absolute(argv[1]);
  const int writers = std::atoi(argv[2]), messages = std::atoi(argv[3]), size = std::atoi(argv[4]);
  if (writers < 1 || messages < writers || size < 1) {
    std::fprintf(stderr, "fsync_ceiling: WRITERS >= 1, MESSAGES >= WRITERS, SIZE >= 1\n");
    return 2;
  }
  std::filesystem::create_directories(folder);
  const std::string message(size_t(size), 'x');
  const int per_writer = messages / writers;
  const double rate = bench::BareRate(folder, writers, per_writer, message);
  std::filesystem::remove_all(folder);
  std::printf("ceiling: %d writers, %d messages of %d bytes = %.1f msg/s\n", writers,
              per_writer * writers, size, rate);
  return 0;
}
