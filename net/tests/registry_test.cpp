// Registry values in the settings store, and the machine identity the library keeps there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "net/registry.h"
#include "net/startup.h"
#include "net/trace.h"
#include "net_test_util.h"

namespace {

using Registry = nettest::LayerTest;

// The library's settings in a file of their own for a scope.
struct OwnStore {
  explicit OwnStore(const std::string& path) : saved(rt::Settings().Path()) {
    rt::SetSettingsFile(path);
  }
  ~OwnStore() {
    const std::string mine = rt::Settings().Path();
    rt::SetSettingsFile(saved);
    std::error_code ec;
    if (mine.rfind(::testing::TempDir(), 0) == 0)
      std::filesystem::remove_all(std::filesystem::path(mine).parent_path(), ec);
  }
  std::string saved;
};

// A store file in a fresh folder of its own.
std::string Path(const std::string& name) {
  const std::string dir =
      ::testing::TempDir() + "net_registry_" + std::to_string(::getpid()) + "_" + name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir + "/Registry.ini";
}

TEST_F(Registry, ValuesReadBackAsTheirTypeSaysOrNotAtAll) {
  OwnStore store(Path("values"));
  const std::string key = "Software\\Test\\Values";
  const std::string binary("a\0b\0\xff", 5);
  ASSERT_EQ(net::NetPutRegValue(net::HKEY_CURRENT_USER, net::REG_SZ, key, "Empty", "   "), 0);
  ASSERT_EQ(net::NetPutRegValue(net::HKEY_CURRENT_USER, net::REG_SZ, key, "Text", "value  "), 0);
  ASSERT_EQ(net::NetPutRegValue(net::HKEY_CURRENT_USER, net::REG_DWORD, key, "One", "1"), 0);
  ASSERT_EQ(net::NetPutRegValue(net::HKEY_CURRENT_USER, net::REG_BINARY, key, "Bytes", binary), 0);
  struct Case {
    const char* name;
    int32_t type;
    std::string value;
    uint8_t found;
  } cases[] = {
      {"Empty", net::REG_SZ, "", 0},          // an empty string counts as not found
      {"Text", net::REG_SZ, "value", 1},      // stored without its trailing blanks
      {"One", net::REG_DWORD, "1", 1},        // a double word reads as decimal text
      {"Bytes", net::REG_BINARY, binary, 1},  // every byte, NULs included
      {"One", net::REG_SZ, "", 0},            // another type: not found
      {"Missing", net::REG_SZ, "", 0},
  };
  for (const Case& k : cases) {
    uint8_t found = 9;
    EXPECT_EQ(net::NetGetRegValue(net::HKEY_CURRENT_USER, key, k.name, k.type, found), k.value)
        << k.name;
    EXPECT_EQ(found, k.found) << k.name;
  }
  uint8_t found = 9;
  EXPECT_EQ(
      net::NetGetRegValue(net::HKEY_CURRENT_USER, "Software\\No\\Such", "x", net::REG_SZ, found),
      "");
  EXPECT_EQ(found, 0);
  EXPECT_EQ(net::NetPutRegValue(0x12345u, net::REG_SZ, key, "x", "y"), -1) << "no such root";
}

TEST_F(Registry, IdentityIsMadeOnceAndTheRunNumberCountsTheStarts) {
  OwnStore store(Path("identity"));
  net::DLLShutDown();
  net::_DLLStartUpEntry();
  const net::NetIdentity first = net::NetMachineIdentity();
  EXPECT_EQ(first.RUNID, 1);
  EXPECT_TRUE(first.registryWritable);
  uint8_t found = 0;
  EXPECT_EQ(
      net::NetGetRegValue(net::HKEY_CURRENT_USER, net::kIdentityKey, "GUID", net::REG_BINARY, found)
          .size(),
      8u);
  EXPECT_FALSE(net::NetGetRegValue(net::HKEY_CURRENT_USER, net::kIdentityKey, "Description",
                                   net::REG_SZ, found)
                   .empty());
  net::DLLShutDown();
  net::_DLLStartUpEntry();
  const net::NetIdentity second = net::NetMachineIdentity();
  EXPECT_EQ(second.GUID1, first.GUID1);
  EXPECT_EQ(second.GUID2, first.GUID2);
  EXPECT_EQ(second.RUNID, 2);
}

TEST_F(Registry, AStoreThatCannotBeWrittenIsReportedAndTheRunNumberKeptInMemory) {
  OwnStore store("/proc/self/status/Registry.ini");  // below a file: nothing can be written
  net::DLLShutDown();
  net::_DLLStartUpEntry();
  EXPECT_FALSE(net::NetMachineIdentity().registryWritable);
  EXPECT_EQ(net::NetMachineIdentity().RUNID, 1);
  bool reported = false;
  for (auto& l : net::NetStartupLines())
    reported = reported || l.find("Error. Could not write to the registry") != std::string::npos;
  EXPECT_TRUE(reported);
}

}  // namespace
