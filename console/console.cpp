#include "console/console.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "console/gate.h"
#include "console/server.h"
#include "rt/durable.h"
#include "rt/mutex.h"
#include "rt/prompt.h"
#include "rt/safe_path.h"
#include "rt/trace.h"
#include "rt/window.h"

namespace console {

namespace {
constexpr const char* kHost = "127.0.0.1";
}

Console::Console() : impl_(std::make_unique<Impl>()) {}

Console::~Console() {
  Stop();
}

bool Console::Start(const Options& options) {
  Stop();
  Impl& m = *impl_;
  m.options = options;
  m.error.clear();
  m.stopping = false;
  m.gate = std::make_unique<Gate>(options.token.empty() ? RandomHex(16) : options.token,
                                  options.folder);
  m.server = std::make_unique<DoorServer>();
  DoorServer& s = *m.server;
  s.set_payload_max_length(options.max_body);
  m.Route();

  int port = options.port;
  if (!m.door.Open(kHost, port)) {
    const int e = errno;
    m.error = "cannot listen on " + std::string(kHost) + ":" + std::to_string(options.port) + " (" +
              std::strerror(e) +
              "); start the program with /console=PORT to use another "
              "port (/console=0: any free one), or /noconsole to run without it";
    m.door.Close();
    m.server.reset();
    return false;
  }
  m.gate->SetPort(port);
  rt::SetConsoleAttached(true);
  m.pool = std::make_unique<BoundedPool>(Impl::kThreads, Impl::kMaxQueued);
  DoorLimits limits;
  limits.request_ms = options.request_ms;
  limits.max_body = options.max_body;
  m.door.Run(limits, [&m](int sock, std::string request) {
    auto job = [&m, sock, request = std::move(request)]() mutable {
      m.server->ServeRead(sock, std::move(request), m.options.write_ms);
    };
    if (!m.pool->TryEnqueue(std::move(job))) {
      static constexpr char kBusy[] =
          "HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
      [[maybe_unused]] ssize_t n =
          ::send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      ::close(sock);
    }
  });
  return true;
}

int Console::WaitingRequests() const {
  return impl_->waiting_polls.load();
}

void Console::Stop() {
  Impl& m = *impl_;
  if (!m.server) return;
  m.stopping = true;
  rt::NotifyUiChange();  // wakes the requests that wait for news
  m.door.Close();
  m.pool.reset();  // serves what was read, then ends its threads
  m.server.reset();
  rt::SetConsoleAttached(false);
}

bool Console::Running() const {
  return impl_->server != nullptr;
}

int Console::Port() const {
  return impl_->gate ? impl_->gate->Port() : 0;
}

const std::string& Console::Token() const {
  static const std::string none;
  return impl_->gate ? impl_->gate->Token() : none;
}

std::string Console::Address() const {
  return "http://" + std::string(kHost) + ":" + std::to_string(Port()) + "/?token=" + Token();
}

const std::string& Console::Error() const {
  return impl_->error;
}

void Console::SetPictureSource(PictureSource source) {
  rt::MutexGuard g(impl_->pictures_mu);
  impl_->pictures = std::move(source);
}

std::optional<Options> OptionsFromSwitches(const rt::Switches& switches, std::string* error) {
  if (switches.Has("/noconsole")) return std::nullopt;
  Options o;
  if (auto v = switches.Value("/console")) {
    char* end = nullptr;
    long port = std::strtol(v->c_str(), &end, 10);
    if (v->empty() || *end != 0 || port < 0 || port > 65535) {
      if (error) *error = "/console=" + *v + " is not a port number (0 to 65535)";
      return std::nullopt;
    }
    o.port = int(port);
  }
  if (auto v = switches.Value("/consolequiet")) {
    char* end = nullptr;
    long long s = std::strtoll(v->c_str(), &end, 10);
    if (v->empty() || *end != 0 || s < kMinQuietS || s > kMaxQuietS) {
      if (error)
        *error = "/consolequiet=" + *v + " is not a number of seconds (" +
                 std::to_string(kMinQuietS) + " to " + std::to_string(kMaxQuietS) + ")";
      return std::nullopt;
    }
    o.quiet_ms = s * 1000;
  }
  return o;
}

std::string KeptToken(const std::string& file, bool renew, std::string* folder) {
  // "TOKEN\nFOLDER\n", 32 hex digits each; the file of an earlier version has the token only.
  std::string kept;
  rt::ReadFileNoLinks(file, kept, 128);
  std::string lines[2];
  for (size_t i = 0, at = 0; i < 2 && at < kept.size(); ++i) {
    const size_t end = std::min(kept.find('\n', at), kept.size());
    lines[i] = kept.substr(at, end - at);
    at = end + 1;
    const bool hex = lines[i].size() == 32 && std::all_of(lines[i].begin(), lines[i].end(), [](char c) {
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                     });
    if (!hex) lines[i].clear();
  }
  const bool read = !renew && !lines[0].empty();
  std::string token = read ? lines[0] : RandomHex(16), secret = lines[1];
  if (secret.empty()) secret = RandomHex(16);
  if (folder) folder->clear();
  if ((!read || lines[1].empty()) &&
      rt::WriteFileDurable(file, token + "\n" + secret + "\n", rt::RenameMode::Replace, 0600) != 0)
    return read ? token : "";  // a new token that cannot be kept serves this run only
  if (folder) *folder = secret;
  return token;
}

bool StartFromSwitches(Console& console, const rt::Switches& switches,
                       const std::string& token_file) {
  std::string error;
  auto options = OptionsFromSwitches(switches, &error);
  if (options && !token_file.empty())
    options->token = KeptToken(token_file, switches.Has("/newtoken"), &options->folder);
  if (options && console.Start(*options)) {
    const std::string line = "Console: " + console.Address();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    // The trace may go to a file others read: the address without its token.
    rt::Trace("Console", "Console: http://" + std::string(kHost) + ":" +
                             std::to_string(console.Port()) +
                             "/ (the address with its token was written to standard output)");
    return true;
  }
  if (options) error = console.Error();
  if (error.empty()) return false;  // turned off by /noconsole
  const std::string line = "Console: not started: " + error;
  std::fprintf(stderr, "%s\n", line.c_str());
  rt::Trace("Console", line);
  return false;
}

}  // namespace console
