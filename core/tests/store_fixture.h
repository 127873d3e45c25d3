// A data folder of its own for a test, with every store bound to it and the global lists and
// records back at their initial values.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/brand.h"
#include "core/globals.h"
#include "core/stores.h"

namespace core_test {

inline std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

inline std::string Fixture(const std::string& name) {
  return ReadFile(std::string(MS_SOURCE_DIR) + "/core/tests/data/" + name);
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A new folder below /tmp; empty on failure.
inline std::string MakeTempDir(const char* prefix) {
  std::string tmpl = std::string("/tmp/") + prefix + "-XXXXXX";
  return ::mkdtemp(tmpl.data()) ? tmpl : std::string();
}

inline void RemoveTree(const std::string& dir) {
  if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
}

inline void ResetGlobals() {
  using namespace core;
  GlobalOptions = {};
  GlobalInfo = {};
  GlobalStats = {};
  qMailBoxes.Free();
  qAliases.Free();
  qDomains.Free();
  qScheduleDialUp.Free();
  qPOPCollects.Free();
  qDNSServers.Free();
  qIpRulesSMTP.Free();
  qIpRulesPOP.Free();
  qLogSMTPServer.Free();
  qLogSMTPClient.Free();
  qEditMailBoxes.Free();
  qEditAliases.Free();
  qEditDomains.Free();
  xmlMailBoxes.MAILBOXESCHANGED = 0;
  xmlAliases.ALIASESCHANGED = 0;
  xmlDomains.DOMAINSCHANGED = 0;
}

// Every store with its file below the data folder and its good fixture.
struct StoreFile {
  core::AppStore* store;
  const char* file;
  const char* fixture;
};
inline std::vector<StoreFile> StoreFiles() {
  using namespace core;
  return {
      {&xmlStats, "Stats.xml", "Stats.xml"},
      {&xmlInfo, "Info.xml", "Info.xml"},
      {&xmlOptions, "Options.xml", "Options.xml"},
      {&xmlIpRulesPOP, "IpRulesPOP.xml", "IpRulesPOP.xml"},
      {&xmlIpRulesSMTP, "IpRulesSMTP.xml", "IpRulesSMTP.xml"},
      {&xmlDNSServers, "DNSServers.xml", "DNSServers.xml"},
      {&xmlPOPCollects, "POPCollects.xml", "POPCollects.xml"},
      {&xmlScheduleDialUp, "ScheduleDialUp.xml", "ScheduleDialUp.xml"},
      {&xmlDomains, "Domains.xml", "Domains.xml"},
      {&xmlAliases, "Aliases.xml", "Aliases.xml"},
      {&xmlMailBoxes, "MailBoxes.xml", "MailBoxes.xml"},
      {&xmlLogSMTPServer, "Logs/LogSMTPServer.xml", "LogSMTPServer.xml"},
      {&xmlLogSMTPClient, "Logs/LogSMTPClient.xml", "LogSMTPClient.xml"},
  };
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = MakeTempDir("core-stores");
    ASSERT_FALSE(dir_.empty());
    old_datapath_ = core::GlobalBrand().INFO.DATAPATH;
    core::GlobalBrand().INFO.DATAPATH = dir_;
    ResetGlobals();
    core::InitStores();
    for (xmlstore::QuireXML* s : All()) {
      s->DIRTYBIT = 0;
      s->_LOADFAILED = 0;
    }
  }
  void TearDown() override {
    core::GlobalBrand().INFO.DATAPATH = old_datapath_;
    RemoveTree(dir_);
  }
  static std::vector<xmlstore::QuireXML*> All() {
    using namespace core;
    return {&xmlStats,      &xmlInfo,          &xmlOptions,        &xmlIpRulesPOP, &xmlIpRulesSMTP,
            &xmlDNSServers, &xmlPOPCollects,   &xmlScheduleDialUp, &xmlDomains,    &xmlAliases,
            &xmlMailBoxes,  &xmlLogSMTPServer, &xmlLogSMTPClient};
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_, old_datapath_;
};

}  // namespace core_test
