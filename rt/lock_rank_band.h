// The ranks between the networking core's locks and the leaves (rt/lock_rank.h, core/lock.h):
// locks under which the runtime's own are taken, in the order they may nest.
#pragma once

#include "rt/lock_rank.h"

namespace rt::rank {

// A mail folder's naming lock (MailStore::NamingLock): taken after the process lock, and its
// holder does not wait for the process lock.
inline constexpr LockRank kMailNaming = LockRank(250);

// A table-file conversion (upgrade/upgrade_file.cpp) and the tips' file conversion
// (help/tip_store.cpp): each shows its progress window and messages while held.
inline constexpr LockRank kConversion = LockRank(500);
// The conversion's message texts (upgrade/messages.cpp): read from their INI file under it.
inline constexpr LockRank kConversionTexts = LockRank(510);
// The end-of-session alerts (sysevent/alerts.cpp, recursive): posts to the windows under it.
inline constexpr LockRank kAlerts = LockRank(520);
// The message boxes waiting for an answer (rt/prompt.cpp).
inline constexpr LockRank kPrompts = LockRank(530);
// A window that is open once for the whole program (access/set_access.cpp): its thread is
// started under it.
inline constexpr LockRank kOneWindow = LockRank(540);
// The open windows (rt/window.cpp), then a window's own fields.
inline constexpr LockRank kWindowRegistry = LockRank(600);
inline constexpr LockRank kWindow = LockRank(610);
// The automatic answers' pool (server/after_delivery.cpp): made, and its jobs queued, under it.
inline constexpr LockRank kAnswerPool = LockRank(640);
// A work pool's lists (server/work_pool.h): a finished job is posted to its owner under it.
inline constexpr LockRank kWorkPool = LockRank(650);
// The runtime's threads (rt/thread.cpp), then one thread's event queue.
inline constexpr LockRank kThreadRegistry = LockRank(700);
inline constexpr LockRank kThreadQueue = LockRank(710);
// An INI file's cache (rt/ini.h): its save asks the durable-write hook.
inline constexpr LockRank kIniFile = LockRank(800);
// Past the leaves: the only locks a leaf may take inside it, and nothing inside them.
// The clocks (rt/clock.cpp): any lock's holder may read the time.
inline constexpr LockRank kClock = LockRank(1010);
// The trace's file and captures (rt/trace.cpp): any lock's holder may trace. Nothing is taken
// inside it, not even a clock's: a capture runs under it, so it takes no lock of the program's
// (a test's capture keeps its lines under a plain mutex of its own, inside which nothing is
// taken).
inline constexpr LockRank kTrace = LockRank(1020);

}  // namespace rt::rank
