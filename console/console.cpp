#include "console/console.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "console/pool.h"
#include "console/server.h"
#include "rt/prompt.h"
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
  m.gate = std::make_unique<Gate>(options.token.empty() ? RandomHex(16) : options.token);
  m.server = std::make_unique<httplib::Server>();
  httplib::Server& s = *m.server;
  s.new_task_queue = [] { return new BoundedPool(Impl::kThreads, Impl::kMaxQueued); };
  // Only SO_REUSEADDR: SO_REUSEPORT would let a second program share the port unnoticed.
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    fcntl(sock, F_SETFD, FD_CLOEXEC);
  });
  s.set_keep_alive_timeout(2);
  s.set_read_timeout(5);
  s.set_write_timeout(5);
  s.set_payload_max_length(options.max_body);
  m.Route();

  int port = options.port;
  bool bound = port == 0 ? (port = s.bind_to_any_port(kHost)) > 0 : s.bind_to_port(kHost, port);
  if (!bound) {
    m.error = "cannot listen on " + std::string(kHost) + ":" + std::to_string(options.port);
    m.server.reset();
    return false;
  }
  m.gate->SetPort(port);
  rt::SetConsoleAttached(true);
  m.listening = true;
  m.thread = std::thread([&m, &s] {
    s.listen_after_bind();
    m.listening = false;
  });
  // The server's stop() acts only once it runs: wait (bounded) until it does, so that a Stop
  // right after Start cannot miss it.
  for (int i = 0; i < 5000 && m.listening && !s.is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  m.server->stop();
  if (m.thread.joinable()) m.thread.join();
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
  std::lock_guard<std::mutex> g(impl_->pictures_mu);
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
  return o;
}

bool StartFromSwitches(Console& console, const rt::Switches& switches) {
  std::string error;
  auto options = OptionsFromSwitches(switches, &error);
  if (options && console.Start(*options)) {
    const std::string line = "Console: " + console.Address();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    rt::Trace("Console", line);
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
