// Error numbers and texts, the errno mapping, the trace switches and the trace lines.
#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <mutex>

#include "net/errors.h"
#include "net/netall.h"
#include "net/trace.h"
#include "net_test_util.h"
#include "rt/switches.h"
#include "rt/trace.h"

namespace {

// Trace switches and program switches for a scope, restored afterwards.
struct Switched {
  rt::Switches saved = rt::ProgramSwitches();
  explicit Switched(std::vector<std::string> args) {
    auto& s = net::TraceSwitches();
    s.ordinary = s.errorsOnly = s.detailed = 0;
    rt::SetProgramSwitches(rt::Switches(std::move(args)));
  }
  ~Switched() {
    auto& s = net::TraceSwitches();
    s.ordinary = s.errorsOnly = s.detailed = 0;
    rt::SetProgramSwitches(saved);
  }
};

TEST(ErrorText, LibraryAndWinSockTextsAsObjectsAndNetErrorStrGiveThem) {
  struct Case {
    int32_t error, winsock;
    const char* interpret;
  } interpret[] = {
      {-91, 10061, "Wirelace WinSock Error (10061)"},
      {-92, 0, "Wirelace SSL Error (0)"},
      {0, 0, "General Object level error"},
      {-53, 0, "Open Timeout or Failure error"},
      {-5, 0, "Main start sequence faile"},
      {10061, 0,
       "(WSAECONNREFUSED) Connection refused. No connection could be made because the target "
       "machine actively refused it. [listed by NetErrorStr]"},
      {-80, 0, "General Winsock Error (unknown by NetErrorStr) [-80] [listed by NetErrorStr]"},
  };
  for (auto& k : interpret) EXPECT_EQ(net::InterpretErrorText(k.error, k.winsock, 0), k.interpret);
  net::_NetAll obj;
  obj.ERROR = -91;
  obj.WINSOCKERROR = 10054;
  EXPECT_EQ(obj.InterpretError(), "Wirelace WinSock Error (10054)");

  struct Row {
    int32_t n;
    const char* text;
  } rows[] = {
      {0, "General Winsock Error (unknown by NetErrorStr) [0]"},
      {-3, "Too many Wirelace NetAuto instances on one machine"},
      {-33,
       "Host or Socket not specified. Please set the <object>.packet.ToIp and "
       "<object>.packet.OnSocket before NetSimple sending data."},
      {-41, "A General FTP error occurred"},
      {-43, "No Dial-Up Networking Entry. You need a Dial-Up Entry before you can dial."},
      {-44, "The DUN (Dial-Up) Object is not in the DLL queue."},
      {-45, "The DUN (Dial-Up) Object is busy opening another RAS connection."},
      {-52, "No Posting Allowed"},
      {-55, "Connection Already Open"},
      {-91, "Wirelace WinSock Error (unknown WinSock error number)"},
      {-92, "Wirelace SSL Error (unknown SSL error number)"},
      {-13, "No request"},
      {10049, "(WSAEADDRNOTAVAIL) The specified address is not available from the local computer."},
      {10009, "WSAEBADF (BadF)"},
      {10070, "(WSAESTALE) WSAESTALE (stale)"},
      {12345, "General Winsock Error (unknown by NetErrorStr) [12345]"},
  };
  for (auto& r : rows) EXPECT_EQ(net::NetErrorStr(r.n), r.text) << r.n;
  for (int32_t n : {6, 8, 995, 996, 997, 10004, 10013, 10035, 10054, 10060, 10107, 11001, 11004}) {
    const std::string t = net::NetErrorStr(n);
    EXPECT_EQ(t.front(), '(') << n;
    EXPECT_LE(t.size(), 255u) << n;
  }
}

TEST(ErrorText, LinuxErrorsMapOntoTheWinSockNumbers) {
  struct Case {
    int e;
    int32_t wsa;
  } cases[] = {
      {EAGAIN, 10035},       {EINPROGRESS, 10036}, {ENOTSOCK, 10038},      {EBADF, 10038},
      {EMSGSIZE, 10040},     {EADDRINUSE, 10048},  {EADDRNOTAVAIL, 10049}, {ENETUNREACH, 10051},
      {ECONNABORTED, 10053}, {ECONNRESET, 10054},  {EPIPE, 10054},         {ENOBUFS, 10055},
      {ENOTCONN, 10057},     {ETIMEDOUT, 10060},   {ECONNREFUSED, 10061},  {EHOSTUNREACH, 10065},
      {EMFILE, 10024},       {EACCES, 10013},      {EINVAL, 10022},        {0, 0},
      {EXDEV, 10107}};
  for (auto& k : cases) EXPECT_EQ(net::WsaFromErrno(k.e), k.wsa) << k.e;
  EXPECT_EQ(net::WsaFromGai(EAI_NONAME), 11001);
  EXPECT_EQ(net::WsaFromGai(EAI_AGAIN), 11002);
  EXPECT_EQ(net::WsaFromGai(EAI_FAIL), 11003);
  EXPECT_EQ(net::WsaFromGai(EAI_SYSTEM, ECONNREFUSED), 10061);
}

TEST(Trace, SwitchesDecideWhichLinesAreWritten) {
  struct Case {
    std::vector<std::string> args;
    bool info, error;
  } cases[] = {
      {{}, false, false},
      {{"/netdlllog"}, true, true},
      {{"/NetDllLogErrors"}, false, true},
      {{"/netdlllogall"}, false, false},  // composes detail lines; writes none by itself
      {{"/netall"}, false, false},
      {{"/neterrors"}, false, true},
      {{"/netdlllog", "/netnolog"}, false, false},
      {{"/netall", "/netnolog"}, false, false},
      {{"/netdlllog", "/netdlllogerrors"}, false, true},  // errors only clears the ordinary trace
      {{"/netdlllogx"}, false, false},                    // exact words only
  };
  for (auto& k : cases) {
    Switched s(k.args);
    net::NetExpandTraceSwitches();
    net::NetTurnOnLogging();
    nettest::TraceLines lines;
    net::NetDLLLog("information line", "Test", net::NET_LogInfo);
    net::NetDLLLog("error line", "Test", net::NET_LogError);
    bool info = false, error = false;
    for (auto& l : lines.Take()) {
      info = info || l.find("Test() : information line") != std::string::npos;
      error = error || l.find("Test() : error line") != std::string::npos;
    }
    std::string name;
    for (auto& a : k.args) name += a + " ";
    EXPECT_EQ(info, k.info) << name;
    EXPECT_EQ(error, k.error) << name;
  }
  {
    Switched s({"/netall"});
    net::NetExpandTraceSwitches();
    EXPECT_TRUE(rt::ProgramSwitches().Has("/netdebugtrace"));
    EXPECT_TRUE(rt::ProgramSwitches().Has("/wirelacelog"));
  }
}

TEST(Trace, ALineKeepsItsShapeAndItsWholeLength) {
  Switched s({"/netdlllog"});
  net::NetTurnOnLogging();
  nettest::TraceLines lines;
  const std::string text(300, 'x');
  net::NetDLLLog(text + "   ", "Caller   ", net::NET_LogInfo);
  const auto got = lines.Take();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].rfind("[NetDLL] [", 0), 0u);
  EXPECT_NE(got[0].find("] Caller() : " + text), std::string::npos);
  EXPECT_EQ(got[0].substr(got[0].size() - 300), text);
}

// The system's words follow a Windows Sockets number in what the operator reads.
TEST(ErrorText, LinuxWordsForWindowsSocketsNumbers) {
  const std::pair<int32_t, const char*> cases[] = {
      {10048, "address already in use"}, {10061, "connection refused"},
      {10013, "permission denied"},      {10054, "connection reset by peer"},
      {10060, "connection timed out"},   {10107, ""},
      {-53, ""},                         {0, ""},
  };
  for (const auto& [n, words] : cases) EXPECT_EQ(net::LinuxWords(n), words) << n;
}

}  // namespace
