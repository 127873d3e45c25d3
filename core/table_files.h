// The mail store's keyed tables, Emails and ToDel, one open instance of each per thread.
//
// Every thread that stores or serves messages has its own table objects (own connection,
// record buffer and position) on the two process-wide files "Emails.tps" and "ToDel.tps" in the
// data folder. The files are created when missing. Emails is rebuilt from the message folders
// at every start, so it is written in the table's normal mode; ToDel is the only record of a
// deletion still owed and is written durably.
#pragma once

#include <atomic>
#include <cstdint>

#include <string>
#include <vector>

#include "core/table_records.h"
#include "rt/table.h"

namespace core {

using EmailsTable = rt::TableOf<EmailsRecord>;
using ToDelTable = rt::TableOf<ToDelRecord>;

// The keys in declaration order (numbers 1.. for Get, Set and SetFrom).
std::vector<rt::KeyDef> EmailsKeys();
std::vector<rt::KeyDef> ToDelKeys();

// The two full names: DATAPATH + "/Emails.tps" and + "/ToDel.tps", made once under the lock at
// start-up. Changing DATAPATH afterwards does not move the tables.
void SetTableFileNames();
std::string EmailsFullName();
std::string ToDelFullName();

// Creates and opens this thread's two tables (the files are created when missing). A table
// that cannot be opened is logged and left closed.
void OpenThreadFileManagers();
// Closes and releases this thread's tables.
void CloseThreadFileManagers();
// This thread's tables; null when the thread has none or the table could not be opened.
EmailsTable* ThreadEmails();
ToDelTable* ThreadToDel();

// The upgrade library's flag (not 0 while it opens or converts a table), kept by the program
// body before the first table opens; a table that cannot be opened meanwhile says so.
void KeepUpgradingFlag(const std::atomic<uint8_t>* flag);
bool TableBeingConverted();

// What the thread hooks need to know of the program: whether its body has begun (threads
// started before get no tables) and whether it runs as a service.
void SetRunApplicationCalled(bool called);
void SetRunningAsService(bool service);
// Run at the start and the end of every thread: a thread other than the first has its tables
// once the program body has begun (opened at their first use); at its end a thread closes them
// (the first thread of a service never has any).
void ThreadStartFiles();
void ThreadEndFiles();

}  // namespace core
