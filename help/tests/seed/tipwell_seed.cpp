// Writes tips into a tip file for the browser tests: tipwell_seed FILE then, per tip, PROCEDURE
// CONTROL TYPE TEXT SETTINGS (a settings text with "^" for the byte that ends a setting).
#include <cstdio>
#include <string>

#include "help/tip_markup.h"
#include "help/tip_store.h"

int main(int argc, char** argv) {
  if (argc < 7 || (argc - 2) % 5 != 0) {
    std::fprintf(stderr, "usage: tipwell_seed FILE {PROCEDURE CONTROL TYPE TEXT SETTINGS}...\n");
    return 2;
  }
  help::TipStore store;
  if (store.Open(argv[1])) {
    std::fprintf(stderr, "%s\n", store.OpenErrorText().c_str());
    return 1;
  }
  for (int i = 2; i + 4 < argc; i += 5) {
    store.Load(argv[i], argv[i + 1], argv[i + 2]);
    store.Record().HELPTIP = argv[i + 3];
    std::string settings = argv[i + 4];
    for (char& c : settings)
      if (c == '^') c = help::kSettingEnd;
    if (store.Write(store.Found() ? help::kTipChange : help::kTipInsert, settings)) return 1;
  }
  return 0;
}
