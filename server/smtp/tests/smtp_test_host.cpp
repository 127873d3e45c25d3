#include "server/smtp/tests/smtp_test_host.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <stdexcept>

#include "core/auto_response.h"
#include "core/brand.h"
#include "net/callback.h"
#include "net/startup.h"
#include "rt/thread.h"
#include "server/after_delivery.h"

extern char** environ;

namespace smtptest {
namespace {

int64_t RealMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string Visible(std::string_view s) {
  std::string o;
  for (char c : s) {
    if (c == '\r')
      o += "\\r";
    else if (c == '\n')
      o += "\\n";
    else if (c == '\0')
      o += "\\0";
    else
      o += c;
  }
  return o;
}

void HostCalls::SetConnectionsText(std::string_view t) {
  std::lock_guard<std::mutex> g(m);
  calls.push_back("label " + std::string(t));
}
void HostCalls::ResetSchedule(int32_t what) {
  std::lock_guard<std::mutex> g(m);
  calls.push_back("schedule " + std::to_string(what));
}
void HostCalls::AfterDelivery(std::string_view sender,
                              rt::Queue<core::AutoResponseQueueType>& responses,
                              std::string_view message) {
  {
    std::lock_guard<std::mutex> g(m);
    std::string s = "after " + std::string(sender);
    for (const auto& r : responses.Rows()) s += " " + r.MailBox.Str();
    calls.push_back(s);
  }
  if (answer) server::AfterDelivery(sender, responses, message);
}
void HostCalls::AdminAction(server::AdminWord word) {
  std::lock_guard<std::mutex> g(m);
  calls.push_back("admin " + std::to_string(int(word)));
}
std::vector<std::string> HostCalls::Calls() {
  std::lock_guard<std::mutex> g(m);
  return calls;
}

std::shared_ptr<HeldAnswers> HeldAnswers::Install(std::chrono::milliseconds bound) {
  auto h = std::make_shared<HeldAnswers>();
  server::SetAutoResponseSender([h, bound](std::string_view to, std::string_view from,
                                           std::string_view envelope, std::string_view subject,
                                           std::string_view text, uint8_t action,
                                           std::string_view mailbox, std::string_view header) {
    {
      std::unique_lock<std::mutex> g(h->m_);
      if (!h->held_) {
        h->held_ = true;
        h->cv_.notify_all();
        h->inTime_ = h->cv_.wait_for(g, bound, [&] { return h->released_; });
      }
      ++h->given_;
    }
    core::SendAutoResponse(to, from, envelope, subject, text, action, mailbox, header);
  });
  return h;
}

bool HeldAnswers::WaitHeld(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> g(m_);
  return cv_.wait_for(g, bound, [&] { return held_; });
}

void HeldAnswers::Release() {
  std::lock_guard<std::mutex> g(m_);
  released_ = true;
  cv_.notify_all();
}

bool HeldAnswers::ReleasedInTime() {
  std::lock_guard<std::mutex> g(m_);
  return inTime_;
}

int HeldAnswers::Given() {
  std::lock_guard<std::mutex> g(m_);
  return given_;
}

std::string Client::Reply(int64_t ms) {
  const int64_t end = RealMs() + ms;
  for (;;) {
    // A reply ends with a line whose fourth character is a blank.
    size_t start = 0;
    for (;;) {
      const size_t eol = buf_.find("\r\n", start);
      if (eol == std::string::npos) break;
      if (eol - start >= 4 && buf_[start + 3] == ' ') {
        std::string r = buf_.substr(0, eol + 2);
        buf_.erase(0, eol + 2);
        return r;
      }
      if (eol - start < 4) {  // not a reply line: hand it over as it is
        std::string r = buf_.substr(0, eol + 2);
        buf_.erase(0, eol + 2);
        return r;
      }
      start = eol + 2;
    }
    const int64_t left = end - RealMs();
    if (fd_ < 0 || left <= 0) return {};
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) return {};
    char b[65536];
    const ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) return {};
    buf_.append(b, size_t(n));
  }
}

bool Client::ClosedByServer(int64_t ms) {
  const int64_t end = RealMs() + ms;
  while (fd_ >= 0) {
    const int64_t left = end - RealMs();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, int(left)) <= 0) return false;
    char b[4096];
    const ssize_t n = ::recv(fd_, b, sizeof b, 0);
    if (n <= 0) {
      reset_ = n < 0;
      return true;
    }
    buf_.append(b, size_t(n));
  }
  return true;
}

int RunProgram(const std::vector<std::string>& argv, const std::string& input, std::string& out,
               int64_t ms) {
  int in[2], outp[2];
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(outp, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 1);
  posix_spawn_file_actions_adddup2(&fa, outp[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int e = ::posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(outp[1]);
  if (e != 0) {
    ::close(in[1]);
    ::close(outp[0]);
    return -1;
  }
  std::string_view rest = input;
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  const int64_t end = RealMs() + ms;
  bool in_open = true;
  if (rest.empty()) {
    ::close(in[1]);
    in_open = false;
  }
  for (;;) {
    const int64_t left = end - RealMs();
    if (left <= 0) break;
    pollfd p[2] = {{outp[0], POLLIN, 0}, {in_open ? in[1] : -1, POLLOUT, 0}};
    if (::poll(p, 2, int(left)) < 0) break;
    if (in_open && (p[1].revents & (POLLOUT | POLLERR))) {
      const ssize_t n = ::write(in[1], rest.data(), rest.size());
      if (n > 0) rest.remove_prefix(size_t(n));
      if (n < 0 || rest.empty()) {
        ::close(in[1]);
        in_open = false;
      }
    }
    if (p[0].revents & (POLLIN | POLLHUP)) {
      char b[4096];
      const ssize_t n = ::read(outp[0], b, sizeof b);
      if (n <= 0) break;
      out.append(b, size_t(n));
    }
  }
  if (in_open) ::close(in[1]);
  ::close(outp[0]);
  int status = 0;
  for (int i = 0; i < 200; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (RealMs() >= end) ::kill(pid, SIGKILL);
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

void SMTPTest::SetUp() {
  MailStoreTest::SetUp();
  static bool started = [] {
    net::_DLLStartUpEntry();
    return true;
  }();
  (void)started;
  core::GlobalBrand().INFO.APPNAME = "Tarnbeck Devev Udizev";
  core::GlobalBrand().INFO.FULLNAME = "Tarnbeck Devev Udizev 1.0";
  core::GlobalOptions.VirusNoWarning = 0;
  server::SetSMTPLogCapture([this](const server::SMTPLogRow& r) {
    std::lock_guard<std::mutex> g(logMutex);
    logRows.push_back(r);
  });
}

void SMTPTest::TearDown() {
  StopServer();
  // Answers still being written go to this test's data folder, and their threads' tables with it.
  server::FinishAutoResponses();
  server::SetSMTPLogCapture({});
  net::NetCloseCallBackWindow();
  EXPECT_TRUE(net::NetJoinCallBackWindow(kWaitMs));
  clocks.End();
  MailStoreTest::TearDown();
}

void SMTPTest::ExpectOneAnswerFromEach(HeldAnswers& held, int answering, std::string_view sender) {
  server::FinishAutoResponses();
  EXPECT_EQ(held.Given(), answering);
  const std::vector<std::string> outbox = Messages(core::ES_SYSTEM_OUTBOX);
  EXPECT_EQ(outbox.size(), size_t(answering));
  std::set<std::string> from;  // the answering mailbox of each
  const std::string envelope = "RCPT TO: <" + std::string(sender) + ">\r\n";
  for (const std::string& text : outbox) {
    const size_t at = text.find("\r\nFrom: ");
    if (text.find(envelope) == std::string::npos || at == std::string::npos) continue;
    from.insert(text.substr(at + 8, text.find("\r\n", at + 8) - at - 8));
  }
  EXPECT_EQ(from.size(), size_t(answering));
}

void SMTPTest::StartServer(int32_t storeThreads,
                           const std::function<void(server::SMTPServer&)>& configure) {
  thread = std::make_unique<ServerThread>();
  smtp = std::make_unique<server::SMTPServer>(&host);
  smtp->store_threads = storeThreads;
  if (configure) configure(*smtp);
  smtp->LOCALHOSTNAME = "mail.example.com";
  smtp->LOCALIPLIST = "192.0.2.1";
  thread->Add(smtp.get());
  thread->Run([&] {
    ASSERT_EQ(smtp->Start("127.0.0.1", 0), 0);
    port = smtp->BoundPort();
  });
  ASSERT_NE(port, 0);
}

void SMTPTest::StopServer() {
  if (!smtp) return;
  thread->AfterEachEvent(nullptr);
  thread->Run([&] { smtp->Kill(); });
  thread->Remove(smtp.get());
  thread.reset();
  smtp.reset();
}

void SMTPTest::AddDomain(const std::string& domain) {
  core::GlobalLock g;
  core::qDomains.rec.DOMAIN = domain;
  core::qDomains.Add();
}

void SMTPTest::SetPassword(const std::string& mailbox, const std::string& password) {
  core::GlobalLock g;
  for (core::MailBoxRecord& r : core::qMailBoxes.Rows())
    if (r.MAILBOXNAME == mailbox) r.PASSWORD = password;
}

void AddAlias(const std::string& alias, const std::string& mailbox, const std::string& external) {
  core::GlobalLock g;
  core::qAliases.rec = {};
  core::qAliases.rec.ALIAS = alias;
  core::qAliases.rec.AMAILBOXNAME = mailbox;
  core::qAliases.rec.EXTERNALADDRESS = external;
  core::qAliases.Add();
}

std::vector<std::string> SMTPTest::Messages(const std::string& mailbox) {
  std::vector<std::string> out;
  for (const std::string& n : core_test::FolderNames(Folder(mailbox)))
    if (n.starts_with("File") && n.ends_with(".eml"))
      out.push_back(core_test::ReadFile(Folder(mailbox) + "/" + n));
  return out;
}

std::vector<std::string> SMTPTest::LogTexts() {
  std::lock_guard<std::mutex> g(logMutex);
  std::vector<std::string> out;
  for (const auto& r : logRows) out.push_back(r.text);
  return out;
}

bool SMTPTest::Logged(std::string_view text) {
  for (const std::string& t : LogTexts())
    if (t.find(text) != std::string::npos) return true;
  return false;
}

bool SMTPTest::WaitIdle(int64_t ms) {
  return thread->WaitFor([&] { return smtp->Connections().empty() && smtp->StoresRunning() == 0; },
                         ms);
}

}  // namespace smtptest
