// The upgrade library's messages (with their translations in its INI file), switches and trace.
#include "upgrade/messages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "rt/switches.h"
#include "rt/trace.h"

namespace {

using upgrade::Msg;

class UpgradeMessages : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/upgrade-msg-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    upgrade::SetLibraryIniPath(dir_ + "/Shiftwell.Ini");
    capture_ = rt::AddTraceCapture([this](std::string_view l) {
      std::lock_guard<std::mutex> g(m_);
      lines_.emplace_back(l);
    });
  }
  void TearDown() override {
    rt::RemoveTraceCapture(capture_);
    upgrade::SetStopHandler(nullptr);
    rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{}));
    upgrade::ReloadSwitches();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  void WriteIni(const std::string& text) { std::ofstream(dir_ + "/Shiftwell.Ini") << text; }
  bool Traced(const std::string& part) {
    std::lock_guard<std::mutex> g(m_);
    for (const std::string& l : lines_)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  std::string dir_;
  int capture_ = 0;
  std::mutex m_;
  std::vector<std::string> lines_;
};

// A translation counts only in its key's own section; the stop text reaches the handler whole.
TEST_F(UpgradeMessages, TranslationsAreFoundOnlyInTheirSection) {
  WriteIni("[Message]\r\nM19=Datei defekt.\r\nM1=wrong section\r\n[Messages]\r\nM17=Schluessel\r\n");
  EXPECT_EQ(upgrade::MessageText(Msg::M19), "Datei defekt.");
  EXPECT_EQ(upgrade::MessageText(Msg::M17), "Schluessel");
  EXPECT_EQ(upgrade::MessageText(Msg::M1),
            "Possible file change without changing File Version number. File involved : ");
  // One key, two sections: registration and upgrade read different texts.
  WriteIni("[Message]\r\nM2=at registration\r\n");
  EXPECT_EQ(upgrade::MessageText(Msg::M2Register), "at registration");
  EXPECT_EQ(upgrade::MessageText(Msg::M2Upgrade), "Unable to Open UPG file : cause ");

  std::vector<std::string> shown;
  upgrade::SetStopHandler([&](std::string_view t) { shown.emplace_back(t); });
  EXPECT_EQ(upgrade::Stop(Msg::M13, " ToDel.tps"), "Shiftwell: MEM file missing ToDel.tps");
  EXPECT_EQ(shown, (std::vector<std::string>{"Shiftwell: MEM file missing ToDel.tps"}));
}

TEST_F(UpgradeMessages, SwitchesAnywhereOnTheLineAndTheSilentKey) {
  rt::SetProgramSwitches(rt::Switches(
      std::vector<std::string>{"/data=x", "/DOWNGRADE", "/debugsh", "/popport=2"}));
  upgrade::ReloadSwitches();
  EXPECT_TRUE(upgrade::Switches().debug);
  EXPECT_TRUE(upgrade::Switches().downgrade);
  EXPECT_FALSE(upgrade::Switches().silent);
  EXPECT_FALSE(upgrade::Switches().debugFull);
  EXPECT_TRUE(Traced("[Shiftwell] Shiftwell version: 3.63"));

  const struct {
    const char* value;
    bool silent;
  } keys[] = {{"TRUE", true}, {"true", false}, {"1", false}};
  rt::SetProgramSwitches(rt::Switches(std::vector<std::string>{}));
  for (const auto& k : keys) {
    WriteIni(std::string("[Command]\r\nSilent=") + k.value + "\r\n");
    upgrade::ReloadSwitches();
    EXPECT_EQ(upgrade::Switches().silent, k.silent) << k.value;
  }
}

TEST_F(UpgradeMessages, TraceLinesAreClippedAndBounded) {
  upgrade::UpgradeLog("converting ToDel   ");
  EXPECT_TRUE(Traced("[Shiftwell] converting ToDel"));
  EXPECT_FALSE(Traced("converting ToDel "));
  upgrade::UpgradeLog(std::string(40000, 'x'));
  std::lock_guard<std::mutex> g(m_);
  EXPECT_LE(lines_.back().size(), 30000u + 64u);  // the trace's own stamp aside
}

}  // namespace
