#include "server/pop3/tests/pop_test_host.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/brand.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/stores.h"
#include "core/table_files.h"
#include "net/callback.h"
#include "net/startup.h"
#include "net/trace.h"
#include "rt/trace.h"
#include "server/server_log.h"

extern char** environ;

namespace poptest {
namespace {

int64_t RealMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void StartNetOnce() {
  static bool once = [] {
    ::setenv("RES_OPTIONS", "timeout:1 attempts:1", 1);
    if (::getenv("POP_TEST_TRACE")) {  // for a person looking into a failure
      rt::TraceToStderr();
      net::TraceSwitches().ordinary = 1;
      net::TraceSwitches().detailed = 1;
    }
    net::_DLLStartUpEntry();
    return true;
  }();
  (void)once;
}

}  // namespace

// ---- PopHost

void PopHost::SetUp() {
  MailStoreTest::SetUp();
  StartNetOnce();
  {
    core::GlobalLock lock;
    core::GlobalOptions.IPRulesPOPDefault = 0;  // every caller may connect
    core::GlobalOptions.PostMasterEmail = "postmaster@example.com";
    core::GlobalOptions.PostMasterName = "Postmaster";
  }
  server::SetSMTPLogCapture([this](const server::SMTPLogRow& row) {
    if (row.kind != 0) return;  // an SMTP server row
    {
      std::lock_guard<std::mutex> g(log_mutex_);
      log_.push_back(row.text);
    }
    log_cv_.notify_all();
  });
  thread_ = std::make_unique<nettest::OwnerThread>("pop-owner", kWaitMs,
                                                   [] { core::CloseThreadFileManagers(); });
  server_ = std::make_unique<server::POPServer>();
  server_->SUPPRESSERRORMSG = 1;
  thread_->Run([&] {
    server_->Init(net::NET_SimplrIzavud);
    server_->INACTIVETIMEOUT = 600 * 100;
    ConfigureServer(*server_);
    server_->Open("127.0.0.1", 0);
    port_ = server_->BoundPort();
  });
  thread_->Add(server_.get());
  ASSERT_NE(port_, 0);
}

void PopHost::TearDown() {
  if (thread_) {
    thread_->AfterEachEvent(nullptr);
    thread_->Run([&] { server_->Kill(); });
    thread_->Remove(server_.get());
    thread_.reset();
  }
  server_.reset();
  server::SetSMTPLogCapture(nullptr);
  net::NetCloseCallBackWindow();
  EXPECT_TRUE(net::NetJoinCallBackWindow(kWaitMs));
  clocks_.End();
  MailStoreTest::TearDown();
}

void PopHost::SetPassword(const std::string& mailbox, const std::string& password) {
  if (Row(mailbox).MAILBOXNAME.Str().empty()) AddMailBox(mailbox);
  core::GlobalLock lock;
  for (core::MailBoxRecord& r : core::qMailBoxes.Rows())
    if (r.MAILBOXNAME == mailbox) r.PASSWORD = password;
}

void PopHost::WriteFiles(const std::string& mailbox, const std::vector<std::string>& files) {
  ::mkdir(core::DataFile("MailBoxes").c_str(), 0700);
  ::mkdir(Folder(mailbox).c_str(), 0700);
  for (size_t i = 0; i < files.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/File%07zu.eml", i + 1);
    core_test::WriteFile(Folder(mailbox) + name, files[i]);
  }
  core::GlobalMailStore().LoadMailStore(true);
}

std::vector<std::string> PopHost::Files(const std::string& mailbox) const {
  std::vector<std::string> names = core_test::FolderNames(Folder(mailbox));
  std::erase_if(names, [](const std::string& n) { return !n.ends_with(".eml"); });
  return names;
}

void PopHost::OnServer(const std::function<void(server::POPServer&)>& f) {
  thread_->Run([&] { f(*server_); });
}

void PopHost::AfterEachEvent(const std::function<void(server::POPServer&)>& f) {
  server::POPServer* s = server_.get();
  thread_->AfterEachEvent(f ? std::function<void()>([f, s] { f(*s); }) : nullptr);
}

size_t PopHost::ServerConnections() {
  size_t n = 0;
  OnServer([&](server::POPServer& s) { n = s.Connections(); });
  return n;
}

bool PopHost::WaitLog(const std::string& needle, size_t count, int64_t ms) {
  std::unique_lock<std::mutex> g(log_mutex_);
  return log_cv_.wait_for(g, std::chrono::milliseconds(ms), [&] {
    return size_t(std::count_if(log_.begin(), log_.end(), [&](const std::string& l) {
             return l.find(needle) != std::string::npos;
           })) >= count;
  });
}

std::vector<std::string> PopHost::Log() {
  std::lock_guard<std::mutex> g(log_mutex_);
  return log_;
}

// ---- PopClient

bool PopClient::Fill() {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, int(kWaitMs)) <= 0) {
    timed_out_ = true;
    return false;
  }
  char b[65536];
  const ssize_t n = ::recv(fd_, b, sizeof b, 0);
  if (n <= 0) return false;
  buf_.append(b, size_t(n));
  return true;
}

std::string PopClient::Line() {
  for (;;) {
    const size_t nl = buf_.find("\r\n");
    if (nl != std::string::npos) {
      std::string line = buf_.substr(0, nl);
      buf_.erase(0, nl + 2);
      return line;
    }
    timed_out_ = false;
    if (!Fill()) return timed_out_ ? "<timeout>" : "<closed>";
  }
}

std::string PopClient::Cmd(const std::string& command) {
  Send(command + "\r\n");
  return Line();
}

std::string PopClient::Multi() {
  for (;;) {
    size_t end = buf_.starts_with(".\r\n") ? 3 : std::string::npos;
    if (end == std::string::npos) {
      const size_t at = buf_.find("\r\n.\r\n");
      if (at != std::string::npos) end = at + 5;
    }
    if (end != std::string::npos) {
      std::string data = buf_.substr(0, end);
      buf_.erase(0, end);
      return data;
    }
    if (!Fill()) {
      std::string data;
      data.swap(buf_);
      return data;
    }
  }
}

std::string PopClient::Some(size_t most) {
  if (buf_.empty() && !Fill()) return "";
  std::string got = buf_.substr(0, most);
  buf_.erase(0, got.size());
  return got;
}

bool PopClient::WaitClosed() {
  for (;;) {
    timed_out_ = false;
    if (!Fill()) return !timed_out_;
  }
}

bool PopClient::Login(const std::string& user, const std::string& password) {
  if (!Line().starts_with("+OK")) return false;
  if (!Cmd("USER " + user).starts_with("+OK")) return false;
  return Cmd("PASS " + password).starts_with("+OK");
}

// ---- RunProgram

RunResult RunProgram(const std::vector<std::string>& argv, const std::string& input, int64_t ms) {
  RunResult result;
  char in_name[] = "/tmp/pop3-stdin-XXXXXX";
  const int in_fd = ::mkstemp(in_name);
  if (in_fd < 0) return result;
  (void)!::write(in_fd, input.data(), input.size());
  ::close(in_fd);
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in_name, O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  ::unlink(in_name);
  if (rc != 0) {
    ::close(out[0]);
    ::close(err[0]);
    result.err = "cannot start " + argv[0];
    return result;
  }
  const int64_t end = RealMs() + ms;
  pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open = 2;
  while (open > 0 && RealMs() < end) {
    if (::poll(p, 2, int(std::max<int64_t>(1, end - RealMs()))) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP))) continue;
      char b[65536];
      const ssize_t n = ::read(p[i].fd, b, sizeof b);
      if (n > 0) {
        sinks[i]->append(b, size_t(n));
      } else {
        ::close(p[i].fd);
        p[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& q : p)
    if (q.fd >= 0) ::close(q.fd);
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (RealMs() >= end) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return result;
    }
    ::poll(nullptr, 0, 10);
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace poptest
