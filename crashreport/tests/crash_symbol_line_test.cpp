// The text of one code address: what stays in it when the program, its sources and its
// procedure names are long.
#include <gtest/gtest.h>

#include <string>

#include "crashreport/crash_symbol_line.h"

namespace crashreport {
namespace {

SymbolLabels Labels() {
  SymbolLabels l;
  l.line = "Line";
  l.proc = "Proc";
  l.src = "Src";
  l.module = "Module";
  l.line_not_found = "no line number";
  l.no_proc = "no proc";
  l.debug_info_not_found = "no debug info";
  return l;
}

// A path of exactly `length` characters that ends in "/" + `name`.
std::string PathOf(size_t length, const std::string& name) {
  const std::string tail = "/" + name;
  std::string folders;
  while (folders.size() + tail.size() < length) folders += folders.size() % 20 == 0 ? '/' : 'd';
  return folders + tail;
}

CodePlace Place(int line, std::string proc, std::string src, std::string module) {
  CodePlace p;
  p.in_module = p.debug = true;
  p.line = line;
  p.proc = std::move(proc);
  p.src = std::move(src);
  p.module = std::move(module);
  return p;
}

TEST(SymbolLine, KeepsTheFileAndLineWithinItsLengthWhereverTheProgramLies) {
  const std::string in_tree = std::string(BuildSourceRoot()) + "crashreport/tests/crash_child.cpp";
  const std::string long_proc = "ns::Widget<" + std::string(128, 'T') + ">::Run(int)";
  ASSERT_EQ(long_proc.size(), 150u);
  const struct {
    const char* what;
    CodePlace place;
    size_t max;
    std::string src;     // the source as the text must show it (whole or its tail)
    std::string module;  // the module as the text must show it
  } cases[] = {
      {"a 200-character module and a 150-character procedure",
       Place(223, long_proc, in_tree, PathOf(200, "crash_child_release")), kMaxSymbolText,
       "Src=crashreport/tests/crash_child.cpp", "Module=crash_child_release"},
      {"the same in a stack dump's shorter line",
       Place(223, long_proc, in_tree, PathOf(200, "crash_child_release")), 200,
       "Src=crashreport/tests/crash_child.cpp", "Module=crash_child_release"},
      {"a 240-character source outside the tree",
       Place(223, long_proc, PathOf(240, "deep_source.cpp"), PathOf(200, "crash_child_release")),
       kMaxSymbolText, "/deep_source.cpp", "Module=crash_child_release"},
      {"everything long at once",
       Place(223, long_proc + long_proc, PathOf(400, "deep_source.cpp"),
             PathOf(300, "libwith_a_rather_long_name_for_a_module.so.1")),
       kMaxSymbolText, "/deep_source.cpp", "libwith_a_rather_long_name_for_a_module.so.1"},
  };
  for (const auto& c : cases) {
    for (const bool short_form : {false, true}) {
      const std::string text = FormatSymbolLine(Labels(), c.place, short_form, c.max);
      SCOPED_TRACE(std::string(c.what) + (short_form ? ", short form: " : ": ") + text);
      EXPECT_LE(text.size(), c.max);
      EXPECT_EQ(text.rfind("Line=223", 0), 0u);
      EXPECT_NE(text.find("Proc=ns::Widget<TTT"), std::string::npos);
      EXPECT_NE(text.find(c.src), std::string::npos);
      EXPECT_NE(text.find(c.module), std::string::npos);
    }
  }
}

TEST(SymbolLine, ShortNamesKeepTheirLayout) {
  const std::string root(BuildSourceRoot());
  EXPECT_EQ(FormatSymbolLine(Labels(), Place(7, "f()", root + "a/b.cpp", "/opt/x/prog"), false),
            "Line=7  Proc=f()  Src=a/b.cpp  Module=prog");
  EXPECT_EQ(FormatSymbolLine(Labels(), Place(7, "f()", root + "a/b.cpp", "/opt/x/prog"), true),
            "Line=7 \t\tProc=f() \t\tSrc=a/b.cpp \tModule=prog");
  EXPECT_EQ(FormatSymbolLine(Labels(), Place(0, "", "", "/opt/x/prog"), false),
            "Line=no line number  Proc=no proc  Src=  Module=prog");
}

// Sources as compilers name them: below the tree the program was built from, relative to the
// folder they were compiled in, or elsewhere on the machine.
TEST(SymbolLine, SourcesAreNamedWithinTheirTree) {
  const struct {
    const char* src;
    const char* root;
    const char* shown;
  } cases[] = {
      {"/home/a/clone/crashreport/raise_fault.h", "/home/a/clone/", "crashreport/raise_fault.h"},
      {"../../../crashreport/raise_fault.h", "../../../", "crashreport/raise_fault.h"},
      {"../../../crashreport/raise_fault.h", "/home/a/clone/", "crashreport/raise_fault.h"},
      {"./malloc/malloc.c", "", "malloc/malloc.c"},
      {"/usr/include/c++/12/bits/char_traits.h", "/home/a/clone/",
       "/usr/include/c++/12/bits/char_traits.h"},
  };
  for (const auto& c : cases) EXPECT_EQ(SourceInTree(c.src, c.root), c.shown) << c.src;
}

TEST(SymbolLine, AModuleWithoutDebugInformationKeepsItsNameAndVersion) {
  EXPECT_EQ(NoDebugInfoLine(Labels(), "/usr/lib/libc.so.6", " 2.36-9"),
            "no debug info, Module=/usr/lib/libc.so.6 2.36-9");
  const std::string text = NoDebugInfoLine(Labels(), PathOf(300, "libdeep.so.1"), " 2.36-9");
  EXPECT_LE(text.size(), kMaxSymbolText);
  EXPECT_EQ(text.rfind("no debug info, Module=...", 0), 0u) << text;
  EXPECT_TRUE(text.ends_with("/libdeep.so.1 2.36-9")) << text;
}

}  // namespace
}  // namespace crashreport
