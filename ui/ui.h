// The configuration and tool windows as the main window starts them: each procedure runs its
// window on a thread of its own (StartWindow), counts itself in GlobalOpenWindows while it is
// open, and returns when its window closes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "rt/thread.h"

namespace ui {

// Open tool and configuration windows plus the main window. Read and changed only under
// core::GlobalCriticalSection; the main window's shutdown waits until it falls to 1.
extern int32_t GlobalOpenWindows;
int32_t OpenWindows();            // read under the lock
void CountOpenWindow(int delta);  // changed under the lock

// Asks every runtime thread but `except` to close its window (highest thread number first). A
// thread without a window never reads the event; a window still opening finds it when its loop
// starts.
void CloseOtherWindows(rt::ThreadNo except);

// Starts a window procedure on a new thread (the designed stack sizes are only hints and are
// not needed) and returns the thread's number, 0 when none could be started.
rt::ThreadNo StartWindow(std::function<void()> procedure, const std::string& name);

// The options window; commits post ES:Event_RefreshDisplayControls to the main window.
void ToolsOptions();
// The configuration wizard.
void Wizard();
void Wizard_EmailClientSetup();
// The tip window; it closes itself after a minute.
void TipOfTheDay();
// A message window ("Sad" or "Happy" picture); the caller waits for nothing. With no console
// attached nobody can read it, so its heading and text are raised as a notice as well, unless the
// caller has written the same for the operator already (MessageLogged::Already).
enum class MessageLogged { No, Already };
void ThreadedMessage(const std::string& picture, const std::string& text,
                     const std::string& heading, MessageLogged logged = MessageLogged::No);
void VirusCheckWindow();
void WirelaceStats();
void DNSQueue();
void HelpAbout();
void SecondaryServerSettings();
void CheckServer();

// The main window's event that tool windows post after a commit.
constexpr int32_t ES_Event_RefreshDisplayControls = 5153;

}  // namespace ui
