// Test fixture: makes a data folder as an earlier version of the program left it, with the
// ToDel table in an older layout (version 1) and that layout in the upgrade store.
//   upgrade_old_todel DATA_FOLDER FILE...   (each FILE becomes a row of ToDel)
#include <cstdio>
#include <string>

#include "rt/table.h"
#include "upgrade/messages.h"
#include "upgrade/store.h"
#include "upgrade/upgrade.h"

namespace {

// ToDel as version 1 declared it: a shorter name and a field since dropped.
struct ToDelV1 {
  rt::Text<128> FILENAME;
  int32_t ADDEDDATE = 0;
  static const rt::RecordLayout& Layout() {
    static const rt::RecordLayout l("ToDel", sizeof(ToDelV1),
                                    {RT_FIELD(ToDelV1, FILENAME), RT_FIELD(ToDelV1, ADDEDDATE)});
    return l;
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: upgrade_old_todel DATA_FOLDER FILE...\n");
    return 2;
  }
  const std::string data = argv[1];
  const std::vector<rt::KeyDef> keys = {{"TOD:FILENAME_KEY", {1}, rt::KEY_Dup | rt::KEY_Opt}};
  int32_t result = 0;
  upgrade::ds_AddDriver("", 0, result, "Tps");
  upgrade::SetLibraryIniPath(data + "/Shiftwell.Ini");
  upgrade::SetStoreFolder(data);
  upgrade::ds_UsingFile(rt::TableDef{&ToDelV1::Layout(), keys, "ToDel"}, data + "/ToDel.tps", 1,
                        "ToDel", "TOD");
  rt::TableOf<ToDelV1> t(keys, "ToDel");
  t.SetName(data + "/ToDel.tps");
  if (t.Open() != 0) {
    std::fprintf(stderr, "cannot make ToDel.tps: %s\n", t.ErrorText().c_str());
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    t.rec.FILENAME = argv[i];
    t.rec.ADDEDDATE = 80000 + i;
    if (t.Add() != 0) return 1;
  }
  std::printf("ok\n");
  return 0;
}
