// The optional recipient-check plug-in: the shared object "Stub" in the program's folder,
// exporting "CheckRecipients", sees every received message before it is stored and may change
// its data and its list of recipients.
//
//   int32_t CheckRecipients(char* data, int32_t* len, RecipientCheckEntry* entries,
//                           int32_t* count, int32_t* changed);
//
// It returns 0 when its outputs are valid. `data` has room for *len plus
// kRecipientCheckSpare bytes. With *changed set, the first *count entries replace the list.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rt/dll.h"
#include "server/smtp/smtp_session.h"

namespace server {

struct RecipientCheckEntry {
  char address[81];  // zero-terminated, at most 80 characters
  char mailbox[81];
};
static_assert(sizeof(RecipientCheckEntry) == 162);

constexpr int32_t kRecipientCheckEntries = 50;
constexpr int32_t kRecipientCheckSpare = 65536;

using CheckRecipientsProc = int32_t (*)(char* data, int32_t* len, RecipientCheckEntry* entries,
                                        int32_t* count, int32_t* changed);

class StubRecipientCheck {
 public:
  // The library's name (looked for in the program's folder) and the procedure's.
  std::string library = "Stub";
  std::string procedure = "CheckRecipients";

  // Runs the plug-in on a message (data dot-unstuffed, without envelope) and its sorted
  // recipient rows; loads it on first use and remembers a failure to load. Returns false when
  // the plug-in is missing or refused its outputs (nothing changed then).
  //
  // The plug-in's outputs are not trusted: the count is held to 0..50, the strings are read to
  // their first zero within 81 bytes, the length to the room it had. A list that could not be
  // passed whole (more than 50 entries, or an address longer than 80 characters) is never
  // replaced, so no recipient is lost.
  bool CallCheckRecipients(std::string& data, std::vector<RecipientQueue>& rows);

 private:
  rt::ProcSlot slot_{0};
};

}  // namespace server
