#include "crashreport/crash_reporter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

namespace crashreport {
namespace {

std::atomic<qvGPF*> g_reporter{nullptr};
std::atomic<bool> g_restart{false};

}  // namespace

void qvGPF::SetVersionNumber(std::string_view version) {
  // The old text stays readable by a thread that fetched it just before: texts are kept for the
  // life of the process (the version is set twice in a run).
  static std::mutex* m = new std::mutex;
  static std::deque<std::string>* texts = new std::deque<std::string>;
  std::lock_guard<std::mutex> g(*m);
  texts->emplace_back(version);
  version_.store(texts->back().c_str());
}

std::string qvGPF::VersionNumber() const {
  const char* v = version_.load();
  return v ? v : "";
}

void qvGPF::Init() {
  inited_ = true;
}

void qvGPF::Restart() {
  g_restart = true;
}

std::string qvGPF::ExtraReportText() {
  return "";
}

void qvGPF::Destruct() {
  ending_ = true;
}

void InstallExceptionFilter(qvGPF& reporter) {
  reporter.Init();
  g_reporter = &reporter;
}

qvGPF* ProcessReporter() {
  return g_reporter.load();
}

bool RestartRequested() {
  return g_restart.load();
}

void ClearRestartRequest() {
  g_restart = false;
}

int RestartProgram(const std::vector<std::string>& args) {
  if (args.empty()) return EINVAL;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv("/proc/self/exe", argv.data());
  return errno;
}

}  // namespace crashreport
