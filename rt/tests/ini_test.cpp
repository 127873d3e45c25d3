#include "rt/ini.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "rt/tests/temp_folder.h"

namespace {

using rt_test::ReadAll;
using rt_test::TempFolder;
using rt_test::WriteAll;

TEST(Ini, RoundTripOfAwkwardValues) {
  TempFolder dir;
  const std::string path = dir / "rizavud.INI";
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"Main", "X", "120"},
      {"Main", "Title", "a = b ; not a comment # nor this"},
      {"Main", "Padded", "  both ends  "},
      {"Main", "Quoted", "\"in quotes\""},
      {"Main", "Empty", ""},
      {"Other Section", "Path", "C:\\Data\\x"},
      {"Other Section", "Bytes", "\xC3\xA9t\xE9"},
      {"Shiftwell", "M19", "File Corrupt. Restart program to invoke AutoFix."},
  };
  {
    rt::IniFile ini(path);
    for (const auto& c : cases) ASSERT_EQ(ini.Put(c.section, c.key, c.value), 0) << c.key;
    ASSERT_EQ(ini.Put("Main", "X", "121"), 0);  // a change keeps the key's place
  }
  rt::IniFile again(path);
  for (const auto& c : cases) {
    const std::string want = std::string(c.key) == "X" ? "121" : c.value;
    EXPECT_EQ(again.Find(c.section, c.key), want) << c.key;
  }
  EXPECT_EQ(ReadAll(path),
            "[Main]\nX=121\nTitle=a = b ; not a comment # nor this\nPadded=\"  both ends  \"\n"
            "Quoted=\"\"in quotes\"\"\nEmpty=\n[Other Section]\nPath=C:\\Data\\x\n"
            "Bytes=\xC3\xA9t\xE9\n[Shiftwell]\nM19=File Corrupt. Restart program to invoke "
            "AutoFix.\n");
  EXPECT_EQ(again.Sections(), (std::vector<std::string>{"Main", "Other Section", "Shiftwell"}));
  EXPECT_EQ(again.Keys("main"),
            (std::vector<std::string>{"X", "Title", "Padded", "Quoted", "Empty"}));
}

TEST(Ini, ReadsAHandWrittenFileAndKeepsItsLinesOnWrite) {
  TempFolder dir;
  const std::string path = dir / "Shiftwell.Ini";
  WriteAll(path,
           "\xEF\xBB\xBF[Message]\r\n"
           "; translated texts\r\n"
           "  M19  =  Datei defekt.  \r\n"
           "M19=second one is never read\r\n"
           "\r\n"
           "[Messages]\r\n"
           "M1=\"  kept blanks  \"\r\n"
           "[command]\r\n"
           "Silent=TRUE\r\n"
           "Count = 42\r\n"
           "Bad = 4x2\r\n"
           "line without equals\r\n");
  rt::IniFile ini(path);
  const struct {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"Message", "M19", "Datei defekt."},
      {"MESSAGE", " m19 ", "Datei defekt."},
      {"Messages", "M19", std::nullopt},  // another section
      {"Messages", "M1", "  kept blanks  "},
      {"Command", "Silent", "TRUE"},
      {"Command", "line without equals", std::nullopt},
      {"Nowhere", "Silent", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ini.Find(c.section, c.key), c.value) << c.key;
  EXPECT_EQ(ini.GetNumber("Command", "Count", -1), 42);
  EXPECT_EQ(ini.GetNumber("Command", "Bad", -1), -1);
  EXPECT_EQ(ini.GetNumber("Command", "Missing", 7), 7);
  EXPECT_EQ(ini.Get("Command", "Missing", "dflt"), "dflt");

  ASSERT_EQ(ini.Put("message", "M20", "new"), 0);  // after the last entry of its section
  ASSERT_EQ(ini.Remove("Command", "Bad"), 0);
  EXPECT_EQ(ReadAll(path),
            "\xEF\xBB\xBF[Message]\r\n"
            "; translated texts\r\n"
            "  M19  =  Datei defekt.  \r\n"
            "M19=second one is never read\r\n"
            "M20=new\r\n"
            "\r\n"
            "[Messages]\r\n"
            "M1=\"  kept blanks  \"\r\n"
            "[command]\r\n"
            "Silent=TRUE\r\n"
            "Count = 42\r\n"
            "line without equals\r\n");
  ASSERT_EQ(ini.RemoveSection("MESSAGES"), 0);
  EXPECT_EQ(ini.Sections(), (std::vector<std::string>{"Message", "command"}));
}

TEST(Ini, RefusesWhatCannotStandInTheFile) {
  TempFolder dir;
  const std::string path = dir / "x.ini";
  rt::IniFile ini(path);
  ASSERT_EQ(ini.Put("S", "K", "v"), 0);
  const std::string before = ReadAll(path);
  const struct {
    std::string_view section, key, value;
  } bad[] = {
      {"S", "K", "two\nlines"}, {"S", "K", "cr\r"}, {"S", "K", std::string_view("z\0", 2)},
      {"S", "a=b", "v"},        {"S]", "K", "v"},   {"", "K", "v"},
      {"S", "  ", "v"},         {"S", "[K]", "v"},  {"S", ";K", "v"},
      {"S\n[T]", "K", "v"},
  };
  for (const auto& b : bad) EXPECT_EQ(ini.Put(b.section, b.key, b.value), EINVAL) << b.key;
  EXPECT_EQ(ReadAll(path), before);
}

// A file that cannot be read is never replaced by what little the program knows.
TEST(Ini, AnUnreadableFileIsNeverOverwritten) {
  TempFolder dir;
  std::filesystem::create_directory(dir / "dir.ini");
  rt::IniFile folder(dir / "dir.ini");
  EXPECT_EQ(folder.Find("S", "K"), std::nullopt);
  EXPECT_NE(folder.Put("S", "K", "v"), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir / "dir.ini"));

  const std::string big_path = dir / "big.ini";
  const std::string big = "[S]\nK=" + std::string(5 << 20, 'x') + "\n";
  WriteAll(big_path, big);
  rt::IniFile huge(big_path);
  EXPECT_EQ(huge.ReadError(), EFBIG);
  EXPECT_EQ(huge.Find("S", "K"), std::nullopt);
  EXPECT_EQ(huge.Put("S", "K", "small"), EFBIG);
  EXPECT_EQ(huge.Remove("S", "K"), EFBIG);
  EXPECT_EQ(std::filesystem::file_size(big_path), big.size());
}

TEST(Ini, SeesChangesMadeByAnotherWriter) {
  TempFolder dir;
  const std::string path = dir / "shared.ini";
  rt::IniFile a(path), b(path);
  EXPECT_EQ(a.Find("S", "K"), std::nullopt);
  ASSERT_EQ(b.Put("S", "K", "1"), 0);
  EXPECT_EQ(a.Get("S", "K"), "1");
  ASSERT_EQ(a.Put("S", "L", "2"), 0);  // keeps b's key
  EXPECT_EQ(b.Get("S", "K"), "1");
  EXPECT_EQ(b.Get("S", "L"), "2");
  // The runtime's calls share one object per path.
  EXPECT_EQ(&rt::Ini(path), &rt::Ini(path));
  ASSERT_EQ(rt::PutIni("S", "M", "3", path), 0);
  EXPECT_EQ(rt::GetIni("s", "m", "", path), "3");
  EXPECT_EQ(a.Get("S", "M"), "3");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"shared.ini"});  // no temporary file left
}

}  // namespace
