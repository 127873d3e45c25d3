// Loads and saves a 10,000-row log store (the shape of the SMTP server's log) and compares each
// with the least the same work costs: the document's bytes written durably by rt's helper (for
// Save), and the file read into memory and scanned once for "<" (for Load). Figures are medians
// of several rounds that alternate the measured step and its reference.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/status_records.h"
#include "rt/durable.h"
#include "rt/record.h"
#include "xmlstore/quire_xml.h"

namespace {

// The SMTP server's own log row.
using LogRow = core::LogSMTPServerRecord;

double Ms(const std::function<void()>& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The whole file in one read, as a store reads it.
std::string ReadAll(const std::string& path) {
  std::string bytes(std::filesystem::file_size(path), '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::read(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
  ::close(fd);
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "xmlstore-bench-data";
  const int rows = argc > 2 ? std::atoi(argv[2]) : 10000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 9;
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/LogSMTPServer.xml";
  const std::string ref_path = folder + "/reference.xml";

  rt::Queue<LogRow> q;
  for (int i = rows - 1; i >= 0; --i) {  // newest first, as the log keeps it
    q.rec.DATE = 81234 + i / 1000;
    q.rec.TIME = 100 * i;
    q.rec.TEXT = "250 Message received okay <" + std::to_string(i) + "@example.org> & queued";
    q.rec.IP = "192.168.1." + std::to_string(i % 250);
    q.rec.FROMLIST = "sender" + std::to_string(i % 97) + "@example.org";
    q.rec.TOLIST = "user" + std::to_string(i % 13) + "@office.example";
    q.rec.SOCKID = i;
    q.rec.TYPE_TEXT = q.rec.TYPE_IP = q.rec.TYPE_FROMLIST = q.rec.TYPE_TOLIST = q.rec.TYPE_SOCKID =
        101;
    q.Add();
  }
  xmlstore::QuireXML store;
  store.Init(q, path);
  store.INVERSEORDER = 1;
  if (store.Save() != 0) {
    std::fprintf(stderr, "save failed: %s\n", store.ERRORSTR.c_str());
    return 1;
  }
  const std::string doc = ReadAll(path);

  std::vector<double> save, write_ref, build, load, read_ref;
  for (int r = 0; r < rounds; ++r) {
    save.push_back(Ms([&] { store.Save(); }));
    write_ref.push_back(
        Ms([&] { rt::WriteFileDurable(ref_path, doc, rt::RenameMode::Replace, 0600); }));
    store.SAVETOSTRING = 1;
    build.push_back(Ms([&] { store.Save(); }));
    store.SAVETOSTRING = 0;
    rt::Queue<LogRow> back;
    xmlstore::QuireXML reader;
    reader.Init(back, path);
    load.push_back(Ms([&] {
      if (reader.Load() != 0 || back.Records() != size_t(rows)) std::abort();
    }));
    size_t marks = 0;
    read_ref.push_back(Ms([&] {
      const std::string bytes = ReadAll(ref_path);
      marks = size_t(std::count(bytes.begin(), bytes.end(), '<'));
    }));
    if (marks == 0) std::abort();
  }
  const double mb = double(doc.size()) / (1 << 20);
  std::printf("log store: %d rows, %.2f MB of XML, median of %d rounds\n", rows, mb, rounds);
  std::printf("%-34s %9s %9s\n", "step", "ms", "MB/s");
  auto line = [&](const char* what, double ms) {
    std::printf("%-34s %9.2f %9.1f\n", what, ms, mb / (ms / 1000));
  };
  line("Save (build + durable write)", Median(save));
  line("  reference: durable write only", Median(write_ref));
  line("  building the document", Median(build));
  line("Load (read + scan + assign)", Median(load));
  line("  reference: one read + count '<'", Median(read_ref));
  std::printf("ratio Save / durable write:  %.2f\n", Median(save) / Median(write_ref));
  std::printf("ratio Load / read and count: %.2f\n", Median(load) / Median(read_ref));
  std::printf("process lock held by Save (about the build): %.2f ms\n", Median(build));
  return 0;
}
