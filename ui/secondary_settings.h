// SecondaryServerSettings: a mailbox list and an alias list for a second copy of this server that
// stands in as a backup mail exchanger. The secondary accepts mail for every address this server
// accepts and keeps it in one catch-all mailbox, from which this server can collect it later;
// mail for an address this server rejects goes to the rejecting mailbox "dumpster".
//
// The two files are written in the form of this server's own MailBoxes.xml and Aliases.xml into
// the folder "Secondary" below the data folder (never the data folder itself), each through a
// temporary file that is fsync'd and renamed into place. The catch-all name and password are
// typed straight into the live options, which are saved when the files are written.
#pragma once

#include <string>
#include <string_view>

#include "core/config_records.h"
#include "rt/record.h"
#include "ui/tool_window.h"
#include "xmlstore/quire_xml.h"

namespace ui {

inline constexpr const char* kDumpster = "dumpster";

// The folder the files go to: "Secondary" below the data folder.
std::string SecondaryFolder();

// Makes `folder` (mode 0700) when it is missing. "" when it is a folder the files may go to,
// else the message to show: it cannot be made, is no folder, or is the data folder itself.
std::string PrepareSecondaryFolder(const std::string& folder);

// Why `name` cannot be the catch-all mailbox ("" when it can).
std::string CatchAllNameProblem(std::string_view name);

// The rejecting mailbox's password, new each time: eight letters and a random number from
// 1,000,000 to 100,000,000.
std::string DumpsterPassword();

// The secondary's lists and their stores, bound to the two files in `folder`.
class SecondaryFiles {
 public:
  explicit SecondaryFiles(std::string folder);
  // Writes both files from the options and this server's lists: the catch-all name is stored in
  // lower case first (and the options saved). `message` is what to show: "Done - Files saved
  // into ..." when both files were written, else what went wrong.
  struct Result {
    bool done = false;
    std::string message;
  };
  Result Write();
  // Fills the lists under the process lock: the catch-all and "dumpster" mailboxes, then one
  // alias per mailbox of this server (the system outbox is no address) and one per alias, in
  // list order, each to the catch-all unless this server rejects the address.
  void Fill(std::string_view catch_all, std::string_view password,
            std::string_view dumpster_password);
  const rt::Queue<core::MailBoxRecord>& MailBoxes() const { return mailboxes_; }
  const rt::Queue<core::AliasRecord>& Aliases() const { return aliases_; }

 private:
  std::string folder_;
  rt::Queue<core::MailBoxRecord> mailboxes_;
  rt::Queue<core::AliasRecord> aliases_;
  xmlstore::QuireXML mailbox_store_, alias_store_;
};

class SecondaryServerWindow : public ToolWindow {
 public:
  SecondaryServerWindow();
  int TakeAccepted() override;

 protected:
  int Setup() override;
  std::string HelpExcluded() const override;

 private:
  SecondaryFiles files_;
  std::string name_, password_;  // what the entries show; into the options at Go
  int group_ = 0, go_ = 0, close_ = 0;
};

}  // namespace ui
