// Inserts and key look-ups in a table file, durable (synchronous=FULL) against normal
// (synchronous=NORMAL). See README.md.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "rt/table.h"

namespace {

// A message index row: the shape of the tables the mail store keeps.
struct IndexRow {
  rt::Text<80> BOX;
  int32_t ID = 0;
  int64_t SIZE = 0;
  rt::CText<260> FILE;
  int32_t PRIORITY = 0;
  uint8_t FLAG = 0;
  rt::Text<17> UIDL;
  int32_t DATE = 0;
  int32_t TIME = 0;
  static const rt::RecordLayout& Layout() {
    using R = IndexRow;
    static const rt::RecordLayout l("IndexRow", sizeof(R),
                                    {RT_FIELD(R, BOX), RT_FIELD(R, ID), RT_FIELD(R, SIZE),
                                     RT_FIELD(R, FILE), RT_FIELD(R, PRIORITY), RT_FIELD(R, FLAG),
                                     RT_FIELD(R, UIDL), RT_FIELD(R, DATE), RT_FIELD(R, TIME)});
    return l;
  }
};

std::vector<rt::KeyDef> Keys() {
  const unsigned dup = rt::KEY_Dup | rt::KEY_NoCase | rt::KEY_Opt;
  return {{"Box_Flag_Priority_Size", {1, -6, 5, 3}, rt::KEY_Dup | rt::KEY_NoCase},
          {"File", {4}, dup},
          {"Box", {1}, dup},
          {"Box_Id", {1, 2}, dup}};
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

void Fill(IndexRow& r, int i) {
  r.BOX = "mailbox" + std::to_string(i % 20);
  r.ID = i;
  r.SIZE = 4096 + i % 777;
  r.FILE = "/srv/mail/Data/MailBoxes/mailbox" + std::to_string(i % 20) + "/File" +
           std::to_string(1000000 + i) + ".eml";
  r.PRIORITY = 2;
  r.FLAG = uint8_t(i % 2);
  r.UIDL = std::to_string(900000000 + i);
}

struct Figures {
  double single = 0, bulk = 0, lookup = 0, scan = 0;
};

Figures Run(const std::string& folder, bool durable, int singles, int bulk, int lookups) {
  const std::string path = folder + (durable ? "/full.tps" : "/normal.tps");
  rt::Table::Remove(path);
  rt::TableOf<IndexRow> t(Keys());
  t.SetName(path);
  rt::TableOptions o;
  o.durable = durable;
  if (t.Open(o)) {
    std::fprintf(stderr, "open %s: %s\n", path.c_str(), t.DriverErrorText().c_str());
    std::exit(1);
  }
  Figures f;
  auto start = Clock::now();
  for (int i = 0; i < singles; ++i) {  // one commit per row, as a stored message is indexed
    Fill(t.rec, i);
    if (t.Add()) std::exit(2);
  }
  f.single = singles / Seconds(start);
  start = Clock::now();
  t.Begin();
  for (int i = singles; i < singles + bulk; ++i) {  // one commit for all, as a rebuild does
    Fill(t.rec, i);
    if (t.Add()) std::exit(3);
  }
  t.Commit();
  f.bulk = bulk / Seconds(start);
  std::mt19937 rng(1);
  const int total = singles + bulk;
  start = Clock::now();
  for (int i = 0; i < lookups; ++i) {
    const int id = int(rng() % unsigned(total));
    t.ClearBuffer();
    t.rec.BOX = "mailbox" + std::to_string(id % 20);
    t.rec.ID = id;
    if (t.Get(4) || t.rec.ID != id) std::exit(4);
  }
  f.lookup = lookups / Seconds(start);
  start = Clock::now();
  int n = 0;
  t.Set(3);
  while (t.Next() == 0) ++n;
  f.scan = n / Seconds(start);
  t.Close();
  rt::Table::Remove(path);
  return f;
}

// The ceiling of one-commit-per-row: a small write and fdatasync on the same file system.
double FsyncCeiling(const std::string& folder, int n) {
  const std::string path = folder + "/fsync.bin";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  char block[512] = {};
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i)
    if (write(fd, block, sizeof block) != sizeof block || fdatasync(fd) != 0) break;
  const double rate = n / Seconds(start);
  close(fd);
  unlink(path.c_str());
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "table-bench-data";
  const int singles = argc > 2 ? std::atoi(argv[2]) : 2000;
  const int bulk = argc > 3 ? std::atoi(argv[3]) : 50000;
  const int lookups = argc > 4 ? std::atoi(argv[4]) : 50000;
  std::filesystem::create_directories(folder);
  std::printf("folder %s: %d single inserts, %d in one transaction, %d look-ups\n", folder.c_str(),
              singles, bulk, lookups);
  // Rounds alternate the two modes and the reference, so that a busy moment of the machine
  // touches all of them; each figure is the median of its rounds.
  const int rounds = argc > 5 ? std::max(1, std::atoi(argv[5])) : 3;
  std::vector<double> ceilings;
  std::vector<Figures> normals, fulls;
  for (int r = 0; r < rounds; ++r) {
    ceilings.push_back(FsyncCeiling(folder, singles));
    normals.push_back(Run(folder, false, singles, bulk, lookups));
    fulls.push_back(Run(folder, true, singles, bulk, lookups));
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  auto pick = [&](const std::vector<Figures>& runs) {
    std::vector<double> a, b, c, d;
    for (const Figures& f : runs)
      a.push_back(f.single), b.push_back(f.bulk), c.push_back(f.lookup), d.push_back(f.scan);
    return Figures{median(a), median(b), median(c), median(d)};
  };
  const double ceiling = median(ceilings);
  const Figures normal = pick(normals), full = pick(fulls);
  std::printf("median of %d rounds\n", rounds);
  std::printf("%-34s %12s %12s %10s\n", "rows per second", "NORMAL", "FULL", "FULL/NORMAL");
  auto line = [](const char* what, double n, double f) {
    std::printf("%-34s %12.0f %12.0f %10.3f\n", what, n, f, f / n);
  };
  line("insert, one commit per row", normal.single, full.single);
  line("insert, one commit for all", normal.bulk, full.bulk);
  line("look-up by key (Get)", normal.lookup, full.lookup);
  line("scan by key (Next)", normal.scan, full.scan);
  std::printf("%-34s %12.0f   (FULL single inserts = %.3f of it)\n", "write+fdatasync ceiling",
              ceiling, full.single / ceiling);
  return 0;
}
