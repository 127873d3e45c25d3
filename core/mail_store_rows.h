// Internals of the mail store shared by its files: the mailbox rows and this thread's tables.
// Every function expects GlobalCriticalSection held by the caller.
#pragma once

#include <string_view>

#include "core/config_records.h"
#include "core/table_files.h"

namespace core::mail_rows {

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
