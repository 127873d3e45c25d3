#include "rt/settings.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "rt/tests/temp_folder.h"

namespace {

using rt::SettingValue;
using rt_test::TempFolder;

constexpr std::string_view kKey = "Software\\Orvendale\\Wirelace";

std::string AllBytes() {
  std::string s;
  for (int i = 0; i < 256; ++i) s += char(i);
  return s;
}

TEST(Settings, TypedValuesComeBackAsTheyWereWritten) {
  TempFolder dir;
  const std::string path = dir / "Registry.ini";
  const struct {
    uint32_t root;
    std::string_view key, name;
    SettingValue value;
  } cases[] = {
      {rt::HKEY_CURRENT_USER, kKey, "GUID1", SettingValue::Dword(4294967295u)},
      {rt::HKEY_CURRENT_USER, kKey, "RUNID", SettingValue::Dword(0)},
      {rt::HKEY_CURRENT_USER, kKey, "Description", SettingValue::String("Owner at Org")},
      {rt::HKEY_CURRENT_USER, kKey, "Odd", SettingValue::String(" 100% = a\r\nb;c  ")},
      {rt::HKEY_CURRENT_USER, kKey, "Empty", SettingValue::String("")},
      {rt::HKEY_CURRENT_USER, kKey, "Blob", SettingValue::Binary(AllBytes())},
      {rt::HKEY_CURRENT_USER, kKey, "Other", SettingValue{7, std::string("a\0b\0", 4)}},
      {rt::HKEY_CURRENT_USER, kKey, "Path", SettingValue{rt::REG_EXPAND_SZ, "%SystemRoot%"}},
      {rt::HKEY_CLASSES_ROOT, "htmlfile\\shell\\open\\command", "", SettingValue::String("b %1")},
      {rt::HKEY_CLASSES_ROOT, ".htm", "@", SettingValue::String("a literal at-sign name")},
      {rt::HKEY_LOCAL_MACHINE, "A\\B", " =[x]; ", SettingValue::String("awkward name")},
      {rt::HKEY_USERS, "", "AtTheRoot", SettingValue::Dword(12)},
  };
  {
    rt::SettingsStore s(path);
    for (const auto& c : cases) ASSERT_EQ(s.Put(c.root, c.key, c.name, c.value), 0) << c.name;
  }
  rt::SettingsStore s(path);
  for (const auto& c : cases) EXPECT_EQ(s.Get(c.root, c.key, c.name), c.value) << c.name;
  // Paths and names as the registry matches them: case and trailing blanks ignored.
  EXPECT_EQ(s.GetDword(rt::HKEY_CURRENT_USER, "software\\ORVENDALE\\wirelace  ", "runid  ", 9), 0u);
  EXPECT_EQ(s.GetString(rt::HKEY_CLASSES_ROOT, "\\HTMLFILE\\shell\\open\\command\\", ""), "b %1");
  EXPECT_EQ(s.GetDword(rt::HKEY_CURRENT_USER, kKey, "GUID1"), 4294967295u);
  // Missing values and values of another type give the default.
  EXPECT_EQ(s.Get(rt::HKEY_CURRENT_USER, kKey, "Missing"), std::nullopt);
  EXPECT_EQ(s.Get(rt::HKEY_LOCAL_MACHINE, kKey, "GUID1"), std::nullopt);
  EXPECT_EQ(s.GetString(rt::HKEY_CURRENT_USER, kKey, "GUID1", "dflt"), "dflt");
  EXPECT_EQ(s.GetDword(rt::HKEY_CURRENT_USER, kKey, "Description", 5), 5u);
  ASSERT_EQ(s.Delete(rt::HKEY_CURRENT_USER, kKey, "Description"), 0);
  EXPECT_EQ(s.Get(rt::HKEY_CURRENT_USER, kKey, "Description"), std::nullopt);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"Registry.ini"});
}

TEST(Settings, KeysAndRefusals) {
  TempFolder dir;
  rt::SettingsStore s(dir / "Registry.ini");
  EXPECT_FALSE(s.KeyExists(rt::HKEY_CURRENT_USER, "Software"));
  ASSERT_EQ(s.PutDword(rt::HKEY_CURRENT_USER, kKey, "X", 1), 0);
  EXPECT_TRUE(s.KeyExists(rt::HKEY_CURRENT_USER, "Software"));
  EXPECT_TRUE(s.KeyExists(rt::HKEY_CURRENT_USER, "software\\orvendale"));
  EXPECT_TRUE(s.KeyExists(rt::HKEY_CURRENT_USER, kKey));
  EXPECT_FALSE(s.KeyExists(rt::HKEY_CURRENT_USER, "Software\\Orv"));
  EXPECT_FALSE(s.KeyExists(rt::HKEY_LOCAL_MACHINE, "Software"));
  ASSERT_EQ(s.CreateKey(rt::HKEY_LOCAL_MACHINE, "Empty\\Key"), 0);
  EXPECT_TRUE(s.KeyExists(rt::HKEY_LOCAL_MACHINE, "Empty\\Key"));

  EXPECT_EQ(s.PutDword(0x12345678u, kKey, "X", 1), EINVAL);
  EXPECT_EQ(s.PutString(rt::HKEY_CURRENT_USER, "a]b", "X", "v"), EINVAL);
  EXPECT_EQ(s.PutString(rt::HKEY_CURRENT_USER, "a\nb", "X", "v"), EINVAL);
  EXPECT_EQ(s.Put(rt::HKEY_CURRENT_USER, kKey, "X", SettingValue{rt::REG_DWORD, "123"}), EINVAL);
  EXPECT_EQ(s.Get(0x12345678u, kKey, "X"), std::nullopt);
}

// Entries damaged by hand read as missing and never crash the reader.
TEST(Settings, DamagedEntriesReadAsMissing) {
  TempFolder dir;
  const std::string path = dir / "Registry.ini";
  rt_test::WriteAll(path,
                    "[HKEY_CURRENT_USER\\K]\n"
                    "A=dword:12x\nB=dword:99999999999\nC=hex:0\nD=hex:zz\nE=sz:%4\nF=sz:%g0\n"
                    "G=nocolon\nH=hex(99999999999):00\nI=hex(:00\nJ=dword:\nOK=dword:3\n");
  rt::SettingsStore s(path);
  for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J"})
    EXPECT_EQ(s.Get(rt::HKEY_CURRENT_USER, "K", name), std::nullopt) << name;
  EXPECT_EQ(s.GetDword(rt::HKEY_CURRENT_USER, "K", "OK"), 3u);
}

TEST(Settings, TheProgramsStoreFollowsItsFile) {
  TempFolder dir;
  rt::SetSettingsFile(dir / "one.ini");
  rt::SettingsStore& one = rt::Settings();
  ASSERT_EQ(one.PutString(rt::HKEY_CURRENT_USER, "K", "V", "1"), 0);
  rt::SetSettingsFile(dir / "two.ini");
  EXPECT_EQ(rt::Settings().Path(), dir / "two.ini");
  EXPECT_EQ(rt::Settings().Get(rt::HKEY_CURRENT_USER, "K", "V"), std::nullopt);
  EXPECT_EQ(one.GetString(rt::HKEY_CURRENT_USER, "K", "V"), "1");  // still valid
}

}  // namespace
