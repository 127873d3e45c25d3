#include "net/dialup/dun_pppd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "net/registry.h"
#include "net/text.h"
#include "net/trace.h"
#include "rt/mutex.h"
#include "rt/signal_stack.h"

extern char** environ;

namespace net {

int32_t PppdExitError(int status) {
  static constexpr std::array<int32_t, 20> kByCode = {
      628,  // 0: ended normally before the link was up
      635,  // 1: fatal error
      625,  // 2: option error (the peer file or our options)
      711,  // 3: not allowed to run (not root)
      711,  // 4: no PPP support in the kernel
      631,  // 5: ended by a signal
      633,  // 6: the serial port could not be locked
      633,  // 7: the serial port could not be opened
      651,  // 8: the connect script failed
      651,  // 9: the pty command failed
      734,  // 10: PPP negotiation failed
      645,  // 11: the peer failed to authenticate itself
      628,  // 12: idle
      628,  // 13: connect time limit
      628,  // 14: callback
      721,  // 15: the peer does not answer echo requests
      629,  // 16: the modem hung up
      737,  // 17: loopback detected
      651,  // 18: the init script failed
      691,  // 19: we failed to authenticate ourselves
  };
  if (WIFSIGNALED(status)) return DUN_ErrUserDisconnection;
  if (!WIFEXITED(status)) return DUN_ErrUnknown;
  const int code = WEXITSTATUS(status);
  return code >= 0 && size_t(code) < kByCode.size() ? kByCode[size_t(code)] : DUN_ErrUnknown;
}

namespace {

namespace fs = std::filesystem;

constexpr int32_t kForeignBase = 0x40000000;  // handles of links pppd runs for someone else
constexpr int64_t kEndWaitMs = 5000;          // a hung-up pppd gets this long before SIGKILL

bool ValidName(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '.') return false;
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == '/' || c == '\0' || c == '\n' || c == '\r'; });
}

// A value written into a pppd options file as one quoted word; false when it cannot be.
bool Quote(const std::string& v, std::string& out) {
  out = "\"";
  for (char c : v) {
    if (c == '\n' || c == '\r' || c == '\0') return false;
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return true;
}

// The words of a peer file's line, quotes removed.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> w;
  std::string cur;
  bool in = false, quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '#' && !quoted) break;
    if (c == '"' || c == '\'') {
      quoted = !quoted;
      in = true;
    } else if (!quoted && (c == ' ' || c == '\t')) {
      if (in) w.push_back(cur);
      cur.clear();
      in = false;
    } else {
      if (c == '\\' && i + 1 < line.size()) ++i;
      cur += line[i];
      in = true;
    }
  }
  if (in) w.push_back(cur);
  return w;
}

int IfaceIoctl(const std::string& iface, unsigned long request, std::string& out) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ifreq r{};
  std::snprintf(r.ifr_name, sizeof r.ifr_name, "%s", iface.c_str());
  const int rc = ::ioctl(fd, request, &r);
  ::close(fd);
  if (rc != 0) return -1;
  if (request == SIOCGIFFLAGS) {
    out = (r.ifr_flags & IFF_UP) ? "up" : "";
    return 0;
  }
  char buf[INET_ADDRSTRLEN] = {};
  const auto* a = reinterpret_cast<const sockaddr_in*>(&r.ifr_addr);
  ::inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
  out = buf;
  return 0;
}

class PppdBackend : public DUNBackend {
 public:
  explicit PppdBackend(PppdConfig c) : c_(std::move(c)) {
    if (c_.peersFolder.empty()) c_.peersFolder = "/etc/ppp/peers";
  }
  // Every pppd this backend started is ended, and its watcher waited for (bounded).
  ~PppdBackend() override {
    std::vector<std::shared_ptr<Link>> links;
    {
      rt::MutexGuard g(m_);
      links = links_;
    }
    for (auto& l : links) Stop(*l);
    rt::UniqueGuard g(m_);
    cv_.wait_for(g, std::chrono::milliseconds(3 * kEndWaitMs), [&] { return watchers_ == 0; });
  }

  bool Load() override {
    if (c_.program.empty()) {
      for (const char* p : {"/usr/sbin/pppd", "/sbin/pppd"})
        if (::access(p, X_OK) == 0) c_.program = p;
    }
    return !c_.program.empty() && ::access(c_.program.c_str(), X_OK) == 0;
  }

  int32_t ListEntries(std::vector<std::string>& names) override {
    std::error_code ec;
    fs::directory_iterator it(c_.peersFolder, ec);
    if (ec) return ec == std::errc::no_such_file_or_directory ? 0 : 621;
    for (const auto& e : it) {
      const std::string n = e.path().filename().string();
      if (ValidName(n) && n.back() != '~' && e.is_regular_file(ec)) names.push_back(n);
    }
    return 0;
  }

  int32_t EntryDialParams(const std::string& entry, DUNEntryInfo& out) override {
    // The password lives in pppd's secrets files, which this program does not read.
    return ReadPeer(entry, [&](const std::vector<std::string>& w) {
      if (w.size() >= 2 && w[0] == "user") out.user = w[1];
      if (w.size() >= 2 && w[0] == "remotename") out.domain = w[1];
    });
  }

  int32_t EntryProperties(const std::string& entry, DUNEntryInfo& out) override {
    // The number a Debian-style connect line hands to chat with "-T".
    return ReadPeer(entry, [&](const std::vector<std::string>& w) {
      if (w.size() < 2 || w[0] != "connect") return;
      const std::vector<std::string> cmd = Words(w[1]);
      for (size_t i = 0; i + 1 < cmd.size(); ++i)
        if (cmd[i] == "-T") out.localNumber = cmd[i + 1];
    });
  }

  int32_t NewHandle() override { return next_.fetch_add(1); }

  int32_t Dial(int32_t handle, const DUNDialParams& p, DUNProgress progress) override {
    if (!ValidName(p.entry) || !fs::is_regular_file(Peer(p.entry))) return DUN_ErrNoEntry;
    // Values go to pppd in a private options file, not on its command line where every user
    // of the machine could read them.
    std::string options;
    std::string q;
    if (!p.user.empty()) {
      if (!Quote(p.user, q)) return 604;
      options += "user " + q + "\n";
    }
    if (!p.password.empty()) {
      if (!Quote(p.password, q)) return 604;
      options += "password " + q + "\n";
    }
    if (!p.phone.empty()) {
      if (!Quote("PHONE_NUMBER=" + p.phone, q)) return 604;
      options += "set " + q + "\n";
    }
    auto link = std::make_shared<Link>();
    link->handle = handle;
    link->entry = p.entry;
    link->progress = std::move(progress);
    if (!options.empty()) {
      char path[] = "/tmp/ms-dun-XXXXXX";
      const int fd = ::mkostemp(path, O_CLOEXEC);
      if (fd < 0) return DUN_ErrUnknown;
      const bool ok = ::write(fd, options.data(), options.size()) == ssize_t(options.size());
      ::close(fd);
      link->optionsFile = path;
      if (!ok) {
        ::unlink(path);
        return DUN_ErrUnknown;
      }
    }
    std::vector<std::string> args = {c_.program, "call", p.entry};
    if (!link->optionsFile.empty()) {
      args.push_back("file");
      args.push_back(link->optionsFile);
    }
    for (const char* a : {"nodetach", "logfd", "2"}) args.emplace_back(a);
    int out[2];
    if (::pipe2(link->wake, O_CLOEXEC | O_NONBLOCK) != 0) return DUN_ErrUnknown;
    if (::pipe2(out, O_CLOEXEC) != 0) return DUN_ErrUnknown;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, c_.program.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      return DUN_ErrServiceStart;
    }
    link->pid = pid;
    link->out = out[0];
    link->state = DUN_StateConnectDevice;
    {
      rt::MutexGuard g(m_);
      links_.push_back(link);
      ++watchers_;
    }
    std::thread([this, link] {
      rt::SignalStackScope stack;
      Watch(*link);
    }).detach();
    NetLog(NET_LogInfo, "PppdBackend", "pppd started for entry ", p.entry, ": pid ", pid);
    return 0;
  }

  int32_t HangUp(int32_t handle) override {
    if (handle >= kForeignBase) return HangUpForeign(handle);
    std::shared_ptr<Link> l = Get(handle);
    if (!l) return handle > 0 && handle < next_ ? 0 : DUN_ErrInvalidHandle;
    Stop(*l);
    return 0;
  }

  int32_t ListConnections(std::vector<DUNConnection>& out) override {
    std::vector<std::string> ours;
    {
      rt::MutexGuard g(m_);
      for (const auto& l : links_) {
        if (l->ended) continue;
        out.push_back({l->handle, l->entry});
        if (!l->iface.empty()) ours.push_back(l->iface);
      }
    }
    for (const auto& [iface, index] : PppInterfaces())
      if (std::find(ours.begin(), ours.end(), iface) == ours.end())
        out.push_back({kForeignBase + index, iface});
    return 0;
  }

  int32_t ConnectStatus(int32_t handle, DUNStatus& out) override {
    out.deviceType = "modem";
    if (handle >= kForeignBase) {
      const std::string iface = ForeignIface(handle);
      std::string up;
      if (iface.empty() || IfaceIoctl(iface, SIOCGIFFLAGS, up) != 0) return DUN_ErrInvalidHandle;
      out.state = up.empty() ? DUN_StateDisconnected : DUN_StateConnected;
      out.deviceName = iface;
      return 0;
    }
    std::shared_ptr<Link> l = Get(handle);
    if (!l) return DUN_ErrInvalidHandle;
    rt::MutexGuard g(m_);
    out.state = l->state;
    out.error = 0;
    out.deviceName = l->iface.empty() ? "pppd" : l->iface;
    return 0;
  }

  int32_t Projection(int32_t handle, std::string& ip, std::string& server_ip) override {
    std::string iface;
    if (handle >= kForeignBase) {
      iface = ForeignIface(handle);
    } else if (std::shared_ptr<Link> l = Get(handle)) {
      rt::MutexGuard g(m_);
      if (l->state != DUN_StateConnected) return 730;
      ip = l->ip;
      server_ip = l->serverIp;
      return 0;
    }
    if (iface.empty() || IfaceIoctl(iface, SIOCGIFADDR, ip) != 0 ||
        IfaceIoctl(iface, SIOCGIFDSTADDR, server_ip) != 0)
      return 730;
    return 0;
  }

  int32_t ListDevices(std::vector<DUNDevice>& out) override {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(c_.devFolder, ec)) {
      const std::string n = e.path().filename().string();
      for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"})
        if (n.starts_with(prefix)) out.push_back({"modem", e.path().string()});
    }
    return 0;
  }

  int32_t CreateEntry() override { return NotAvailable("Adding a phone book entry"); }
  int32_t EditEntry(const std::string&) override {
    return NotAvailable("Editing a phone book entry");
  }

  int32_t DeleteEntry(const std::string& entry) override {
    if (!ValidName(entry)) return DUN_ErrNoEntry;
    std::error_code ec;
    return fs::remove(Peer(entry), ec) ? 0 : DUN_ErrNoEntry;
  }

  int32_t ValidateEntryName(const std::string& name) override {
    if (!ValidName(name)) return DUN_ErrInvalidEntryName;
    std::error_code ec;
    return fs::exists(Peer(name), ec) ? DUN_ErrAlreadyExists : 0;
  }

  int32_t RenameEntry(const std::string& from, const std::string& to) override {
    if (!ValidName(from) || !fs::is_regular_file(Peer(from))) return DUN_ErrNoEntry;
    if (const int32_t v = ValidateEntryName(to); v != 0) return v;
    return ::rename(Peer(from).c_str(), Peer(to).c_str()) == 0 ? 0 : 624;
  }

 private:
  struct Link {
    int32_t handle = 0;
    std::string entry;
    DUNProgress progress;
    std::string optionsFile;
    pid_t pid = 0;
    int out = -1;
    int wake[2] = {-1, -1};  // Stop wakes the watcher through it; closed with the link
    // Under the backend's mutex:
    int32_t state = DUN_StateOpenPort;
    std::string iface, ip, serverIp;
    bool hangUp = false;  // asked to end
    bool ended = false;   // pppd has exited
    ~Link() {
      for (int fd : wake)
        if (fd >= 0) ::close(fd);
      if (!optionsFile.empty()) ::unlink(optionsFile.c_str());
    }
  };

  std::string Peer(const std::string& entry) const { return c_.peersFolder + "/" + entry; }

  template <class F>
  int32_t ReadPeer(const std::string& entry, F each) {
    if (!ValidName(entry)) return DUN_ErrNoEntry;
    std::ifstream in(Peer(entry));
    if (!in) return DUN_ErrNoEntry;
    std::string line;
    for (int n = 0; n < 10000 && std::getline(in, line); ++n) each(Words(line));
    return 0;
  }

  static int32_t NotAvailable(const char* what) {
    NetLog(NET_LogError, "PppdBackend", what,
           " -> not available in this version: phone-book entries are pppd peer files");
    return DUN_ErrNotSupported;
  }

  std::shared_ptr<Link> Get(int32_t handle) {
    rt::MutexGuard g(m_);
    for (auto& l : links_)
      if (l->handle == handle) return l;
    return nullptr;
  }

  // Asks the link's watcher to end pppd; it does, outside every lock.
  void Stop(Link& l) {
    {
      rt::MutexGuard g(m_);
      l.hangUp = true;
    }
    if (l.wake[1] >= 0) (void)!::write(l.wake[1], "x", 1);
  }

  // Follows one pppd from its start to its end: its log lines move the dial's state on, its
  // exit status is the dial's error when the link never came up.
  void Watch(Link& l) {
    std::string buf;
    bool killed = false;
    int64_t kill_at = -1;
    using Clock = std::chrono::steady_clock;
    const auto ms = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
          .count();
    };
    for (bool open = true; open;) {
      pollfd p[2] = {{l.out, POLLIN, 0}, {l.wake[0], POLLIN, 0}};
      ::poll(p, 2, 1000);
      if (p[1].revents & POLLIN) {
        char c[16];
        while (::read(l.wake[0], c, sizeof c) > 0) {
        }
      }
      bool hang_up;
      {
        rt::MutexGuard g(m_);
        hang_up = l.hangUp;
      }
      if (hang_up && !killed) {
        ::kill(l.pid, SIGTERM);
        killed = true;
        kill_at = ms() + kEndWaitMs;
      } else if (killed && kill_at >= 0 && ms() > kill_at) {
        ::kill(l.pid, SIGKILL);
        kill_at = -1;
      }
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char chunk[4096];
        const ssize_t n = ::read(l.out, chunk, sizeof chunk);
        if (n <= 0) {
          open = false;
        } else {
          buf.append(chunk, size_t(n));
          for (size_t eol; (eol = buf.find('\n')) != std::string::npos;) {
            Line(l, buf.substr(0, eol));
            buf.erase(0, eol + 1);
          }
          if (buf.size() > 65536) buf.clear();
        }
      }
    }
    ::close(l.out);
    int status = 0;
    while (::waitpid(l.pid, &status, 0) < 0 && errno == EINTR) {
    }
    int32_t state;
    bool report;
    {
      rt::MutexGuard g(m_);
      l.ended = true;
      state = l.state;
      report = !l.hangUp && l.state != DUN_StateConnected;
    }
    NetLog(NET_LogInfo, "PppdBackend", "pppd ", l.pid, " for entry ", l.entry, " ended: status ",
           status);
    if (report && l.progress) l.progress(l.handle, state, PppdExitError(status));
    rt::MutexGuard g(m_);
    std::erase_if(links_, [&](const std::shared_ptr<Link>& x) { return x.get() == &l; });
    --watchers_;
    cv_.notify_all();
  }

  // One log line of pppd.
  void Line(Link& l, const std::string& line) {
    NetLogDetail(NET_LogInfo, "PppdBackend", "pppd ", l.pid, ": ", line);
    int32_t state = -1;
    {
      rt::MutexGuard g(m_);
      const auto word = [&](std::string_view head) {
        const size_t at = line.find(head);
        if (at == std::string::npos) return std::string();
        std::istringstream rest(line.substr(at + head.size()));
        std::string w;
        rest >> w;
        return w;
      };
      if (std::string w = word("Using interface "); !w.empty()) l.iface = w;
      if (std::string w = word("Connect: "); !w.empty()) l.iface = w;
      if (std::string w = word("local  IP address "); !w.empty()) l.ip = w;
      if (std::string w = word("remote IP address "); !w.empty()) l.serverIp = w;
      int32_t next = l.state;
      if (!l.iface.empty() && next < DUN_StateDeviceConnected) next = DUN_StateDeviceConnected;
      if (line.find("authentication succeeded") != std::string::npos) next = DUN_StateAuthenticated;
      if (!l.ip.empty() && !l.serverIp.empty()) next = DUN_StateConnected;
      if (next != l.state) state = l.state = next;
    }
    if (state >= 0 && l.progress) l.progress(l.handle, state, 0);
  }

  // The ppp interfaces of this network namespace, with their index.
  static std::vector<std::pair<std::string, int32_t>> PppInterfaces() {
    std::vector<std::pair<std::string, int32_t>> out;
    if (struct if_nameindex* all = ::if_nameindex()) {
      for (struct if_nameindex* i = all; i->if_index != 0 && i->if_name; ++i)
        if (std::string_view(i->if_name).starts_with("ppp"))
          out.emplace_back(i->if_name, int32_t(i->if_index));
      ::if_freenameindex(all);
    }
    return out;
  }

  static std::string ForeignIface(int32_t handle) {
    char name[IF_NAMESIZE] = {};
    return ::if_indextoname(unsigned(handle - kForeignBase), name) ? name : "";
  }

  // A link pppd runs for someone else is theirs to end: no process we did not start is ever
  // signalled.
  int32_t HangUpForeign(int32_t handle) {
    (void)handle;
    return DUN_ErrInvalidHandle;
  }

  PppdConfig c_;
  std::atomic<int32_t> next_{1};
  rt::Mutex m_{rt::LockRank::kLeaf, "the pppd dial-up links"};
  rt::CondVar cv_{rt::LockRank::kAnyLock, "the pppd watchers' ends"};
  std::vector<std::shared_ptr<Link>> links_;
  int watchers_ = 0;
};

}  // namespace

std::shared_ptr<DUNBackend> MakePppdBackend(const PppdConfig& config) {
  return std::make_shared<PppdBackend>(config);
}

std::shared_ptr<DUNBackend> MakePppdBackend() {
  PppdConfig c;
  uint8_t found = 0;
  constexpr std::string_view key = "SOFTWARE\\Orvendale\\Wirelace\\DialUp";
  c.peersFolder = NetGetRegValue(HKEY_LOCAL_MACHINE, key, "PeersFolder", REG_SZ, found);
  c.program = NetGetRegValue(HKEY_LOCAL_MACHINE, key, "Pppd", REG_SZ, found);
  return MakePppdBackend(c);
}

}  // namespace net
