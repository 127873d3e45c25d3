// Converting a table file of an older layout when it is opened.
//
// The file's own layout is found among the layouts the upgrade store holds for its label,
// from the registered version downwards ("/DOWNGRADE": from the newest): the first whose
// declaration opens the file. A copy of the old file is made beside it first; the conversion is
// one transaction of the table file, so a crash leaves the old file or the new one, whole. The
// copy is removed afterwards unless the option "backup" is set or a value could not be kept
// whole (then it stays, and the log says so). Progress goes to the library's log.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "rt/table.h"

namespace upgrade {

// Opens `t` (declared `def`, its file registered under `prefix`) with `options`; a file of an
// older layout (error 47) is converted first and opened again. The error of the open the caller
// would have seen otherwise when nothing could be converted.
int OpenUpgraded(rt::Table& t, const rt::TableDef& def, const rt::TableOptions& options,
                 std::string_view prefix);

// Converts the file `path` to the declaration `def`; 0, or the error that stopped it (the file
// is then as it was).
int ds_UpgradeFile(const rt::TableDef& def, const std::string& path, std::string_view prefix);

// The copy of the old file the last conversion of `path` kept ("" when none).
std::string KeptCopy(const std::string& path);

}  // namespace upgrade
