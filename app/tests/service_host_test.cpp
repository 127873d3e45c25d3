// The service host against a stand-in `systemctl` first on PATH (a script that records its
// arguments) and a unit folder of the test's own.
#include "app/service_host.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/service_manager.h"
#include "app/service_unit.h"
#include "rt/tests/tool_skip.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// What the stand-in does: `is-active` prints $STATE (default "active"); a verb named in $FAIL
// exits with status 1. Every call is one line of $CALLS.
constexpr const char* kStandIn = R"(#!/bin/sh
echo "$*" >> "$CALLS"
case " $FAIL " in *" $1 "*) exit 1 ;; esac
[ "$1" = is-active ] && echo "${STATE:-active}"
exit 0
)";

// A manager without the rights to manage units.
struct NoRights : app::Systemd {
  bool MayManage(std::string& why) override {
    why = "";
    return false;
  }
};

class ServiceHost : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/app-service-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    for (const char* d : {"/units", "/booted", "/bin", "/data"})
      ASSERT_EQ(::mkdir((root_ + d).c_str(), 0700), 0);
    WriteFile(root_ + "/bin/systemctl", kStandIn);
    ::chmod((root_ + "/bin/systemctl").c_str(), 0700);
    old_path_ = std::getenv("PATH");
    ::setenv("PATH", (root_ + "/bin:" + old_path_).c_str(), 1);
    ::setenv("CALLS", (root_ + "/calls").c_str(), 1);
    ::unsetenv("FAIL");
    ::unsetenv("STATE");
    manager_.unit_folder = root_ + "/units";
    manager_.booted_marker = root_ + "/booted";
    manager_.needs_root = false;
    app::SetServiceManager(&manager_);
    host_.SERVICENAME = "Tarnbeck";
    host_.DISPLAYNAME = "Devev Udizev";
    host_.DESCRIPTION = "Devev Udizev mail server";
    host_.EXECUTABLE = "/opt/mail server/mailserver";
    host_.INSTALLASUSERNAME = ".\\LocalSystem";
    host_.ALLOWCOMMANDLINE = 1;
    host_.INSTALLANDSTARTSWITCH = "/startservice";
    host_.INSTALLSWITCH = "/installservice";
    host_.REMOVESWITCH = "/removeservice";
    host_.SetInstanceFolder(root_ + "/data");
  }
  void TearDown() override {
    app::SetServiceManager(nullptr);
    ::setenv("PATH", old_path_.c_str(), 1);
    std::system(("rm -rf '" + root_ + "'").c_str());
  }
  std::string Unit() { return ReadFile(root_ + "/units/Tarnbeck.service"); }
  // The calls since the last look.
  std::string Calls() {
    std::string c = ReadFile(root_ + "/calls");
    std::remove((root_ + "/calls").c_str());
    return c;
  }

  std::string root_, old_path_;
  app::Systemd manager_;
  app::Stillrun host_;
};

// A program installed deep in the file tree is started by its whole path.
TEST_F(ServiceHost, TheUnitNamesAProgramDeepInTheFileTreeWhole) {
  const std::string deep =
      "/opt/" + std::string(150, 'd') + "/" + std::string(150, 'e') + "/mailserver";
  host_.EXECUTABLE = deep;
  EXPECT_EQ(host_.InstallService(1), 0);
  EXPECT_NE(Unit().find("\nExecStart=" + deep + " /service "), std::string::npos) << Unit();
}

TEST_F(ServiceHost, InstallWritesTheUnitThenUpdatesItAndRemoveTakesItAway) {
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(host_.InstallService(1), 0);
  EXPECT_EQ(host_.ERRORSTRING, "Tarnbeck Service was installed successfully.");
  EXPECT_EQ(Calls(), "daemon-reload\nenable Tarnbeck.service\n");
  // The test's data folder belongs to whoever runs it: the service runs as that account, or
  // as root confined to binding low ports.
  const passwd* pw = ::getpwuid(::geteuid());
  const std::string user = ::geteuid() == 0 ? "" : "User=" + std::string(pw->pw_name) + "\n";
  EXPECT_EQ(Unit(),
            "[Unit]\n"
            "Description=Devev Udizev mail server\n"
            "After=network-online.target\n"
            "Wants=network-online.target\n"
            "StartLimitIntervalSec=300\n"
            "StartLimitBurst=5\n"
            "\n[Service]\n"
            "Type=notify\n"
            "NotifyAccess=main\n"
            "ExecStart=\"/opt/mail server/mailserver\" /service /data=" +
                root_ + "/data\n" + "WorkingDirectory=" + cwd + "\n" + user +
                "UMask=0077\n"
                "WatchdogSec=120\n"
                "Restart=on-failure\n"
                "RestartSec=5\n"
                "RestartForceExitStatus=75\n"
                "TimeoutStopSec=120\n"
                "AmbientCapabilities=CAP_NET_BIND_SERVICE\n"
                "CapabilityBoundingSet=CAP_NET_BIND_SERVICE\n"
                "NoNewPrivileges=yes\n"
                "ProtectSystem=strict\n"
                "ReadWritePaths=" +
                root_ + "/data\n" + "ProtectHome=yes\n" +
                "PrivateTmp=yes\n"
                "\n[Install]\n"
                "WantedBy=multi-user.target\n");
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "/units/Tarnbeck.service").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  EXPECT_EQ(host_.InstallService(1), 0);
  EXPECT_EQ(host_.ERRORSTRING, "Tarnbeck Service was installed & updated successfully.");
  Calls();
  std::string why;
  EXPECT_TRUE(host_.ServiceUsable(why));

  EXPECT_EQ(host_.RemoveService(1), 0);
  EXPECT_EQ(host_.ERRORSTRING, "Tarnbeck Service was removed as a service successfully.");
  EXPECT_EQ(Calls(), "disable --now Tarnbeck.service\ndaemon-reload\n");
  EXPECT_EQ(::access((root_ + "/units/Tarnbeck.service").c_str(), F_OK), -1);
  EXPECT_EQ(host_.RemoveService(1), 2);
  EXPECT_NE(host_.ERRORSTRING.find("Cannot open and remove Service Entry. Error = 2"),
            std::string::npos);

  // The service removing itself is not stopped by it: it runs on until it stops.
  host_.AMSERVICE = 1;
  EXPECT_EQ(host_.InstallService(1), 0);
  Calls();
  EXPECT_EQ(host_.RemoveService(1), 0);
  EXPECT_EQ(Calls(), "disable Tarnbeck.service\ndaemon-reload\n");
}

TEST_F(ServiceHost, StartReportsWhatSystemdSays) {
  struct Case {
    const char* fail;
    const char* state;
    int32_t result;
    const char* text;
  } cases[] = {
      {"", "active", 0, "Tarnbeck Service was started successfully."},
      {"", "failed", -40, "Tarnbeck Service could not be started."},
      {"start", "", -40,
       "Tarnbeck Service failed to start. |Can't start service. |Error = systemctl start "
       "Tarnbeck.service exited with status 1 |Name = [Tarnbeck]"},
  };
  for (const Case& c : cases) {
    ::setenv("FAIL", c.fail, 1);
    ::setenv("STATE", c.state, 1);
    EXPECT_EQ(host_.StartService("Tarnbeck", 1), c.result) << c.text;
    EXPECT_EQ(host_.ERRORSTRING, c.text);
  }
  EXPECT_EQ(host_.StartService("", 1), -1);
  EXPECT_EQ(host_.ERRORSTRING, "Could not start service. ServiceName is blank.");
}

// What the operator is told to do when systemd is not there.
const std::string kNeedsSystemd =
    "A service is run by systemd: systemd must be running on this machine (as process 1), with "
    "systemctl on PATH.";

TEST_F(ServiceHost, WithoutSystemdOrRightsEachOperationFailsWithItsText) {
  const std::string names =
      " |Name = [Tarnbeck] |DisplayName = [Devev Udizev] |Executable = [/opt/mail "
      "server/mailserver]";
  ::rmdir((root_ + "/booted").c_str());
  EXPECT_EQ(host_.InstallService(1), -2);
  EXPECT_EQ(host_.ERRORSTRING,
            "Tarnbeck Service failed to install. |Can't create service entry. No Service Control "
            "Manager available. |Error = systemd is not running on this machine (" +
                root_ + "/booted is missing) (2) |" + kNeedsSystemd + names);
  EXPECT_EQ(host_.StartService("Tarnbeck", 1), -2);
  std::string why;
  EXPECT_FALSE(host_.ServiceUsable(why));
  EXPECT_EQ(why, "systemd is not running on this machine (" + root_ + "/booted is missing)");
  EXPECT_EQ(host_.RemoveService(1), -13);
  // The operator's log gets the outcome on one line.
  EXPECT_EQ(host_.Outcome(),
            "Tarnbeck Service failed to be removed as a service. Cannot open Service Manager. "
            "Error = No Service Control Manager available: systemd is not running on this "
            "machine (" +
                root_ + "/booted is missing). " + kNeedsSystemd +
                " Name = [Tarnbeck] DisplayName = [Devev Udizev] Executable = [/opt/mail "
                "server/mailserver]");
  EXPECT_EQ(host_.ERRORSTRING,
            "Tarnbeck Service failed to be removed as a service. |Cannot open Service Manager. "
            "|Error = No Service Control Manager available: systemd is not running on this "
            "machine (" +
                root_ + "/booted is missing). " + kNeedsSystemd + names);
  // Nothing points at rights: without systemd none would help.
  EXPECT_EQ(host_.ERRORSTRING.find("rights"), std::string::npos);
  EXPECT_EQ(Calls(), "");

  ::mkdir((root_ + "/booted").c_str(), 0700);
  ::setenv("PATH", "/nonexistent", 1);  // no systemctl
  EXPECT_EQ(host_.InstallService(1), -2);
  EXPECT_NE(host_.ERRORSTRING.find("systemctl was not found on PATH"), std::string::npos);

  ::setenv("PATH", (root_ + "/bin").c_str(), 1);
  NoRights no_rights;
  no_rights.unit_folder = manager_.unit_folder;
  no_rights.booted_marker = manager_.booted_marker;
  app::SetServiceManager(&no_rights);
  EXPECT_EQ(host_.InstallService(1), -3);
  EXPECT_EQ(host_.ERRORSTRING,
            "Tarnbeck Service failed to install. |Can't create service entry. |Error = This "
            "process requires administrator rights in order to create this service." +
                names);
  EXPECT_EQ(host_.StartService("Tarnbeck", 1), -3);
  EXPECT_EQ(host_.RemoveService(1), -12);
  EXPECT_EQ(Calls(), "");
}

// Each switch counts only as a whole argument; the exit status is the operation's.
TEST_F(ServiceHost, CommandLineSwitches) {
  struct Case {
    std::vector<std::string> args;
    const char* fail;
    int status;  // -1: no switch
    const char* calls;
    bool shown;
  } cases[] = {
      {{"/installservice"}, "", 0, "daemon-reload\nenable Tarnbeck.service\n", true},
      {{"/installservice", "/silent"}, "", 0, "daemon-reload\nenable Tarnbeck.service\n", false},
      {{"/installservice"}, "enable", 1, "daemon-reload\nenable Tarnbeck.service\n", true},
      {{"/startservice", "/silent"},
       "",
       0,
       "daemon-reload\nenable Tarnbeck.service\nstart Tarnbeck.service\nis-active "
       "Tarnbeck.service\n",
       false},
      {{"/startservice"},
       "start",
       1,
       "daemon-reload\nenable Tarnbeck.service\nstart Tarnbeck.service\n",
       true},
      {{"/removeservice"}, "", 0, "disable --now Tarnbeck.service\ndaemon-reload\n", true},
      {{"/removeservice"}, "", 1, "", true},  // nothing left to remove
      {{"/data=/srv/installservice", "/data=/removeservice"}, "", -1, "", false},
      {{"/InstallService"}, "", -1, "", false},
  };
  for (const Case& c : cases) {
    ::setenv("FAIL", c.fail, 1);
    host_.SetArguments(c.args);
    testing::internal::CaptureStderr();
    EXPECT_EQ(host_.ProcessCommandLine(), c.status) << c.args[0];
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Calls(), c.calls) << c.args[0];
    EXPECT_EQ(!shown.empty(), c.shown) << c.args[0] << ": " << shown;
  }
}

// One copy per data folder: while one holds the folder's lock, a second taker is refused at
// once, whether in this process or another; the lock is free again once let go, and another
// folder's lock is its own.
TEST_F(ServiceHost, ASecondTakerOfAFoldersLockIsRefusedAtOnce) {
  const std::string path = app::InstanceLockPath(root_ + "/data", "Tarnbeck");
  std::string error;
  app::InstanceLock first, second;
  ASSERT_EQ(first.Take(path, error), 0) << error;
  EXPECT_TRUE(first.Held());
  EXPECT_EQ(second.Take(path, error), EWOULDBLOCK);
  EXPECT_FALSE(second.Held());
  EXPECT_EQ(error, "");
  // Another process: the child's own taking is refused as well (its status is the result).
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    app::InstanceLock other;
    std::string e;
    ::_exit(other.Take(path, e) == EWOULDBLOCK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process took the lock";
  app::InstanceLock beside;
  EXPECT_EQ(beside.Take(app::InstanceLockPath(root_, "Tarnbeck"), error), 0) << error;
  first.Release();
  EXPECT_EQ(second.Take(path, error), 0) << error;
  EXPECT_TRUE(second.Held());

  // The host's own check: the second copy is told so and refused.
  second.Release();
  host_.ALLOWONLYONEINSTANCE = 1;
  EXPECT_EQ(host_.ManageInstance(), 0);
  EXPECT_EQ(host_.FIRSTINSTANCE, 1);
  app::Stillrun copy;
  copy.DISPLAYNAME = "Devev Udizev";
  copy.ALLOWONLYONEINSTANCE = 1;
  copy.SERVICENAME = "Tarnbeck";
  copy.SetInstanceFolder(root_ + "/data");
  testing::internal::CaptureStderr();
  EXPECT_EQ(copy.ManageInstance(), EWOULDBLOCK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), app::AlreadyRunningText("Devev Udizev") + "\n");
  EXPECT_EQ(copy.FIRSTINSTANCE, 0);
  host_.ReleaseInstance();
}

// Homes are hidden from the service unless the program or its folders live there.
TEST(ServiceUnit, HomesStayReadableWhenTheProgramOrItsFoldersAreThere) {
  struct Case {
    const char *executable, *data, *working, *protect;
  } cases[] = {
      {"/usr/sbin/mailserver", "/srv/mail", "/srv", "ProtectHome=yes\n"},
      {"/home/ann/build/mailserver", "/srv/mail", "/srv", "ProtectHome=read-only\n"},
      {"/usr/sbin/mailserver", "/root/Data", "/srv", "ProtectHome=read-only\n"},
      {"/usr/sbin/mailserver", "/srv/mail", "/home/ann", "ProtectHome=read-only\n"},
      {"/usr/sbin/mailserver", "/homes/mail", "/srv", "ProtectHome=yes\n"},
  };
  for (const Case& c : cases) {
    app::UnitSettings s;
    s.executable = c.executable;
    s.data_folder = c.data;
    s.working_folder = c.working;
    EXPECT_NE(app::UnitText(s).find(c.protect), std::string::npos) << c.executable << c.data;
  }
}

TEST(ServiceUser, ANamedAccountElseTheDataFolderOwner) {
  EXPECT_EQ(app::ServiceUser(".\\LocalSystem", "/"), "");  // "/" belongs to root
  EXPECT_EQ(app::ServiceUser("LocalSystem", "/"), "");
  EXPECT_EQ(app::ServiceUser("nobody", "/"), "nobody");
  EXPECT_EQ(app::ServiceUser("root", "/"), "");
  EXPECT_EQ(app::ServiceUser("no-such-account-here", "/"), "");
  EXPECT_EQ(app::ServiceUser("", "/nonexistent"), "");
}

// systemd's own check of the unit: no warning, and no error.
TEST(ServiceUnit, PassesSystemdAnalyzeVerify) {
  MS_SKIP_WITHOUT_TOOL(std::system("command -v systemd-analyze >/dev/null 2>&1") == 0,
                       "systemd-analyze");
  char tmpl[] = "/tmp/app-unit-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  app::UnitSettings s;
  s.description = "Devev Udizev mail server";
  s.executable = "/bin/true";  // verify wants an executable that exists
  s.data_folder = dir + "/my data 100%";
  s.working_folder = dir;
  s.user = "mail";
  WriteFile(dir + "/Tarnbeck.service", app::UnitText(s));
  const std::string out = dir + "/out";
  const int status = std::system(
      ("cd '" + dir + "' && systemd-analyze verify ./Tarnbeck.service >'" + out + "' 2>&1")
          .c_str());
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadFile(out), "");
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
