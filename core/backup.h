// The daily backup of the configuration files: once a day they are copied into a dated folder
// below the data folder ("Backup/Backup 2006 03 05"), so that an administrator can go back to
// an earlier day's settings. Called when the main window starts (before the settings load) and
// when the options window or the wizard opens.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace core {

// The files copied, in this order, from the data folder into the day's folder.
extern const std::array<const char*, 9> kBackupFiles;

// "Backup yyyy mm dd" of a day number.
std::string BackupFolderName(int32_t date);

// The first run of the local day (rt::Today) copies the files; later runs that day do nothing.
// Returns 0; -1 when a folder could not be made; otherwise the errno of the last copy that
// failed (a missing file gives ENOENT and the others are still copied).
//
// The copies go into "<day folder>.part", each synced, and the folder takes its final name only
// when all are done: a run cut short (a crash, a full disk) leaves no day folder, and the next
// run removes the leftover and does the day again. Folders are 0700 and copies 0600: the files
// hold passwords.
//
// No lock is held while copying: every store replaces its file by an atomic rename, so a copy
// sees a whole version of it, never a half-written one.
int32_t BackupXMLFiles();

}  // namespace core
