// A process killed while it writes a table file loses nothing it had committed.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "rt/table.h"
#include "rt/tests/temp_folder.h"

namespace {

struct Row {
  int32_t ID = 0;
  rt::Text<40> NAME;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l("Row", sizeof(Row), {RT_FIELD(Row, ID), RT_FIELD(Row, NAME)});
    return l;
  }
};

using RowTable = rt::TableOf<Row>;
std::vector<rt::KeyDef> Keys() {
  return {{"ROW:Id_Key", {1}, 0}, {"ROW:Name_Key", {2}, rt::KEY_Dup | rt::KEY_NoCase}};
}

// The child: adds rows from `first` on, alone or five to a transaction, and reports each
// committed id on the pipe before it goes on. It never stops by itself before the bound.
[[noreturn]] void Writer(const std::string& path, int fd, int32_t first) {
  RowTable t(Keys());
  t.SetName(path);
  rt::TableOptions o;
  o.durable = true;
  if (t.Open(o)) _exit(2);
  for (int32_t id = first; id < first + 100000; id += 5) {
    const bool batch = (id / 5) % 2 == 0;
    if (batch && t.Begin()) _exit(3);
    for (int32_t i = id; i < id + 5; ++i) {
      t.rec.ID = i;
      t.rec.NAME = "row " + std::to_string(i);
      if (t.Add()) _exit(4);
      if (!batch && write(fd, &i, sizeof i) != sizeof i) _exit(5);
    }
    if (batch) {
      if (t.Commit()) _exit(6);
      for (int32_t i = id; i < id + 5; ++i)
        if (write(fd, &i, sizeof i) != sizeof i) _exit(5);
    }
  }
  _exit(0);
}

// Reads one id; false at the end of the pipe or after 20 seconds of silence.
bool ReadId(int fd, int32_t& id) {
  size_t got = 0;
  char* p = reinterpret_cast<char*>(&id);
  while (got < sizeof id) {
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 20000) <= 0) return false;
    const ssize_t n = read(fd, p + got, sizeof id - got);
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

TEST(TableCrash, AWriterKilledWhileWritingLeavesEveryCommittedRow) {
  rt_test::TempFolder dir;
  const std::string path = dir / "Rows.tps";
  std::mt19937 rng(2024);
  std::set<int32_t> committed;
  int32_t next = 1;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      Writer(path, fds[1], next);
    }
    close(fds[1]);
    const size_t wanted = 3 + rng() % 40;
    int32_t id;
    for (size_t n = 0; n < wanted && ReadId(fds[0], id); ++n) committed.insert(id);
    kill(pid, SIGKILL);
    while (ReadId(fds[0], id)) committed.insert(id);  // what it reported before it died
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

    RowTable t(Keys());
    t.SetName(path);
    rt::TableOptions o;
    o.create = false;
    ASSERT_EQ(t.Open(o), 0) << t.ErrorText() << " " << t.DriverErrorText();
    for (int32_t c : committed) {
      t.rec.ID = c;
      ASSERT_EQ(t.Get(1), 0) << "committed row " << c << " is missing";
      ASSERT_EQ(t.rec.NAME.View(), "row " + std::to_string(c));
    }
    // Every row in the file is whole and reachable by both keys.
    int64_t rows = 0;
    ASSERT_EQ(t.Set(2), 0);
    for (int guard = 0; guard < 200000 && t.Next() == 0; ++guard) {
      ++rows;
      ASSERT_EQ(t.rec.NAME.View(), "row " + std::to_string(t.rec.ID));
      next = std::max(next, t.rec.ID + 1);
    }
    EXPECT_EQ(rows, t.Records());
    EXPECT_GE(rows, int64_t(committed.size()));
    next = (next + 4) / 5 * 5 + 1;  // the next writer starts a fresh group of five
  }
}

}  // namespace
