#include "rt/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <mutex>

#include "rt/lock_rank_band.h"
#include "rt/mutex.h"
#include "rt/safe_path.h"
#include "rt/thread.h"

namespace rt {
namespace {

struct Sink {
  rt::Mutex m{rt::rank::kTrace, "the trace"};
  FILE* file = nullptr;  // stderr or an opened file; null = off
  bool own = false;
  std::string later;  // the file TraceToFileLater chose, until opened
  std::string held;   // the lines meanwhile
  std::map<int, std::function<void(std::string_view)>> captures;
  int next = 1;
};

Sink& S() {
  static Sink* s = new Sink;
  return *s;
}

void CloseLocked() {
  if (S().own && S().file) fclose(S().file);
  S().file = nullptr;
  S().own = false;
}

// The sink is now `f`: the lines held for a file chosen earlier go there first.
void UseLocked(FILE* f, bool own) {
  CloseLocked();
  S().file = f;
  S().own = own;
  S().later.clear();
  if (!S().held.empty()) {
    fwrite(S().held.data(), 1, S().held.size(), f);
    fflush(f);
  }
  std::string().swap(S().held);
}

}  // namespace

void TraceToStderr() {
  rt::MutexGuard g(S().m);
  UseLocked(stderr, false);
}

void TraceToFileLater(const std::string& path) {
  rt::MutexGuard g(S().m);
  CloseLocked();
  S().later = path;
}

bool OpenHeldTrace(std::string& path) {
  {
    rt::MutexGuard g(S().m);
    path = S().later;
  }
  if (path.empty()) return true;
  if (TraceToFile(path)) return true;
  TraceToStderr();
  return false;
}

bool TraceToFile(const std::string& path) {
  // Never through a link, only to a plain file of this user with one name (a second name
  // found there is replaced by a new file), and readable by its owner only: the trace tells
  // what the program does.
  const int fd = OpenOwnFileNoLinks(path, O_WRONLY | O_APPEND | O_CREAT, 0600);
  if (fd < 0) return false;
  if (ChmodOwnFile(fd, path, 0600) != 0) {
    ::close(fd);
    return false;
  }
  FILE* f = ::fdopen(fd, "a");
  if (!f) {
    ::close(fd);
    return false;
  }
  rt::MutexGuard g(S().m);
  UseLocked(f, true);
  return true;
}

void TraceOff() {
  rt::MutexGuard g(S().m);
  CloseLocked();
}

bool TraceOn() {
  rt::MutexGuard g(S().m);
  return S().file != nullptr || !S().later.empty() || !S().captures.empty();
}

int AddTraceCapture(std::function<void(std::string_view)> f) {
  rt::MutexGuard g(S().m);
  int id = S().next++;
  S().captures[id] = std::move(f);
  return id;
}

void RemoveTraceCapture(int id) {
  rt::MutexGuard g(S().m);
  S().captures.erase(id);
}

void TraceLine(std::string_view line) {
  rt::MutexGuard g(S().m);
  if (S().file) {
    fwrite(line.data(), 1, line.size(), S().file);
    fputc('\n', S().file);
    fflush(S().file);
  } else if (!S().later.empty() && S().held.size() + line.size() < kHeldTraceBytes) {
    S().held.append(line);
    S().held += '\n';
  }
  for (auto& [id, f] : S().captures) f(line);
}

void Trace(std::string_view prefix, std::string_view text) {
  if (!TraceOn()) return;
  std::string line;
  line.reserve(prefix.size() + text.size() + 16);
  line += '[';
  line += prefix;
  line += "] [";
  line += std::to_string(Current());
  line += "] ";
  line += text;
  TraceLine(line);
}

namespace {
rt::Mutex g_stop_m{rt::LockRank::kLeaf, "the trace's stop handler"};
StopHandler g_stop;
}  // namespace

void SetStopHandler(StopHandler h) {
  rt::MutexGuard g(g_stop_m);
  g_stop = std::move(h);
}

void StopBox(std::string_view prefix, std::string_view text) {
  Trace(prefix, text);
  StopHandler h;
  {
    rt::MutexGuard g(g_stop_m);
    h = g_stop;
  }
  if (h) h(text);
}

}  // namespace rt
