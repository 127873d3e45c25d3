// The main window's settings: loading the options and lists at start (and at a re-read), the
// transaction logs, and the send-and-collect controls that follow the options.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/brand.h"
#include "core/email_common.h"
#include "core/globals.h"
#include "core/ip_rules.h"
#include "core/lock.h"
#include "core/notice.h"
#include "core/options.h"
#include "core/status_texts.h"
#include "core/stores.h"
#include "crashreport/crash_reporter.h"
#include "net/dialup/dun_backend.h"
#include "rt/clock.h"
#include "rt/date.h"
#include "rt/durable.h"
#include "rt/safe_path.h"
#include "rt/switches.h"
#include "rt/trace.h"
#include "server/ip_rules.h"
#include "server/server_log.h"
#include "server/window/main_window.h"
#include "server/window/main_window_fields.h"
#include "xmlstore/notice.h"

namespace server {

namespace {

void Trace(std::string_view text) {
  rt::Trace("DevevUdizev", text);
}

// Text log `i` of the main window's (MainWindow::kTextLogs): its file and its text (under the
// process lock).
const char* TextLogFile(size_t i) {
  return i == 0 ? MainWindow::kPOPServerLogFile : MainWindow::kCollectLogFile;
}
std::string& TextLog(size_t i) {
  return i == 0 ? core::GlobalPOPServerLog : core::GlobalPOPClientLog;
}

// Loads a settings store. A file that cannot be read whole leaves what was read before in use
// (and the file as it is); the SMTP server log says so, where the console shows it.
bool LoadSetting(core::AppStore& store) {
  const int result = store.Load();
  if (result == 0) return true;
  if (result != xmlstore::kErrFileNotFound)
    AddSMTPServerLog(store.ERRORSTR + "; the settings read before stay in use", core::ESLog_Warning,
                     "", "", "", 0);
  return false;
}

// Loads a list, drops neighbouring duplicates over its first `fields` fields and saves it when
// that changed anything. The caller sorts first where the order matters.
void LoadDeduplicated(core::AppStore& store, int32_t fields, const rt::KeySpec& sort = {}) {
  LoadSetting(store);
  bool changed = false;
  {
    core::GlobalLock g;
    if (!sort.empty()) store.Q->Sort(sort);
    store.RemoveDuplicates(fields);
    changed = store.DIRTYBIT != 0;
  }
  if (changed) store.Save();  // outside the process lock: the save does file I/O
}

// The numeric range of a rule from its address texts. A text that is not a plain dotted address
// makes the rule match nothing (start above end), so a typo never widens a rule.
template <class Rule>
void RuleNumbers(Rule& r, size_t n) {
  const auto start = core::ParseRuleAddress(r.STARTIPSTR.View());
  const auto end = core::ParseRuleAddress(r.ENDIPSTR.View());
  if (start && end) {
    r.STARTIP = *start;
    r.ENDIP = *end;
    return;
  }
  r.STARTIP = 0xFFFFFFFFu;
  r.ENDIP = 0;
  core::Notice("IP Rule " + std::to_string(n) + " " + r.STARTIPSTR.Str() + " to " +
               r.ENDIPSTR.Str() + " has an address that cannot be read; it matches no address.");
}

// A row log with the row limit of the options: at the limit a twentieth of it (and one more)
// is removed at a time.
void LoadLog(core::AppStore& store, int32_t limit, const std::string& name) {
  Trace("About to load " + name + " log from xml file.");
  {
    core::GlobalLock g;
    store.MAXNUMBEROFRECORDS = limit;
    store.TRUNCATEATATIME = int32_t(limit * 0.05) + 1;
  }
  store.Load();
  Trace("Finished loading " + name + " log file.");
}

// The SMTP rules: each kind read from its text and the text rewritten; the numbers from the
// address texts; duplicates dropped; stored in kind order, kept in evaluation order.
void PrepareSMTPRules() {
  {
    core::GlobalLock g;
    const int32_t info = core::ESLOG_Info;
    // The default is a kind: 1 (the usual one) lets addresses send only to local mailboxes, which
    // "Disallow All" would misstate.
    const int32_t by_default = core::GlobalOptions.IPRulesSMTPDefault;
    AddSMTPServerLog(std::string("IP Rule Default => ") + (by_default == 0   ? "Allow All"
                                                           : by_default == 1 ? "Incoming Only"
                                                                             : "Disallow All"),
                     info, "", "", "", 0);
    auto& rules = core::qIpRulesSMTP;
    rules.Sort({1});
    for (size_t n = rules.Records(); n >= 1; --n) {
      core::IpRuleSMTPRecord& r = rules.At(n);
      r.DISALLOW = core::IPRuleKindFromText(r.ALLOWSTR.View(), core::kRulesSMTP);
      if (rt::EqualNoCase(rt::Trim(r.ALLOWSTR.View()), "yes")) {
        // The old "yes" opens the range to relaying; it is saved under its own name below, so
        // this is the one time the operator can be told.
        const std::string warning = "Warning: IP Rule " + std::to_string(n) + " " +
                                    r.STARTIPSTR.Str() + " to " + r.ENDIPSTR.Str() +
                                    " said \"yes\": read and saved as Allow Relaying (these "
                                    "addresses may relay mail anywhere)";
        AddSMTPServerLog(warning, core::ESLog_Warning, "", "", "", 0);
        core::Notice(warning);
      }
      r.ALLOWSTR = core::IPRuleKindText(r.DISALLOW, core::kRulesSMTP);
      AddSMTPServerLog(
          std::string(rt::Clip("IP Rule " + std::to_string(n) + " " + r.STARTIPSTR.Str() + " to " +
                               r.ENDIPSTR.Str() + " => " + r.ALLOWSTR.Str() + " : ")),
          info, "", "", "", 0);
      RuleNumbers(r, n);
    }
    SortSMTPRules();
    core::xmlIpRulesSMTP.RemoveDuplicates(3);
    rules.Sort(core::kSMTPRulesStoredOrder);
  }
  // The store writes outside the lock.
  if (core::xmlIpRulesSMTP.Save() == 0) NoteSMTPAutoBlocks();
  SortSMTPRules();
}

void PreparePOPRules() {
  {
    core::GlobalLock g;
    AddPOPServerLogLine(core::GlobalOptions.IPRulesPOPDefault != 0
                            ? "IP Rule Default => Disallow All"
                            : "IP Rule Default => Allow All");
    auto& rules = core::qIpRulesPOP;
    rules.Sort({1});
    for (size_t n = 1; n <= rules.Records(); ++n) {
      core::IpRulePOPRecord& r = rules.At(n);
      r.DISALLOW = core::IPRuleKindFromText(r.ALLOWSTR.View(), core::kRulesPOP);
      const std::string text(rt::Trim(r.ALLOWSTR.View()));
      if (rt::EqualNoCase(text, "yes") || rt::EqualNoCase(text, "no"))
        r.ALLOWSTR = core::IPRuleKindText(r.DISALLOW, core::kRulesPOP);
      AddPOPServerLogLine("IP Rule " + std::to_string(n) + " " + r.STARTIPSTR.Str() + " to " +
                          r.ENDIPSTR.Str() + " => " +
                          core::IPRuleKindText(r.DISALLOW, core::kRulesPOP));
      RuleNumbers(r, n);
    }
    rules.Sort({1, 2, 3});
    core::xmlIpRulesPOP.RemoveDuplicates(3);
  }
  core::xmlIpRulesPOP.Save();  // the store writes outside the lock
}

// Domains, mailboxes and aliases; a folder for every mailbox; the system outbox row.
void LoadListsFromXML() {
  LoadDeduplicated(core::xmlDomains, 1, {1});
  LoadDeduplicated(core::xmlMailBoxes, 1, {1});
  LoadDeduplicated(core::xmlAliases, 3, {1, 2, 3});
  std::vector<std::string> folders;
  bool outbox = false;
  {
    core::GlobalLock g;
    for (const core::MailBoxRecord& m : core::qMailBoxes.Rows()) {
      if (m.MAILBOXNAME == core::ES_SYSTEM_OUTBOX)
        outbox = true;
      else
        folders.push_back(core::DataFile("MailBoxes/" + m.MAILBOXNAME.Str()));
    }
    if (!outbox) {
      core::qMailBoxes.ClearBuffer();
      core::qMailBoxes.rec.MAILBOXNAME = core::ES_SYSTEM_OUTBOX;
      core::qMailBoxes.rec.ICON = 4;
      core::qMailBoxes.Add();
    }
  }
  // The folders and the save's file I/O outside the process lock.
  for (const std::string& folder : folders)
    if (rt::MakeFolderNoLinks(folder) != 0 && errno != EEXIST)
      AddSMTPServerLog("Errror could not create the " + folder + " folder.", core::ESLog_Warning,
                       "", "", "", 0);
  if (outbox) return;
  if (core::xmlMailBoxes.Save() != 0) {
    Trace("Could not add 'OutBox' account to MailBox list.");
    core::Notice("Could not add 'OutBox' account to MailBox list.");
  }
}

}  // namespace

void MainWindow::LoadSettingsFromXML() {
  Trace("About to load settings from xml files.");
  LoadSetting(core::xmlOptions);
  int32_t line_height = 8;
  bool changed = false;  // a migrated value: the options are saved
  {
    core::GlobalLock g;
    core::OptionsRecord& o = core::GlobalOptions;
    if (o.LineHeight < 8) o.LineHeight = 8;
    line_height = o.LineHeight;
    const auto& sw = rt::ProgramSwitches();
    if (sw.Has("/netall") || sw.Has("/wirelacelog")) o.ExtraLogToDebugView = 1;
    if (o.SENDTIMEOUTWARNING1 == 12 && o.SENDTIMEOUTWARNING2 == 2) {
      o.SENDTIMEOUTWARNING1 = 1;
      o.SENDTIMEOUTWARNING2 = 12;
      changed = true;
    }
    if (o.LOGSMAXNUMBEROFROWS == 20000) {
      o.LOGSMAXNUMBEROFROWS = 10000;
      changed = true;
    }
  }
  if (changed) core::xmlOptions.Save();  // outside the process lock: the save does file I/O
  ApplyCrashReporterFlags();
  for (int list : {f_->MAILBOXESLIST2, f_->LISTSENDLOG, f_->GSMTPSERVERLOG})
    Modify(list, [&](rt::Control& c) { c.line_height = line_height; });
  Modify(f_->MAILBOXESLIST2, [](rt::Control& c) {
    c.icons.clear();
    for (const char* kind : {"d", "c"})
      for (const char* colour :
           {"blue", "lightblue", "grey", "green", "yellow", "orange", "red", "magenta", "purple"})
        c.icons.push_back(std::string("~z_") + kind + "_" + colour + ".ico");
    c.icons.push_back("~z_d_trash.ico");
    c.icons.push_back("~z_d_outbox.ico");
  });

  LoadListsFromXML();
  LoadDeduplicated(core::xmlScheduleDialUp, 8, {8, 1, 2, 3, 4, 5, 6, 7});
  LoadDeduplicated(core::xmlPOPCollects, 4);
  LoadDeduplicated(core::xmlDNSServers, 1);
  // The file first; the auto-block rows of this run (none at start) are merged into it.
  const std::vector<core::IpRuleSMTPRecord> blocks = SMTPAutoBlocksSinceNote();
  if (LoadSetting(core::xmlIpRulesSMTP)) MergeSMTPAutoBlocks(blocks);
  rules_loaded_ = true;
  LoadSetting(core::xmlIpRulesPOP);
  core::xmlStats.Load();

  const core::Brand::Info& brand = core::GlobalBrand().INFO;
  std::string last_send, last_collect, last_dial;
  int32_t log_bytes = 0;
  {
    core::GlobalLock g;
    core::GlobalInfo.COPYRIGHT = core::CopyrightText(brand.COPYRIGHTTYPE);
    core::GlobalInfo.VERSION = brand.VERSION.Str();
    core::GlobalInfo.VERSIONBUILD = std::to_string(brand.BUILDNUMBER);
    core::OptionsRecord& o = core::GlobalOptions;
    if (o.PostMasterName.Empty()) o.PostMasterName = o.PostMasterEmail.Str();
    last_send = core::GlobalInfo.LASTSEND.Str();
    last_collect = core::GlobalInfo.LASTCOLLECT.Str();
    last_dial = core::GlobalInfo.LASTDIAL.Str();
    log_bytes = o.LogDataBytes;
  }
  core::SaveInfo();  // the saves' file I/O outside the process lock
  core::xmlStats.Save();
  PrepareSMTPRules();
  PreparePOPRules();

  SetText(f_->STATUSSEND, last_send);
  core::GlobalEmailCommon().SetStatus(core::ES_SendStatus, last_send);
  SetText(f_->STATUSCOLLECT, last_collect);
  SetText(f_->DIALUPSTATUS, last_dial);
  SetText(f_->DIALUPSTATUS2, last_dial);
  for (net::NetSimple* s : {smtp_.get(), pop_.get()})
    if (s) s->LogDataBytes = log_bytes;
  Trace("Finished loading and applying settings.");
}

// The two row logs: the row limit from the options, then loaded. The first load of a run adds
// a row for the start and the POP3 server's saved log; a re-read of the files adds neither. What
// the loads of the settings files passed over is added at each.
void MainWindow::LoadLogsFromXML() {
  int32_t limit = 0;
  {
    core::GlobalLock g;
    limit = core::GlobalOptions.LOGSMAXNUMBEROFROWS;
  }
  const bool first = !logs_loaded_;
  const int32_t today = rt::Today();
  const int32_t now = rt::ClockTime();
  const char* started = "**** Application Started ****";
  const int32_t info = core::ESLOG_Info;
  const int32_t warning = core::ESLog_Warning;

  LoadLog(core::xmlLogSMTPClient, limit, "SMTP CLient");
  if (first)
    core::xmlLogSMTPClient._AddRecord(
        {today, now, 0, info, started, info, "", info, "", info, 0, info, "", info, "", info});
  LoadLog(core::xmlLogSMTPServer, limit, "SMTP Server");
  if (first)
    core::xmlLogSMTPServer._AddRecord(
        {today, now, started, info, "", info, "", info, "", info, 0, info});
  for (const std::string& w : xmlstore::TakeLoadWarnings())
    core::xmlLogSMTPServer._AddRecord(
        {today, now, w, warning, "", info, "", info, "", info, 0, info});
  logs_loaded_ = true;
  if (!first) return;
  for (size_t i = 0; i < kTextLogs; ++i) {
    // The text log, as it was saved (at most its 30000 characters).
    std::string text;
    rt::ReadFileNoLinks(core::DataFile(TextLogFile(i)), text, 30000);
    {
      // Below the lines this start has written already (the newest come first).
      core::GlobalLock g;
      std::string& log = TextLog(i);
      log += text;
      if (log.size() > 30000) log.resize(30000);
    }
    text_log_saved_[i] = text;  // the lines of this start are saved with the next ones
  }
}

bool MainWindow::TextLogChanged(size_t i, std::string* text) {
  core::GlobalLock g;
  if (TextLog(i) == text_log_saved_[i]) return false;
  if (text) *text = TextLog(i);
  return true;
}

void MainWindow::SaveLogsToXML() {
  if (!logs_loaded_) return;
  Trace("About to save logs to xml files.");
  // Not under the process lock: each store builds its document under the lock and writes the
  // file outside it, which a caller holding the lock would prevent.
  core::xmlLogSMTPClient.Save();
  core::xmlLogSMTPServer.Save();
  for (size_t i = 0; i < kTextLogs; ++i) {
    std::string text;
    if (TextLogChanged(i, &text) && rt::WriteFileDurable(core::DataFile(TextLogFile(i)), text,
                                                         rt::RenameMode::Replace, 0600) == 0)
      text_log_saved_[i] = text;
  }
  Trace("End saving logs.");
}

void MainWindow::SaveLogsWhenDue() {
  if (!logs_loaded_) return;
  if (core::TakeClientLogSaveAsk()) core::xmlLogSMTPClient.Save();
  bool changed = false;
  {
    core::GlobalLock g;
    changed = core::xmlLogSMTPServer.DIRTYBIT != 0 || core::xmlLogSMTPClient.DIRTYBIT != 0;
  }
  for (size_t i = 0; i < kTextLogs; ++i) changed = changed || TextLogChanged(i, nullptr);
  const int64_t now = rt::GetClock().MonoMs();
  if (!changed) {
    logs_changed_ms_ = -1;
    return;
  }
  if (logs_changed_ms_ < 0) logs_changed_ms_ = now;
  if (now - logs_changed_ms_ < kLogSaveDelayMs) return;
  logs_changed_ms_ = -1;
  SaveLogsToXML();
}

void MainWindow::SaveSMTPIPRules() {
  if (rules_loaded_) SaveSMTPRulesMerged();
}

void MainWindow::ApplyCrashReporterFlags() {
  int32_t send = 0;
  {
    core::GlobalLock g;
    send = core::GlobalOptions.GPFSENDEMAIL;
  }
  crashreport::qvGPF* reporter = crashreport::ProcessReporter();
  if (!reporter) return;
  reporter->CLOSEQUIETLY = send != 0 ? 0 : 1;
  reporter->JUSTEMAIL = send != 0 ? 1 : 0;
}

// The captions of the send-and-collect controls and which transfer controls work, from the
// options and, on a dial-up configuration, the state of the line this program dialled.
void MainWindow::SetSendCollectButton() {
  const Fields& f = *f_;
  int32_t connection = 0, send = 0, collect = 0;
  {
    core::GlobalLock g;
    connection = core::GlobalOptions.ConnectionType;
    send = core::GlobalOptions.SendType;
    collect = core::GlobalOptions.CollectType;
  }
  std::string caption = connection == core::kConnectionDialUp ? "Dial, " : "";
  SetVisible(f.HANGUP1, false);
  bool dialing = false;
  if (connection == core::kConnectionDialUp) {
    dun_->GetConnection();
    int32_t state = 0;
    if (dun_->OurConnection(state)) {
      if (state == net::DUN_StateConnected) {
        caption = "(Connected) ";
        SetVisible(f.HANGUP1, true);
      } else if (state == net::DUN_StateDisconnected) {
        SetText(f.TIMEOUT, "");
      } else {
        SetVisible(f.HANGUP1, true);
        caption = "Dialing... ";
        dialing = true;  // no transfer words while the line is being dialled
      }
    }
  }
  std::string plain = caption;
  if (dialing) {
  } else if (send != core::kSendNone && collect != core::kCollectNone) {
    caption += "S&end && Collect";
    plain += "Send & Collect Emails";
  } else if (send != core::kSendNone) {
    caption += "S&end &Emails";
    plain += "Send Emails";
  } else if (collect != core::kCollectNone) {
    caption += "Collect &Emails";
    plain += "Collect Emails";
  } else {
    caption.clear();
    plain.clear();
  }
  if (!Visible(f.HANGUP1) && Text(f.TIMEOUT) != "") SetText(f.TIMEOUT, "");
  caption_ = caption;
  caption_plain_ = plain;

  const bool any = !caption.empty();
  for (int c : {f.GO, f.GO2}) {
    SetText(c, any ? caption : "Send && Collect");
    SetTip(c, !any      ? "To configure Send & Collect - Go to Tools-Options"
              : dialing ? plain
                        : "Click here to " + plain);
    SetEnabled(c, any);
  }
  SetText(f.TOOLSGO, caption);
  SetEnabled(f.TOOLSGO, any);

  const bool dial = connection == 2;
  SetVisible(f.TABDIALUP, dial);
  const bool dial_work = dial && (send != 1 || collect != 1);
  for (int c : {f.GLOBALDUN_DONTHANGUP, f.GDUNDONTHANGUP2, f.DIALUPSTATUS, f.DIALUPSTATUS2})
    SetVisible(c, dial_work);
  SetEnabled(f.DIALNOW, dial_work);
  const bool sending = send == 2 || send == 3;
  SetEnabled(f.SENDNOW, sending);
  SetEnabled(f.TOOLSSENDNOW, sending);
  SetEnabled(f.COLLECTNOW, collect == 2);
  SetEnabled(f.TOOLSCOLLECTNOW, collect == 2);
}

// Comes with every change of the send status (several a message during a send run): it redraws
// the status line and the program's log text only. The lists follow at the next tick; rebuilding
// them here held the process lock, which every worker needs, for a copy of the whole client log
// per message.
void MainWindow::UpdateStatusDisplay() {
  std::string status, log_data;
  core::GlobalEmailCommon().StatusShown();  // a change from now on is told again
  {
    core::GlobalLock g;
    status = core::GlobalSendStatus.Str();
    log_data = core::GlobalLogData;
  }
  if (Text(f_->STATUSSEND) != status) SetText(f_->STATUSSEND, status);
  RefreshLogData(std::move(log_data));
}

}  // namespace server
