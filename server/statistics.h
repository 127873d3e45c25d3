// The statistics store's saving, shared by the servers that count messages and bytes.
#pragma once

namespace server {

// Saves the statistics store: `now` false saves unless it was saved less than a second ago
// (then the save is owed); `now` true saves only what is owed. Never call it holding the
// global lock: the file is written outside the lock only when the caller does not hold it.
void SaveStatistics(bool now);

}  // namespace server
