// Crashes of a real child program in each way the reporter catches, on the main thread and on
// another, and the reports they leave.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "crashreport/crash_reporter.h"
#include "rt/safe_path.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
constexpr int kChildSeconds = 90;

std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

struct Outcome {
  bool exited = false;
  int status = -1;  // exit status, or the signal that ended it
  std::string out;  // standard output
};

struct ChildRun {
  const char* binary = CRASH_CHILD;
  std::string err;  // standard error goes to this file when set
  // Called with the child's process id and its standard output so far, whenever more arrives.
  std::function<void(pid_t, const std::string&)> on_output;
};

// Runs the child with `args` and extra environment `env`; waits at most kChildSeconds.
Outcome RunChild(std::vector<std::string> args, const std::map<std::string, std::string>& env = {},
                 const ChildRun& run = {}) {
  args.insert(args.begin(), run.binary);
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    const std::string name = v.substr(0, v.find('='));
    if (name != "ASAN_OPTIONS" && !env.count(name)) env_text.push_back(v);
  }
  // The child reports its own faults: the sanitizers must leave the fatal signals to it.
  env_text.push_back(
      "ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
      "detect_leaks=0");
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int out[2];
  EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (!run.err.empty())
    posix_spawn_file_actions_addopen(&actions, 2, run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  pid_t pid = 0;
  const int e = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  Outcome o;
  if (e != 0) {
    ::close(out[0]);
    ADD_FAILURE() << "cannot start the child: " << e;
    return o;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kChildSeconds);
  for (;;) {
    pollfd p{out[0], POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (::poll(&p, 1, int(left.count())) <= 0) break;
    char buf[512];
    const ssize_t r = ::read(out[0], buf, sizeof buf);
    if (r <= 0) break;  // every holder of the pipe is gone
    o.out.append(buf, size_t(r));
    if (run.on_output) run.on_output(pid, o.out);
  }
  ::close(out[0]);
  int status = 0;
  for (;;) {
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the child did not end in time";
      return o;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  o.exited = WIFEXITED(status);
  o.status = o.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return o;
}

class CrashReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : name)
      if (ch == '/') ch = '_';
    dir =
        fs::temp_directory_path() / ("crashreport_test_" + std::to_string(::getpid()) + "_" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    dump = (dir / "crash.log").string();
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }
  fs::path dir;
  std::string dump;
};

struct Case {
  const char* how;
  const char* error;   // the reported error
  int signal;          // the signal that ends the process after the report
  const char* marker;  // the source line that faults; null: not in our code
  const char* file;    // the file of that line
  const char* proc;    // a procedure the stack shows with its line
};

constexpr const char* kChild = "crash_child.cpp";
const Case kCases[] = {
    {"write", "EXCEPTION_ACCESS_VIOLATION - Error writing data at : 0000000000000000h", SIGSEGV,
     "// fault: write", kChild, "(anonymous namespace)::WriteNull()"},
    {"gpf", "EXCEPTION_ACCESS_VIOLATION - Error writing data at : 0000000000000000h", SIGSEGV,
     "// fault: gpf", "raise_fault.h", "crashreport::RaiseAccessViolation()"},
    {"bus", "EXCEPTION_IN_PAGE_ERROR", SIGBUS, "// fault: bus", kChild,
     "(anonymous namespace)::TouchPastEnd()"},
    {"fpe", "EXCEPTION_INT_DIVIDE_BY_ZERO", SIGFPE, "// fault: fpe", kChild,
     "(anonymous namespace)::Divide(int)"},
    {"ill", "EXCEPTION_ILLEGAL_INSTRUCTION", SIGILL, "// fault: ill", kChild,
     "(anonymous namespace)::Trap()"},
    {"abort", "SIGABRT", SIGABRT, nullptr, kChild, "(anonymous namespace)::Crash()"},
    {"throw", "SIGABRT - uncaught exception std::runtime_error: boom", SIGABRT, nullptr, kChild,
     "(anonymous namespace)::ThrowIt()"},
    {"overflow", "EXCEPTION_STACK_OVERFLOW", SIGSEGV, nullptr, kChild,
     "(anonymous namespace)::Recurse(int)"},
};

// The case's source file as reports name it: relative to the source tree.
std::string SourceOf(const Case& c) {
  return std::string(c.file) == kChild ? "crashreport/tests/" + std::string(kChild)
                                       : "crashreport/" + std::string(c.file);
}

// The line of the case's source file that carries `marker`.
int MarkedLine(const Case& c) {
  std::ifstream in(fs::path(MS_SOURCE_DIR) / SourceOf(c));
  std::string line;
  for (int n = 1; std::getline(in, line); ++n)
    if (line.find(c.marker) != std::string::npos) return n;
  return -1;
}

// The source file a line of the report names ("Src=..."), or empty.
std::string SrcOf(const std::string& line) {
  const size_t at = line.find("Src=");
  if (at == std::string::npos) return "";
  const size_t end = line.find_first_of(" \t", at);
  return line.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
}

// The report's line of the faulting instruction.
std::string FaultLine(const std::string& r) {
  const size_t at = r.find("\nError at address : ");
  return at == std::string::npos ? "" : r.substr(at, r.find('\n', at + 1) - at);
}

// One test per fault and thread, so that they run side by side.
class EachFault : public CrashReporterTest,
                  public ::testing::WithParamInterface<std::tuple<Case, const char*>> {};

TEST_P(EachFault, IsReportedWithItsStack) {
  const Case& c = std::get<0>(GetParam());
  const std::string where = std::get<1>(GetParam());
  const Outcome o = RunChild({c.how, where, "--dump=" + dump});
  // Not started again: the process ends by the fault's signal, as it would without a reporter.
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.status, c.signal);
  const std::string r = ReadFile(dump);
  SCOPED_TRACE(r);
  EXPECT_EQ(r.rfind("\n\n" + std::string(82, '-') + "\n", 0), 0u);
  EXPECT_NE(r.find("\nProgram : " + fs::canonical(CRASH_CHILD).string() + "\n"), std::string::npos);
  EXPECT_NE(r.find("\nVersion : 9.8.7\n"), std::string::npos);
  EXPECT_NE(r.find("\nReported error : " + std::string(c.error) + "\n"), std::string::npos);
  EXPECT_NE(r.find("\nThread : " + std::string(where == "main" ? "1" : "2") + " \tField : 0"),
            std::string::npos);
  const std::string fault_line = FaultLine(r);
  ASSERT_FALSE(fault_line.empty());
  if (c.marker) {
    EXPECT_NE(fault_line.find("Line=" + std::to_string(MarkedLine(c)) + "  Proc=" + c.proc),
              std::string::npos)
        << fault_line;
    // The source by its place in the tree and the module by its file name, wherever both lie.
    EXPECT_TRUE(fault_line.ends_with("  Src=" + SourceOf(c) +
                                     "  Module=" + fs::path(CRASH_CHILD).filename().string()))
        << fault_line;
  }
  EXPECT_NE(r.find("\nStack Trace\n"), std::string::npos);
  EXPECT_NE(r.find("\n[01] "), std::string::npos);
  EXPECT_NE(r.find(std::string("Proc=") + c.proc), std::string::npos);
  if (std::string(c.how) != "overflow") {
    EXPECT_NE(r.find("Proc=(anonymous namespace)::Level2()"), std::string::npos);
    EXPECT_EQ(r.find("Stack Trace stopped, too many levels"), std::string::npos);
  } else {
    EXPECT_NE(r.find("\nStack Trace stopped, too many levels"), std::string::npos);
  }
  EXPECT_EQ(r.substr(r.size() - 21), "\nextra from the child");
  EXPECT_FALSE(fs::exists(dump + ".raw"));
}

// Every frame of the child's own code has its line and names a file of the source tree (the C
// library's start code, linked in, has none; code of the system's headers may be inlined).
void ExpectOwnFramesWithFilesAndLines(const std::string& r, const fs::path& program) {
  const std::string module = "Module=" + program.filename().string();
  int ours = 0;
  std::istringstream lines(r);
  for (std::string line; std::getline(lines, line);) {
    if (!line.ends_with(module) || line.find("Proc=_start") != std::string::npos) continue;
    EXPECT_EQ(line.find("no line number"), std::string::npos) << line;
    const std::string src = SrcOf(line);
    if (src.starts_with("/usr/")) continue;
    ++ours;
    EXPECT_TRUE(fs::is_regular_file(fs::path(MS_SOURCE_DIR) / src)) << line;
  }
  EXPECT_GE(ours, 2);
  EXPECT_NE(r.find("Proc=main"), std::string::npos);
}

// The child built as the release build is (optimised, no sanitizer): the faults still happen
// where the source says, and the report names the files and lines of our own frames.
class ReleaseFault : public CrashReporterTest, public ::testing::WithParamInterface<Case> {};

TEST_P(ReleaseFault, IsReportedWithFilesAndLines) {
  const Case& c = GetParam();
  ChildRun release;
  release.binary = CRASH_CHILD_RELEASE;
  const Outcome o = RunChild({c.how, "main", "--dump=" + dump}, {}, release);
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.status, c.signal);
  const std::string r = ReadFile(dump);
  SCOPED_TRACE(r);
  EXPECT_NE(r.find("\nReported error : " + std::string(c.error) + "\n"), std::string::npos);
  if (c.marker) {
    EXPECT_NE(FaultLine(r).find("Line=" + std::to_string(MarkedLine(c)) + "  Proc=" + c.proc),
              std::string::npos);
  }
  ExpectOwnFramesWithFilesAndLines(r, CRASH_CHILD_RELEASE);
}

INSTANTIATE_TEST_SUITE_P(Crashes, ReleaseFault,
                         ::testing::Values(kCases[0], kCases[1], kCases[2], kCases[5]),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.how);
                         });

// A program and its dump file deep in the file tree (paths of 700 characters): the report
// reaches the file named, names the whole program path, and its frames keep files and lines.
TEST_F(CrashReporterTest, AProgramDeepInTheFileTreeIsReportedWhole) {
  fs::path deep = dir;
  while (deep.string().size() < 700) deep /= std::string(60, 'd');
  fs::create_directories(deep);
  const fs::path program = deep / fs::path(CRASH_CHILD_RELEASE).filename();
  fs::copy_file(CRASH_CHILD_RELEASE, program);
  fs::permissions(program, fs::perms::owner_all);
  const std::string deep_dump = (deep / "crash.log").string();
  const std::string binary = program.string();
  ChildRun run;
  run.binary = binary.c_str();
  const Outcome o = RunChild({"write", "main", "--dump=" + deep_dump}, {}, run);
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.status, SIGSEGV);
  const std::string r = ReadFile(deep_dump);
  SCOPED_TRACE(r);
  EXPECT_NE(r.find("\nProgram : " + fs::canonical(program).string() + "\n"), std::string::npos);
  EXPECT_NE(r.find("\nReported error : EXCEPTION_ACCESS_VIOLATION"), std::string::npos);
  ExpectOwnFramesWithFilesAndLines(r, program);
}

// A thread the runtime did not start (the console's request threads, the reactor) takes the
// same signal stack, so that its stack overflow is reported too.
TEST_F(CrashReporterTest, AStackOverflowOnAThreadTheRuntimeDidNotStartIsReported) {
  const Outcome o = RunChild({"overflow", "plain", "--dump=" + dump});
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.status, SIGSEGV);
  const std::string r = ReadFile(dump);
  SCOPED_TRACE(r);
  EXPECT_NE(r.find("\nReported error : EXCEPTION_STACK_OVERFLOW\n"), std::string::npos);
  EXPECT_NE(r.find("Proc=(anonymous namespace)::Recurse(int)"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Crashes, EachFault,
                         ::testing::Combine(::testing::ValuesIn(kCases),
                                            ::testing::Values("main", "thread")),
                         [](const ::testing::TestParamInfo<EachFault::ParamType>& info) {
                           return std::string(std::get<0>(info.param).how) + "_on_" +
                                  std::get<1>(info.param);
                         });

TEST_F(CrashReporterTest, AModuleWithoutDebugInformationIsNamedWithItsPackageVersion) {
  RunChild({"abort", "main", "--dump=" + dump});
  const std::string r = ReadFile(dump);
  // abort() faults in the C library; the stack shows it by name, its module and version.
  const size_t at = r.find("\nError at address : ");
  ASSERT_NE(at, std::string::npos) << r;
  const std::string line = r.substr(at, r.find('\n', at + 1) - at);
  EXPECT_NE(line.find("libc.so.6"), std::string::npos) << line;
}

TEST_F(CrashReporterTest, DetailsShowRegistersAndEveryStackWord) {
  RunChild({"write", "main", "--dump=" + dump, "--details"});
  const std::string r = ReadFile(dump);
  EXPECT_NE(r.find("\nRAX="), std::string::npos) << r;
  EXPECT_NE(r.find("\nStack Dump"), std::string::npos) << r;
  EXPECT_NE(r.find("h RET Line="), std::string::npos) << r;
}

TEST_F(CrashReporterTest, AFaultWhileReportingEndsTheProcessWithoutALoop) {
  const Outcome o = RunChild({"write", "main", "--dump=" + dump, "--crash-in-report"});
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.status, SIGSEGV);
  // The raw facts stay for a reader; no report was written.
  EXPECT_NE(ReadFile(dump + ".raw").find("\nsignal 11\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(dump));
}

TEST_F(CrashReporterTest, TheProgramStartsAgainAfterTheReport) {
  const Outcome o = RunChild(
      {"write", "thread", "--dump=" + dump, "--restart", "--once=" + (dir / "once").string()});
  EXPECT_TRUE(o.exited);
  EXPECT_EQ(o.status, 7);
  // Of the crashed run's descriptors none is left: 0 to 2, and the dump file's folder this run
  // opened for its own fault handler.
  EXPECT_EQ(o.out, "started again as crash_child\nSigBlk:\t0000000000000000\nfds 4\n");
  const std::string r = ReadFile(dump);
  EXPECT_EQ(Count(r, std::string(82, '-')), 1) << r;
  EXPECT_EQ(r.find("Not started again"), std::string::npos);
}

// The program's BeforeReport may leave a continuable fault unreported: no report and no restart,
// the process ends by the fault's signal. An abort cannot be left out.
TEST_F(CrashReporterTest, BeforeReportMayLeaveAContinuableFaultUnreported) {
  const struct {
    const char* how;
    int signal;
    bool reported;
  } cases[] = {{"write", SIGSEGV, false}, {"abort", 0, true}};
  for (const auto& c : cases) {
    fs::remove(dump);
    const Outcome o = RunChild({c.how, "main", "--dump=" + dump, "--ignore", "--restart",
                                "--once=" + (dir / (std::string("once-") + c.how)).string()});
    if (c.reported) {  // reported, then started again
      EXPECT_TRUE(o.exited && o.status == 7) << c.how << " " << o.status;
    } else {
      EXPECT_FALSE(o.exited) << c.how;
      EXPECT_EQ(o.status, c.signal) << c.how;
    }
    EXPECT_EQ(fs::exists(dump), c.reported) << c.how;
  }
}

TEST_F(CrashReporterTest, AProgramThatFaultsAgainAtOnceIsNotStartedAgain) {
  const Outcome o = RunChild({"write", "main", "--dump=" + dump, "--restart"});
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.status, SIGSEGV);  // a service manager's own restart policy then applies
  const std::string r = ReadFile(dump);
  EXPECT_EQ(Count(r, std::string(82, '-')), 2) << r;
  EXPECT_EQ(Count(r, "\nNot started again: it faulted within 10 seconds"), 1) << r;
}

// Restarts after crashes are limited: three in ten minutes, and the next crash ends the
// program with its report saying so. Older restarts do not count.
TEST_F(CrashReporterTest, RestartsAreLimitedToThreeInTenMinutes) {
  const int64_t now = std::time(nullptr);
  const struct {
    std::vector<int64_t> before;  // restarts recorded, seconds ago
    bool again;
  } cases[] = {{{300, 100}, true}, {{500, 300, 100}, false}, {{5000, 4000, 3000, 700}, true}};
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string recorded;
    for (int64_t ago : c.before) recorded += std::to_string(now - ago) + "\n";
    std::ofstream(dir / "crash-restarts") << recorded;
    const Outcome o = RunChild(
        {"write", "main", "--dump=" + dump, "--restart", "--once=" + (dir / "once").string()});
    const std::string r = ReadFile(dump);
    SCOPED_TRACE(recorded + r);
    if (c.again) {
      EXPECT_TRUE(o.exited);
      EXPECT_EQ(o.status, 7);
      EXPECT_EQ(o.out, "started again as crash_child\nSigBlk:\t0000000000000000\nfds 4\n");
    } else {
      EXPECT_FALSE(o.exited);
      EXPECT_EQ(o.status, SIGSEGV);
      EXPECT_NE(r.find("\nNot started again: it was started again 3 times after a crash in the "
                       "last 10 minutes."),
                std::string::npos);
    }
  }
  // The last run counted its restart among the recent ones only.
  std::ifstream in(dir / "crash-restarts");
  int lines = 0;
  for (std::string line; std::getline(in, line);) ++lines;
  EXPECT_EQ(lines, 1);
}

// Every report also goes to standard error, and waits beside the dump file for the program
// to hand it over; a dump file over 1 MiB is moved aside first; an unwritable dump file still
// leaves the report on standard error.
TEST_F(CrashReporterTest, TheReportAlsoGoesToStandardErrorAndWaitsToBeHandedOver) {
  const std::string old_reports(1024 * 1024 + 1, 'x');
  std::ofstream(dump) << old_reports;
  const std::string err = (dir / "stderr").string();
  ChildRun to_file;
  to_file.err = err;
  RunChild({"write", "main", "--dump=" + dump}, {}, to_file);
  const std::string said = ReadFile(err);
  EXPECT_NE(said.find("crash_child: fatal signal 11 (SIGSEGV); writing the crash report\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("crash_child: the program faulted; the report was added to " + dump + "\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("\nReported error : EXCEPTION_ACCESS_VIOLATION"), std::string::npos);
  EXPECT_EQ(ReadFile(dump + ".1"), old_reports);
  const std::string r = ReadFile(dump);
  EXPECT_EQ(r.rfind("\n\n" + std::string(82, '-'), 0), 0u) << r.substr(0, 200);

  const std::vector<crashreport::PendingReport> pending = crashreport::PendingReports(dir.string());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0].text.rfind("Program : ", 0), 0u) << pending[0].text;
  EXPECT_NE(pending[0].text.find("\nReported error : EXCEPTION_ACCESS_VIOLATION"),
            std::string::npos);
  EXPECT_NEAR(double(pending[0].time), double(std::time(nullptr)), 120);

  const std::string nowhere = (dir / "missing" / "crash.log").string();
  RunChild({"write", "main", "--dump=" + nowhere}, {}, to_file);
  EXPECT_NE(ReadFile(err).find("the report could not be written to " + nowhere + "\n---"),
            std::string::npos)
      << ReadFile(err);
}

// Links planted at the dump file and at its record while the program runs take nothing of the
// crash elsewhere: the record is made anew in its place, the dump file is not written through
// the link, and the report still waits to be handed over.
TEST_F(CrashReporterTest, LinksPlantedAfterTheStartAreNotFollowed) {
  const fs::path outside = dir / "outside";
  std::ofstream(outside) << "untouched";
  bool sent = false;
  ChildRun planted;
  planted.on_output = [&](pid_t pid, const std::string& out) {
    if (sent || out.find("waiting\n") == std::string::npos) return;
    for (const std::string& at : {dump + ".raw", dump}) fs::create_symlink(outside, at);
    sent = ::kill(pid, SIGABRT) == 0;
  };
  RunChild({"wait", "main", "--dump=" + dump}, {}, planted);
  ASSERT_TRUE(sent);
  EXPECT_EQ(ReadFile(outside).substr(0, 64), "untouched");
  EXPECT_TRUE(fs::is_symlink(dump));
  const std::vector<crashreport::PendingReport> pending = crashreport::PendingReports(dir.string());
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_NE(pending[0].text.find("\nReported error : SIGABRT\n"), std::string::npos)
      << pending[0].text;
}

// The reports waiting to be handed over are listed from the dump file's folder itself: a link
// at that folder, or at a folder on the way to it in the data folder, lists nothing, so that no
// report's name, time or text comes from wherever the link points.
TEST_F(CrashReporterTest, PendingReportsAreListedFromTheFolderItselfNeverThroughALink) {
  struct DataFolder {
    const std::string before = rt::WriteRoot();
    explicit DataFolder(const fs::path& root) { rt::SetWriteRoot(root.string()); }
    ~DataFolder() { rt::SetWriteRoot(before); }
  } data_folder(dir);
  const fs::path real = dir / "real" / "logs";
  fs::create_directories(real);
  std::ofstream(real / "crash-pending-1700000000-42.txt") << "Program : elsewhere\n";
  std::ofstream(real / "crash-pending-1600000000-41.txt") << "Program : older\n";
  std::ofstream(real / "crash.log") << "not a pending report";
  fs::create_directory_symlink(real, dir / "linked");
  fs::create_directory_symlink(dir / "real", dir / "via");
  struct Case {
    const char* what;
    fs::path folder;
    std::string listed;  // "time text|" per report, oldest first
  };
  const Case cases[] = {
      {"the folder itself", real,
       "1600000000 Program : older\n|1700000000 Program : elsewhere\n|"},
      {"a link at the folder", dir / "linked", ""},
      {"a link at a folder on the way", dir / "via" / "logs", ""},
  };
  for (const Case& c : cases) {
    std::string listed;
    for (const crashreport::PendingReport& r : crashreport::PendingReports(c.folder.string()))
      listed += std::to_string(r.time) + " " + r.text + "|";
    EXPECT_EQ(listed, c.listed) << c.what;
  }
}

// The dump file's folder swapped for a link while the program runs, or a second name given to
// the dump file: the record is made in the folder opened at the start, the report is neither
// appended to the other name's file nor written through the link, and nothing appears outside.
TEST_F(CrashReporterTest, AFolderSwappedForALinkOrADumpFileWithTwoNamesTakeNothingElsewhere) {
  const fs::path outside = dir / "outside", logs = dir / "logs";
  const std::string in_logs = (logs / "crash.log").string();
  for (const bool swap : {true, false}) {
    SCOPED_TRACE(swap ? "folder swapped" : "second name");
    fs::remove_all(outside);
    fs::remove_all(logs);
    fs::remove_all(dir / "logs.aside");
    fs::create_directories(outside);
    fs::create_directories(logs);
    std::ofstream(outside / "keep.txt") << "untouched";
    if (!swap) fs::create_hard_link(outside / "keep.txt", in_logs);
    bool sent = false;
    ChildRun planted;
    planted.err = (dir / "err").string();
    planted.on_output = [&](pid_t pid, const std::string& out) {
      if (sent || out.find("waiting\n") == std::string::npos) return;
      if (swap) {
        fs::rename(logs, dir / "logs.aside");
        fs::create_directory_symlink(outside, logs);
      }
      sent = ::kill(pid, SIGABRT) == 0;
    };
    RunChild({"wait", "main", "--dump=" + in_logs}, {}, planted);
    ASSERT_TRUE(sent);
    std::vector<std::string> there;
    for (const auto& e : fs::directory_iterator(outside)) there.push_back(e.path().filename());
    EXPECT_EQ(there, std::vector<std::string>{"keep.txt"});
    EXPECT_EQ(ReadFile((outside / "keep.txt").string()), "untouched");
    if (swap) {
      // The record went to the folder that was opened; the report reached standard error.
      EXPECT_NE(ReadFile((dir / "logs.aside" / "crash.log.raw").string()).find("\nsignal 6\n"),
                std::string::npos);
      EXPECT_NE(ReadFile(planted.err).find("Reported error : SIGABRT"), std::string::npos)
          << ReadFile(planted.err);
    } else {
      EXPECT_EQ(fs::hard_link_count(in_logs), 1u);
      EXPECT_NE(ReadFile(in_logs).find("\nReported error : SIGABRT\n"), std::string::npos);
    }
  }
}

// Faults that meet the report: two threads at once give one report; a fault inside the
// handler still gives a report of the first fault; a handler that hangs is ended by the
// watchdog; a signal sent by another process names its sender.
TEST_F(CrashReporterTest, FaultsThatMeetTheReportEndTheProcessWithoutAHang) {
  Outcome o = RunChild({"two", "main", "--dump=" + dump});
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.status, SIGSEGV);
  std::string r = ReadFile(dump);
  EXPECT_EQ(Count(r, "\nReported error : EXCEPTION_ACCESS_VIOLATION"), 1) << r;
  fs::remove(dump);

  o = RunChild({"fault-in-handler", "main", "--dump=" + dump});
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.status, SIGSEGV);
  r = ReadFile(dump);
  EXPECT_NE(r.find("\nReported error : EXCEPTION_ACCESS_VIOLATION - Error writing data"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("\nA second fault occurred while this crash was recorded"), std::string::npos);
  fs::remove(dump);

  const auto start = std::chrono::steady_clock::now();
  o = RunChild({"hang-in-handler", "main", "--dump=" + dump});
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.status, SIGALRM);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

  bool sent = false;
  ChildRun signalled;
  signalled.on_output = [&](pid_t pid, const std::string& out) {
    if (!sent && out.find("waiting\n") != std::string::npos) sent = ::kill(pid, SIGABRT) == 0;
  };
  o = RunChild({"wait", "main", "--dump=" + dump}, {}, signalled);
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.status, SIGABRT);
  r = ReadFile(dump);
  EXPECT_NE(r.find("\nReported error : SIGABRT\n"), std::string::npos) << r;
  EXPECT_NE(r.find(" sent by process " + std::to_string(::getpid()) + "\n"), std::string::npos)
      << r;
}

// The report mailed through the desktop's opener (xdg-open with no desktop hands the link to
// $BROWSER) to a mail program that sends it to an SMTP server on loopback.
TEST_F(CrashReporterTest, TheMailedReportArrivesAtAnSmtpServer) {
  int in[2], out[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const std::string peer = std::string(MS_SOURCE_DIR) + "/mailclient/tests/peers/aiosmtpd_peer.py";
  const std::string folder = dir.string();
  std::vector<std::string> args = {"/usr/bin/python3", peer, folder};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The peer's lines, read straight from its pipe (a stdio buffer would hide lines from poll).
  std::string pending;
  auto next_line = [&](int timeout_ms, std::string& line) {
    for (;;) {
      const size_t nl = pending.find('\n');
      if (nl != std::string::npos) {
        line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        return true;
      }
      pollfd p{out[0], POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return false;
      char buf[1024];
      const ssize_t r = ::read(out[0], buf, sizeof buf);
      if (r <= 0) return false;
      pending.append(buf, size_t(r));
    }
  };
  std::string line;
  int port = 0;
  if (next_line(30000, line)) std::sscanf(line.c_str(), "port %d", &port);
  ASSERT_GT(port, 0);

  const Outcome o =
      RunChild({"write", "main", "--dump=" + dump, "--email=support@example.test"},
               {{"BROWSER", std::string(MS_SOURCE_DIR) + "/crashreport/tests/mailto_smtp.py"},
                {"CRASH_SMTP_PORT", std::to_string(port)},
                {"DISPLAY", ""},
                {"WAYLAND_DISPLAY", ""},
                {"XDG_CURRENT_DESKTOP", ""}});
  EXPECT_FALSE(o.exited);
  EXPECT_EQ(o.status, SIGSEGV);

  // One message per part, in any order, until the report's first and last lines have arrived.
  std::string bodies;
  int messages = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((bodies.find("extra from the child") == std::string::npos ||
          bodies.find("Reported error : ") == std::string::npos) &&
         std::chrono::steady_clock::now() < deadline) {
    if (!next_line(1000, line)) continue;
    EXPECT_EQ(line.rfind("crash-reporter@localhost\tsupport@example.test\t", 0), 0u) << line;
    const std::string mail = ReadFile(line.substr(line.rfind('\t') + 1));
    EXPECT_NE(mail.find("Subject: GPF in Crash Child"), std::string::npos) << mail;
    bodies += mail;
    ++messages;
  }
  ::close(in[1]);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_GE(messages, 1);
  EXPECT_NE(bodies.find("Reported error : EXCEPTION_ACCESS_VIOLATION"), std::string::npos)
      << bodies;
  EXPECT_NE(bodies.find("extra from the child"), std::string::npos);
  // The dump file has the report as well.
  EXPECT_NE(ReadFile(dump).find("Reported error : EXCEPTION_ACCESS_VIOLATION"), std::string::npos);
}

}  // namespace
