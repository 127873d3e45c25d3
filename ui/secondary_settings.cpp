#include "ui/secondary_settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "core/app_store.h"
#include "core/brand.h"
#include "core/find_types.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/notice.h"
#include "core/options.h"
#include "core/recipients.h"
#include "core/stores.h"
#include "rt/fixed.h"
#include "rt/prompt.h"
#include "rt/safe_path.h"
#include "ui/ui.h"

namespace ui {
namespace {

using K = rt::ControlKind;

constexpr const char* kCaption = "Devev Udizev";

// Whether an address is one this server rejects: the resolution reports it so.
bool Rejected(std::string_view address) {
  rt::Queue<core::FindQueueType> result;
  rt::Queue<core::AutoResponseQueueType> responses;
  int32_t reject = 0, type = core::TRQ_TypeRemote, done = 0;
  core::FindMailBoxesQueue(address, core::TRQ_DontUsePostMaster, core::TRQ_LocalOrRemote, result,
                           reject, type, done, 0, responses);
  return reject != 0;
}

}  // namespace

std::string SecondaryFolder() {
  return core::DataFile("Secondary");
}

std::string PrepareSecondaryFolder(const std::string& folder) {
  const std::string cannot =
      "Error creating [" + folder + "] - This function won't work until this folder exists.";
  struct stat st {};
  if (rt::MakeFolderNoLinks(folder) != 0 && errno != EEXIST) return cannot;
  if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return cannot;
  // A link to the data folder would put the files over this server's own lists.
  struct stat data {};
  if (::stat(core::GlobalBrand().INFO.DATAPATH.c_str(), &data) == 0 && data.st_dev == st.st_dev &&
      data.st_ino == st.st_ino)
    return "[" + folder +
           "] is this server's own data folder - the secondary server's files are "
           "not written there.";
  return "";
}

std::string CatchAllNameProblem(std::string_view name) {
  name = rt::Clip(name);
  if (name.empty()) return "Please enter the name of the catch-all mailbox.";
  if (!core::ValidMailBoxName(name))
    return "\"" + std::string(name) +
           "\" cannot be a mailbox name: a name has no blanks, \"/\" or \"\\\" and does not start "
           "with \".\".";
  if (rt::EqualNoCase(name, kDumpster))
    return "The catch-all mailbox cannot be named \"dumpster\": that is the mailbox the "
           "secondary server rejects mail with.";
  return "";
}

std::string DumpsterPassword() {
  std::random_device device;
  std::uniform_int_distribution<int32_t> number(1000000, 100000000);
  return "Dumpster" + std::to_string(number(device));
}

SecondaryFiles::SecondaryFiles(std::string folder) : folder_(std::move(folder)) {
  core::BindMailBoxStore(mailbox_store_, mailboxes_, core::JoinPath(folder_, "MailBoxes.xml"));
  alias_store_.Init(aliases_, core::JoinPath(folder_, "Aliases.xml"));
}

void SecondaryFiles::Fill(std::string_view catch_all, std::string_view password,
                          std::string_view dumpster_password) {
  mailboxes_.Free();
  aliases_.Free();
  auto add_mailbox = [&](std::string_view name, std::string_view pw, int32_t icon, int32_t reject) {
    mailboxes_.rec = core::MailBoxRecord{};
    mailboxes_.rec.MAILBOXNAME = name;
    mailboxes_.rec.PASSWORD = pw;
    mailboxes_.rec.ICON = icon;
    mailboxes_.rec.REJECT = reject;
    mailboxes_.Add();
  };
  add_mailbox(catch_all, password, 4, 0);
  add_mailbox(kDumpster, dumpster_password, 19, 1);

  core::GlobalLock g;
  auto add_alias = [&](std::string_view address) {
    aliases_.rec = core::AliasRecord{};
    aliases_.rec.ALIAS = address;
    aliases_.rec.AMAILBOXNAME = Rejected(address) ? kDumpster : catch_all;
    aliases_.Add();
  };
  for (const core::MailBoxRecord& m : core::qMailBoxes.Rows())
    if (!(m.MAILBOXNAME == core::ES_SYSTEM_OUTBOX)) add_alias(m.MAILBOXNAME.View());
  for (const core::AliasRecord& a : core::qAliases.Rows()) add_alias(a.ALIAS.View());
}

SecondaryFiles::Result SecondaryFiles::Write() {
  std::string name, password;
  {
    core::GlobalLock g;
    name = rt::Lower(rt::Clip(core::GlobalOptions.SECONDCATCHALLMAILBOXNAME.View()));
    password = core::GlobalOptions.SECONDCATCHALLMAILBOXPASSWORD.Str();
  }
  if (std::string problem = CatchAllNameProblem(name); !problem.empty()) return {false, problem};
  {
    core::GlobalLock g;
    core::GlobalOptions.SECONDCATCHALLMAILBOXNAME = name;
  }
  // Outside the lock: the store writes only when the options changed.
  if (core::xmlOptions.Save() != 0)
    core::AppTrace("Could not save " + core::xmlOptions._CFILENAME + ": " +
                   core::xmlOptions.ERRORSTR);
  if (std::string problem = PrepareSecondaryFolder(folder_); !problem.empty())
    return {false, problem};
  Fill(name, password, DumpsterPassword());
  for (xmlstore::QuireXML* store : {&mailbox_store_, &alias_store_})
    if (store->Save() != 0)
      return {false, "Error saving [" + store->_CFILENAME + "] - " + store->ERRORSTR};
  return {true, "Done - Files saved into \"" + folder_ + "\" folder."};
}

SecondaryServerWindow::SecondaryServerWindow()
    : ToolWindow("SecondaryServerSettings", "Secondary Server Settings", {0, 0, 300, 118}),
      files_(SecondaryFolder()) {
  group_ =
      Add(K::Group, "?GROUPSECONDARY", " Secondary Mail Server Settings Creator ", {6, 4, 288, 86});
  Add(K::Prompt, "?IntroText",
      "This window allows you to create a alias.xml and mailbox.xml for a secondary (or primary) "
      "mail server for your mailboxes.",
      {14, 18, 272, 20}, group_);
  Add(K::Prompt, "?NamePrompt", "Catch All Mail Box Name:", {14, 48, 110, 10}, group_);
  const int name = Add(K::Entry, "?Name", "", {126, 46, 160, 12}, group_);
  Add(K::Prompt, "?PasswordPrompt", "Catch All Mail Box Password:", {14, 68, 110, 10}, group_);
  const int password = Add(K::Entry, "?Password", "", {126, 66, 160, 12}, group_);
  Modify(password, [](rt::Control& c) { c.password = true; });
  go_ = Add(K::Button, "?ButtonGo", "&Go", {170, 98, 60, 14});
  close_ = Add(K::Button, "?ButtonClose", "Close", {234, 98, 60, 14});
  Modify(go_, [](rt::Control& c) { c.is_default = true; });
  // What is typed is the window's own until Go takes it into the options; Close leaves them.
  for (const auto& field : {std::pair{name, &name_}, std::pair{password, &password_}}) {
    std::string* shown = field.second;  // a plain name: clang captures no structured binding
    Bind(
        field.first, [shown] { return *shown; }, [shown](const std::string& v) { *shown = v; });
  }
}

std::string SecondaryServerWindow::HelpExcluded() const {
  return std::to_string(group_) + "||";
}

int SecondaryServerWindow::Setup() {
  {
    core::GlobalLock g;
    name_ = core::GlobalOptions.SECONDCATCHALLMAILBOXNAME.Str();
    password_ = core::GlobalOptions.SECONDCATCHALLMAILBOXPASSWORD.Str();
  }
  const std::string problem = PrepareSecondaryFolder(SecondaryFolder());
  if (!problem.empty()) rt::Message(problem, kCaption, rt::Icon::Exclamation);
  return rt::Level_Benign;
}

int SecondaryServerWindow::TakeAccepted() {
  const int f = Field();
  if (f == go_) {
    // A name the files cannot take changes nothing in the options.
    SecondaryFiles::Result r{false, CatchAllNameProblem(rt::Lower(rt::Clip(name_)))};
    if (r.message.empty()) {
      {
        core::GlobalLock g;
        core::GlobalOptions.SECONDCATCHALLMAILBOXNAME = name_;
        core::GlobalOptions.SECONDCATCHALLMAILBOXPASSWORD = password_;
      }
      r = files_.Write();
      core::GlobalLock g;
      name_ = core::GlobalOptions.SECONDCATCHALLMAILBOXNAME.Str();  // as stored: lower case
    }
    Display();
    // The message names the folder; it is not opened: a file browser would open on the server.
    rt::Message(r.message, kCaption, r.done ? rt::Icon::Information : rt::Icon::Exclamation);
  } else if (f == close_) {
    SetResponse(rt::RequestCompleted);
    Close();
  }
  return rt::Level_Benign;
}

void SecondaryServerSettings() {
  SecondaryServerWindow w;
  w.Run();
}

}  // namespace ui
