// Converting a tip file of the older layout where an operator sees it: the wait window
// "Please wait... upgrading Tipwell Tip file..." with a progress bar while the records are
// copied, and the failure's message afterwards.
#pragma once

#include <string>

namespace help {

// 0 when the file at `path` was converted; else the error code (the message was shown).
int twUpgradeTipFile(const std::string& path);

}  // namespace help
