// POP3 retrieval benchmark: SESSIONS clients at once, each logged in to a mailbox of its own,
// fetch (RETR) and delete (DELE) every message and QUIT; the time until the last QUIT is
// answered gives messages per second. The same client runs against our server and against
// Dovecot (run.sh starts both); while it runs it samples the memory of the server's processes.
//
//   pop3_bench prepare-ours DATAFOLDER MAILBOXES MESSAGES SIZE
//   pop3_bench prepare-maildir HOMEFOLDER MAILBOXES MESSAGES SIZE
//   pop3_bench serve DATAFOLDER PORT MAILBOXES      (our server; ends when stdin closes)
//   pop3_bench client PORT MAILBOXES MESSAGES SERVERPID [PIPELINE]
//
// Mailboxes are "box0", "box1", ... with the password "pw"; MESSAGES is the total over all.
// With BUSY=1 in the environment each session is a client process of its own that parses every
// reply in full, as a mail program does (each line of a message unstuffed and copied, its
// octets counted): the clients then take cores the server would use. The client also reports
// the server's CPU time a message: user and system time of the server's process and all its
// descendants, those already ended included.
#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/brand.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/options.h"
#include "core/stores.h"
#include "core/table_files.h"
#include "net/callback.h"
#include "net/startup.h"
#include "rt/thread.h"
#include "server/pop3/pop_server.h"

namespace {

constexpr int32_t kStop = rt::EVENT_User + 1;
const std::string kEnvelope =
    "MAIL FROM: <sender@bench.example>\r\nRCPT TO: <box@bench.example>\r\nDATA\r\n";

double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A message of exactly `size` bytes with CR LF lines of at most 78 characters, no final CR LF.
std::string Message(int box, int n, size_t size) {
  std::string m = "From: sender@bench.example\r\nTo: box" + std::to_string(box) +
                  "@bench.example\r\nSubject: message " + std::to_string(n) + "\r\n\r\n";
  for (int line = 0; m.size() < size; ++line) {
    std::string l = "line " + std::to_string(line) + " " + std::string(66, char('a' + line % 26));
    m += l + "\r\n";
  }
  m.resize(size);
  if (m.back() == '\r') m.back() = 'x';
  return m;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

int Prepare(bool ours, const std::string& root, int boxes, int messages, size_t size) {
  ::mkdir(root.c_str(), 0755);
  const std::string base = ours ? root + "/MailBoxes" : root;
  ::mkdir(base.c_str(), 0755);
  for (int b = 0; b < boxes; ++b) {
    const int count = messages / boxes + (b < messages % boxes ? 1 : 0);
    std::string dir = base + "/box" + std::to_string(b);
    ::mkdir(dir.c_str(), 0755);
    if (!ours) {
      dir += "/Maildir";
      ::mkdir(dir.c_str(), 0755);
      for (const char* sub : {"/cur", "/new", "/tmp"}) ::mkdir((dir + sub).c_str(), 0755);
    }
    for (int n = 1; n <= count; ++n) {
      char name[64];
      if (ours)
        std::snprintf(name, sizeof name, "/File%07d.eml", n);
      else
        std::snprintf(name, sizeof name, "/cur/%d.M%dP1.bench:2,S", 1700000000 + n, n);
      WriteFile(dir + name, (ours ? kEnvelope : std::string()) + Message(b, n, size));
    }
  }
  return 0;
}

// Our server on this process's main thread, with the mailboxes' rows and the store rebuilt
// from the folders as at start-up.
int Serve(const std::string& root, uint16_t port, int boxes) {
  const rt::ThreadNo main = rt::Attach("main");
  core::GlobalBrand().INFO.DATAPATH = root;
  core::GlobalBrand().INFO.FULLNAME = "Bench 1.0";
  core::InitStores();
  core::SetTableFileNames();
  core::InitMailStore();
  {
    core::GlobalLock g;
    core::GlobalOptions.IPRulesPOPDefault = 0;
    for (int b = -1; b < boxes; ++b) {
      core::qMailBoxes.rec = core::MailBoxRecord{};
      core::qMailBoxes.rec.MAILBOXNAME = b < 0 ? std::string(" outbox") : "box" + std::to_string(b);
      if (b >= 0) core::qMailBoxes.rec.PASSWORD = "pw";
      core::qMailBoxes.Add();
    }
  }
  core::LoadMailStore();
  net::_DLLStartUpEntry();
  server::POPServer pop;
  pop.SUPPRESSERRORMSG = 1;
  pop.Init(net::NET_SimplrIzavud);
  pop.INACTIVETIMEOUT = 600 * 100;
  pop.Open("127.0.0.1", port);
  if (pop.ERROR != 0) {
    std::fprintf(stderr, "cannot listen on %u\n", port);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  std::thread watch([main] {
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    rt::Post(main, kStop);
  });
  for (;;) {
    const rt::Event ev = rt::NextEvent();
    if (ev.number == kStop) break;
    pop.TakeEvent(ev.number, ev.param);
  }
  watch.join();
  pop.Kill();
  net::NetCloseCallBackWindow();
  net::NetJoinCallBackWindow(10000);
  return 0;
}

// ---- the client

class Conn {
 public:
  explicit Conn(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) fd_ = -1;
  }
  ~Conn() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Ok() const { return fd_ >= 0; }
  bool Send(const std::string& s) {
    return ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == ssize_t(s.size());
  }
  // The next line without CR LF; false at the end of the stream.
  bool Line(std::string& line) {
    for (;;) {
      const size_t nl = buf_.find("\r\n", at_);
      if (nl != std::string::npos) {
        line.assign(buf_, at_, nl - at_);
        at_ = nl + 2;
        return true;
      }
      if (!Fill()) return false;
    }
  }
  // A multi-line body up to its "." line, each line unstuffed and kept as a mail program
  // keeps it; the octets of the message.
  int64_t ParsedBody() {
    std::string message, line;
    for (;;) {
      if (!Line(line)) return -1;
      if (line == ".") break;
      const size_t skip = !line.empty() && line[0] == '.' ? 1 : 0;
      message.append(line, skip, std::string::npos);
      message += "\r\n";
    }
    return int64_t(message.size());
  }
  // A multi-line body up to its "." line; the number of bytes before the end line.
  int64_t Body(bool parsed = false) {
    if (parsed) return ParsedBody();
    // Counted from at_: a fill moves what is unread to the front of the buffer.
    size_t scanned = 0;
    for (;;) {
      if (buf_.compare(at_, 3, ".\r\n") == 0) {
        at_ += 3;
        return 0;
      }
      const size_t end = buf_.find("\r\n.\r\n", at_ + scanned);
      if (end != std::string::npos) {
        const int64_t n = int64_t(end + 2 - at_);
        at_ = end + 5;
        return n;
      }
      const size_t unread = buf_.size() - at_;
      scanned = unread < 4 ? 0 : unread - 4;
      if (!Fill()) return -1;
    }
  }

 private:
  bool Fill() {
    if (at_ > 0) {
      buf_.erase(0, at_);
      at_ = 0;
    }
    char b[65536];
    const ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) return false;
    buf_.append(b, size_t(n));
    return true;
  }
  int fd_ = -1;
  std::string buf_;
  size_t at_ = 0;
};

// Sessions of one mailbox: every message fetched and deleted; false on any unexpected reply.
// With `pipeline` 1 each command waits for the reply to the one before (as most mail programs
// do: RETR, the message, DELE, its reply), and each RETR's time from its send to the message's
// last byte goes to `retr`; with more, the commands of that many messages (RETR and DELE each)
// go at once, then their replies are read.
bool Session(uint16_t port, int box, int pipeline, bool parsed, int64_t& fetched, int64_t& bytes,
             double& login, double& quit, std::vector<double>& retr) {
  const double t0 = Now();
  Conn c(port);
  std::string line;
  auto cmd = [&](const std::string& s) {
    return c.Send(s + "\r\n") && c.Line(line) && line.starts_with("+OK");
  };
  if (!c.Ok() || !c.Line(line) || !line.starts_with("+OK")) return false;
  if (!cmd("USER box" + std::to_string(box)) || !cmd("PASS pw")) return false;
  login = Now() - t0;
  if (!cmd("STAT")) return false;
  const int count = std::atoi(line.c_str() + 4);
  if (pipeline == 1) retr.reserve(size_t(count));
  for (int first = 1; first <= count; first += pipeline) {
    if (pipeline == 1) {
      const double sent = Now();
      if (!cmd("RETR " + std::to_string(first))) return false;
      const int64_t got = c.Body(parsed);
      if (got < 0) return false;
      retr.push_back(Now() - sent);
      bytes += got;
      ++fetched;
      if (!cmd("DELE " + std::to_string(first))) return false;
      continue;
    }
    const int last = std::min(count, first + pipeline - 1);
    std::string batch;
    for (int n = first; n <= last; ++n)
      batch += "RETR " + std::to_string(n) + "\r\nDELE " + std::to_string(n) + "\r\n";
    if (!c.Send(batch)) return false;
    for (int n = first; n <= last; ++n) {
      if (!c.Line(line) || !line.starts_with("+OK")) return false;
      const int64_t got = c.Body(parsed);
      if (got < 0) return false;
      bytes += got;
      ++fetched;
      if (!c.Line(line) || !line.starts_with("+OK")) return false;
    }
  }
  const double t = Now();
  const bool ok = cmd("QUIT");
  quit = Now() - t;
  return ok;
}

// A process of /proc: its parent and its CPU ticks (user and system, its waited-for children's
// included).
struct Proc {
  pid_t pid, ppid;
  double ticks;
};

// `root` and its descendants, as /proc shows them now.
std::vector<Proc> Tree(pid_t root) {
  std::vector<Proc> procs;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      const pid_t pid = std::atoi(e->d_name);
      if (pid <= 0) continue;
      std::ifstream f("/proc/" + std::string(e->d_name) + "/stat");
      std::string s;
      std::getline(f, s);
      const size_t close = s.rfind(')');
      if (close == std::string::npos) continue;
      // After the name: state ppid ... utime(14) stime(15) cutime(16) cstime(17).
      std::vector<std::string> fields;
      size_t at = close + 2;
      while (at < s.size() && fields.size() < 15) {
        const size_t sp = s.find(' ', at);
        fields.push_back(s.substr(at, sp == std::string::npos ? std::string::npos : sp - at));
        at = sp == std::string::npos ? s.size() : sp + 1;
      }
      if (fields.size() < 15) continue;
      procs.push_back(Proc{pid, std::atoi(fields[1].c_str()),
                           std::atof(fields[11].c_str()) + std::atof(fields[12].c_str()) +
                               std::atof(fields[13].c_str()) + std::atof(fields[14].c_str())});
    }
    ::closedir(d);
  }
  std::vector<Proc> tree;
  for (const Proc& p : procs)
    if (p.pid == root) tree.push_back(p);
  for (size_t i = 0; i < tree.size(); ++i)
    for (const Proc& p : procs)
      if (p.ppid == tree[i].pid) tree.push_back(p);
  return tree;
}

// The proportional set size (KiB) of a process and its descendants.
int64_t TreePss(pid_t root) {
  int64_t total = 0;
  for (const Proc& p : Tree(root)) {
    std::ifstream f("/proc/" + std::to_string(p.pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("Pss:", 0) == 0) total += std::atoll(line.c_str() + 4);
  }
  return total;
}

// The CPU time (ms) a process and its descendants have used, those ended and waited for by
// their parents included.
double TreeCpuMs(pid_t root) {
  double ticks = 0;
  for (const Proc& p : Tree(root)) ticks += p.ticks;
  return ticks * 1000.0 / double(::sysconf(_SC_CLK_TCK));
}

// What a session's process tells its parent.
struct SessionResult {
  int ok;
  int64_t fetched, bytes;
  double login, quit;
};

int Client(uint16_t port, int boxes, int messages, pid_t server, int pipeline) {
  const char* busy_env = std::getenv("BUSY");
  const std::string busy_kind = busy_env ? busy_env : "";
  // BUSY=python: each session is the Python client (busy_client.py, named by BUSY_CLIENT).
  const char* script = std::getenv("BUSY_CLIENT");
  const bool python = busy_kind == "python";
  if (python && !script) return 1;
  const bool busy = busy_kind == "1" || python;
  std::vector<int64_t> fetched(size_t(boxes), 0), bytes(size_t(boxes), 0);
  std::vector<double> login(size_t(boxes), 0), quit(size_t(boxes), 0);
  std::vector<std::vector<double>> retr(static_cast<size_t>(boxes));
  std::atomic<int> failed{0};
  const double cpu0 = TreeCpuMs(server);
  const double t0 = Now();
  // Busy: a process a session, forked before any thread of ours starts.
  std::vector<std::pair<pid_t, int>> children;  // pid, the read end of its result pipe
  if (busy) {
    for (int b = 0; b < boxes; ++b) {
      int fds[2];
      if (::pipe(fds) != 0) return 1;
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(fds[0]);
        if (python) {
          ::dup2(fds[1], 1);
          const std::string args[] = {std::to_string(port), std::to_string(b),
                                      std::to_string(pipeline)};
          ::execlp("python3", "python3", script, args[0].c_str(), args[1].c_str(), args[2].c_str(),
                   nullptr);
          ::_exit(127);
        }
        SessionResult r{};
        std::vector<double> unused;
        r.ok = Session(port, b, pipeline, true, r.fetched, r.bytes, r.login, r.quit, unused);
        const ssize_t n = ::write(fds[1], &r, sizeof r);
        ::_exit(n == ssize_t(sizeof r) ? 0 : 1);
      }
      ::close(fds[1]);
      if (pid < 0) return 1;
      children.emplace_back(pid, fds[0]);
    }
  }
  std::atomic<bool> done{false};
  std::atomic<int64_t> peak{0};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max<int64_t>(peak, TreePss(server));
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  std::vector<std::thread> sessions;
  for (int b = 0; !busy && b < boxes; ++b)
    sessions.emplace_back([&, b] {
      if (!Session(port, b, pipeline, false, fetched[size_t(b)], bytes[size_t(b)],
                   login[size_t(b)], quit[size_t(b)], retr[size_t(b)]))
        ++failed;
    });
  for (auto& t : sessions) t.join();
  for (size_t b = 0; b < children.size(); ++b) {
    SessionResult r{};
    if (::read(children[b].second, &r, sizeof r) != ssize_t(sizeof r) || !r.ok) ++failed;
    ::close(children[b].second);
    int status = 0;
    ::waitpid(children[b].first, &status, 0);
    fetched[b] = r.fetched, bytes[b] = r.bytes, login[b] = r.login, quit[b] = r.quit;
  }
  const double t1 = Now();
  const double cpu1 = TreeCpuMs(server);
  done = true;
  sampler.join();
  int64_t n = 0, total = 0;
  for (int b = 0; b < boxes; ++b) n += fetched[size_t(b)], total += bytes[size_t(b)];
  std::vector<double> all;
  for (const auto& r : retr) all.insert(all.end(), r.begin(), r.end());
  std::sort(all.begin(), all.end());
  auto at = [&](double q) { return all.empty() ? 0.0 : all[size_t(q * double(all.size() - 1))] * 1e6; };
  std::printf(
      "%lld of %d messages (%lld bytes) in %.3f s = %.1f msg/s; peak pss %lld KiB; "
      "%d sessions failed; longest QUIT %.3f s; longest login %.3f s; "
      "RETR median %.0f us, p99 %.0f us; server cpu %.4f ms/msg\n",
      static_cast<long long>(n), messages, static_cast<long long>(total), t1 - t0,
      double(n) / (t1 - t0), static_cast<long long>(peak.load()), failed.load(),
      *std::max_element(quit.begin(), quit.end()), *std::max_element(login.begin(), login.end()),
      at(0.5), at(0.99), n > 0 ? (cpu1 - cpu0) / double(n) : 0.0);
  return failed == 0 && n == messages ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "prepare-ours" || mode == "prepare-maildir") && argc == 6)
    return Prepare(mode == "prepare-ours", argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                   size_t(std::atoll(argv[5])));
  if (mode == "serve" && argc == 5)
    return Serve(argv[2], uint16_t(std::atoi(argv[3])), std::atoi(argv[4]));
  if (mode == "client" && (argc == 6 || argc == 7))
    return Client(uint16_t(std::atoi(argv[2])), std::atoi(argv[3]), std::atoi(argv[4]),
                  std::atoi(argv[5]), argc == 7 ? std::max(1, std::atoi(argv[6])) : 1);
  std::fprintf(stderr,
               "usage: pop3_bench prepare-ours|prepare-maildir FOLDER MAILBOXES MESSAGES SIZE\n"
               "       pop3_bench serve DATAFOLDER PORT MAILBOXES\n"
               "       pop3_bench client PORT MAILBOXES MESSAGES SERVERPID [PIPELINE]\n");
  return 2;
}
