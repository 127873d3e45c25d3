// Converting a table file of an older layout when it is opened.
//
// The open hook acts on the error of an open as the runtime numbers it: a layout that does not
// match (47, and 2, 30, 88) has the file converted and opened again; a file that is no table
// file (36) is converted without a second open; keys to rebuild (46) and a damaged file (90)
// are converted only with "/shiftwell46" and "/shiftwell90"; a damaged file is otherwise
// reported (M19), and the program goes on.
//
// The conversion finds the file's own layout among the layouts the upgrade store holds for its
// prefix, from the registered version downwards ("/DOWNGRADE": from the newest): the first
// whose declaration opens the file. A copy of the old file is made beside it first; the
// conversion is one transaction of the table file, so a crash leaves the old file or the new
// one, whole. The copy is removed afterwards unless the option "backup" is set or a value could
// not be kept whole (then it stays, and the log says so). A progress window shows what happens.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "rt/table.h"

namespace upgrade {

// Opens `t` (declared `def`, its file registered under `prefix`) with `options` through the open
// hook. The error the caller sees.
int OpenUpgraded(rt::Table& t, const rt::TableDef& def, const rt::TableOptions& options,
                 std::string_view prefix);

// The open hook's steps, apart so that any error code can be given to it.
struct OpenSteps {
  std::string file;
  std::function<int()> open;                       // opens the file: its error
  std::function<void()> close;                     // closes it (a file with error 46 is open)
  std::function<int(bool after_error36)> upgrade;  // converts it: 0 when it was converted
};
// Runs an open under the library's lock, acting on its error as above.
int RunOpenHook(const OpenSteps& steps);

// Causes of a conversion.
enum : int {
  kUpgradeRefresh = 1,      // refresh mode (message M18, records added with their keys)
  kUpgradeAfterError36 = 2, // the open found no table file: the own name is not searched
};

// Converts the file `path` to the declaration `def`; 0, or the error that stopped it (the file
// is then as it was).
int ds_UpgradeFile(const rt::TableDef& def, const std::string& path, std::string_view prefix);
int ds_UpgradeFileEx(const rt::TableDef& def, const std::string& path, std::string_view prefix,
                     int cause);

// The copy of the old file the last conversion of `path` kept ("" when none).
std::string KeptCopy(const std::string& path);

// The history of this run's conversions (appended at the end of each; nothing reads it but
// the tests).
struct UpgradeHistoryEntry {
  std::string prefix, file;
  int32_t from_version = 0, to_version = 0;
};
std::vector<UpgradeHistoryEntry> UpgradeHistory();

}  // namespace upgrade
