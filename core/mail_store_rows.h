// Internals of the mail store shared by its files: the mailbox rows and this thread's tables.
// Every function expects GlobalCriticalSection held by the caller.
#pragma once

#include <string_view>

#include "rt/lock_io.h"

#include "core/config_records.h"
#include "core/table_files.h"

namespace core::mail_rows {

// Why the mail store writes its tables under the process lock (rt::IoUnderLock). Such a write
// waits at most for the file's other writers, none of which waits for the process lock inside
// its transaction (the group commit's leader, a mailbox's rename), and for the disk.
//
// A row changes together with what the lock guards: a mailbox's counters, the sessions' drops,
// the names still being written.
inline constexpr const char* kRowsWithCounters =
    "a mailbox's rows change together with its counters and the sessions' drops";
// The rebuild and the start's check make a mailbox's rows anew from its folder: no store,
// session or send may see the mailbox meanwhile.
inline constexpr const char* kRebuild = "the rebuild makes the rows anew from the folders";
// A save made by a caller that holds the lock keeps the caller's span atomic: the group commit
// runs alone on this thread, its fsyncs with it.
inline constexpr const char* kSaveUnderLock = "a save made by a holder of the process lock";

// The row of a mailbox (exact name, trailing blanks ignored), or of " outbox"; nullptr when
// there is none or its name cannot be a folder name.
MailBoxRecord* FindMailBoxRow(std::string_view name);
// Sets a row's counters; the kilobytes follow the bytes.
void SetCounters(MailBoxRecord& row, int64_t count, int64_t bytes);

// This thread's tables, opened when the thread has none yet; the Emails table in its durable
// mode (a message is acknowledged only once its row is on disk). nullptr when they cannot be
// opened (or no table names were set).
EmailsTable* Emails();
ToDelTable* ToDel();

}  // namespace core::mail_rows
