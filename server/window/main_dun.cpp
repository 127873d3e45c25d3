#include "server/window/main_dun.h"

#include <cstdio>

#include "core/brand.h"
#include "core/date_text.h"
#include "core/email_common.h"
#include "core/generated_mail.h"
#include "core/globals.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "core/options.h"
#include "core/postmaster_notice.h"
#include "core/status_texts.h"
#include "core/stores.h"
#include "rt/date.h"
#include "server/server_log.h"
#include "server/window/main_window.h"
#include "server/window/main_window_fields.h"

namespace server {
namespace {

constexpr std::string_view kNotConnected = "Dial-Up Status: Not connected";
constexpr std::string_view kLastDial = "Last  dial";

int64_t NowSeconds2000() {
  const rt::Stamp now = rt::Now();
  return core::GlobalEmailCommon().CalcSecondsSince2000(now.date, now.time);
}

std::string PhoneNumber() {
  core::GlobalLock g;
  return core::GlobalOptions.DUN_PhoneNumber.Str();
}

// "h:mm:ss" of a number of seconds.
std::string Duration(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", (long long)(seconds / 3600),
                (long long)(seconds / 60 % 60), (long long)(seconds % 60));
  return buf;
}

}  // namespace

MainDUN::MainDUN(MainWindow& window) : w_(window) {
  core::GlobalEmailCommon().E_DUNThread = rt::Current();
}

void MainDUN::SetStatusLines(const std::string& text) {
  const MainWindow::Fields& f = w_.F();
  w_.SetText(f.DIALUPSTATUS, text);
  w_.SetText(f.DIALUPSTATUS2, text);
  J_TEMPSTR = text;
}

bool MainDUN::StatusIsIdle() const {
  const std::string s = w_.Text(w_.F().DIALUPSTATUS);
  return s.starts_with(kNotConnected) || s.starts_with(kLastDial);
}

bool MainDUN::OurConnection(int32_t& state) {
  if (J_LASTDIALEDHANDLE == 0 || !CONNECTIONSQ) return false;
  for (const net::Net_DUNConnectionsQType& c : CONNECTIONSQ->Rows()) {
    if (uint32_t(c.HANDLE) != J_LASTDIALEDHANDLE) continue;
    state = c.STATE;
    return true;
  }
  return false;
}

void MainDUN::DialCommand() {
  if (!Ready()) return;
  const std::string number = PhoneNumber();
  if (number.empty()) {
    AddDUNLogLine("Error. There is no telephone number to dial. Please specify a phone number.");
    return;
  }
  if (J_LASTDIALEDHANDLE != 0) {
    AddDUNLogLine(
        "Warning. A dial-up connection is either already connected, or we are trying to "
        "establish one.");
    GetConnection();
    if (CONNECTIONSQ->Records() > 0) {
      // Sending and collecting start on the line that is there.
      J_ALIVECONNECTIONS = 0;
      ConnectionsChanged(1);
    }
    return;
  }
  const int32_t now = rt::ClockTime();
  w_.TimeManager().SetLastTransfer(ES_LastTransferSending, now);
  w_.TimeManager().SetLastTransfer(ES_LastTransferCollecting, now);
  {
    core::GlobalLock g;
    const core::OptionsRecord& o = core::GlobalOptions;
    const std::string entry = o.DUN_ENTRYNAME.Str();
    if (!DUNENTRIESQ->Find([&](const net::Net_DUNEntriesQType& e) { return e.ENTRYNAME == entry; }))
      DUNENTRIESQ->rec = net::Net_DUNEntriesQType{};
    DUNENTRIESQ->rec.ENTRYNAME = entry;
    DUNENTRIESQ->rec.PHONENUMBER = number;
    DUNENTRIESQ->rec.USERNAME = o.DUN_UserName.View();
    DUNENTRIESQ->rec.PASSWORD = o.DUN_Password.View();
    DUNENTRIESQ->rec.DOMAIN = o.DUN_Domain.View().substr(0, 15);
  }
  AddDUNLogLine(globalDUN_DontHangUp ? "Don't HangUp checkbox is on."
                                     : "Don't HangUp checkbox is off.");
  J_LASTDIALEDHANDLE = uint32_t(Dial());
  if (J_LASTDIALEDHANDLE > 0) {
    AddDUNLogLine("Dialing " + number);
    SetStatusLines("Dial-Up Status: Dialing " + number);
    J_WEDIALED = 1;
  } else {
    AddDUNLogLine("Error Dialing " + number);
    SetStatusLines("Dial-Up Status: Error Dialing " + number);
    ReportDialFailure("Dial() failed immediately.");
  }
  RefreshDialUpStatus();
}

int32_t MainDUN::Dial() {
  w_.SetTrayIcon(w_.Locals().TASKTRAYICONCONNECTED);
  if (J_CONNECTIONTIMESS2000 == 0) J_CONNECTIONTIMESS2000 = NowSeconds2000();
  WEHUNGUP = 0;
  dial_counted_ = false;
  const int32_t handle = NetDUN::Dial();
  w_.SetSendCollectButton();
  return handle;
}

void MainDUN::TakeEvent(int32_t event) {
  NetDUN::TakeEvent(event);
}

void MainDUN::ConnectionsChanged(int32_t connected) {
  NetDUN::ConnectionsChanged(connected);
  w_.SetSendCollectButton();
  const int32_t old = J_ALIVECONNECTIONS;
  J_ALIVECONNECTIONS = connected;
  if (old != connected) {
    const std::string text = std::to_string(connected) + " connection(s) established.";
    AddDUNLogLine(text);
    if (connected != 0 || !StatusIsIdle()) SetStatusLines("Dial-Up Status: " + text);
    if (old > connected) {
      globalDUN_DontHangUp = 0;
      w_.Display();
    }
  }
  int32_t connection_type = 0, send_type = 0;
  {
    core::GlobalLock g;
    connection_type = core::GlobalOptions.ConnectionType;
    send_type = core::GlobalOptions.SendType;
  }
  if (connection_type != 2) {
    if (J_WEDIALED) HangUp();
    return;
  }
  if (connected < 1 || connected < old) return;
  core::EmailCommon& common = core::GlobalEmailCommon();
  common.ManageDialUp(core::ES_DUN_SENDING_BUSY, -1, -1, -1);
  common.ManageDialUp(core::ES_DUN_COLLECT_BUSY, -1, -1, -1);
  // Every report of the line up (the dial's own, the timer's, a second Dial) starts the
  // transfers again; the dial is counted once.
  if (J_WEDIALED && !dial_counted_) {
    dial_counted_ = true;
    {
      core::GlobalLock g;
      ++core::GlobalStats.DIALUPS;
    }
    core::xmlStats.Save();
  }
  // The line may have brought this machine a new address for the Received lines.
  w_.ForgetLocalHost();
  if (send_type != 1)
    w_.TimeManager().PostSend();
  else
    common.ManageDialUp(core::ES_DUN_SENDING_DONE, -1, -1, -1);
  w_.TimeManager().PostCollect();
}

void MainDUN::CheckHangUp() {
  if (J_WEDIALED != 1) return;
  core::EmailCommon& common = core::GlobalEmailCommon();
  common._Wait();
  const bool done = common.E_DUNCollectCanClose == 1 && common.E_DUNSendCanClose == 1;
  common._Release();
  if (!done) return;
  std::string last_send;
  {
    core::GlobalLock g;
    last_send = core::GlobalInfo.LASTSEND.Str();
  }
  w_.SetText(w_.F().STATUSSEND, last_send);
  AddDUNLogLine("All done - we can Hangup now.");
  HangUp();
}

void MainDUN::HangUp() {
  if (!Ready()) return;
  if (globalDUN_DontHangUp == 1) {
    AddDUNLogLine("Won't Hang Up now, as the \"Don't Hang Up This Time\" checkbox is on.");
    return;
  }
  WEHUNGUP = 1;
  AddDUNLogLine("About to HangUp()");
  GetConnection();
  const size_t n = CONNECTIONSQ->Records();
  const auto ours = [this](const net::Net_DUNConnectionsQType& c) {
    return uint32_t(c.HANDLE) == J_LASTDIALEDHANDLE;
  };
  if (n > 1) {
    if (J_LASTDIALEDHANDLE != 0 && CONNECTIONSQ->Find(ours)) {
      AddDUNLogLine(
          "There was more than one dial-up connection. We will just hangup the one we dialed.");
      NetDUN::HangUp();
    } else {
      // Lines somebody else dialled are theirs: none is ended for a line of ours that is gone.
      AddDUNLogLine(
          "Warning. There was more than one dial-up connection, but our one was not found. "
          "We will leave them open.");
    }
  } else if (n == 1) {
    CONNECTIONSQ->Get(1);
    if (J_LASTDIALEDHANDLE == 0 || !ours(CONNECTIONSQ->rec))
      AddDUNLogLine("Warning. We didn't dial-up this connection. We will leave it open.");
    else
      NetDUN::HangUp();
  } else {
    NetDUN::HangUp();
  }
  J_WEDIALED = 0;
  J_LASTDIALEDHANDLE = 0;
  w_.SetTrayIcon(w_.Locals().TASKTRAYICON);
  w_.SetSendCollectButton();
}

// A listing that fails is no dial that failed: only the dial and its outcome are reported to
// the postmaster. (The lists are read at every start, also on machines without dial-up
// networking, where each would otherwise send a "Dial-up Connection Failed" notice.)
void MainDUN::ErrorTrap(std::string_view errorStr, std::string_view functionName) {
  NetDUN::ErrorTrap(errorStr, functionName);
  if (functionName == "NetDUN.Dial" || functionName == "NetDUN.TakeEvent")
    ReportDialFailure(errorStr);
  w_.SetSendCollectButton();
}

void MainDUN::ReportDialFailure(std::string_view reason) {
  AddDUNLogLine("Error. Dial-Up Connectioned Failed. " + std::string(reason));
  w_.SetTrayIcon(w_.Locals().TASKTRAYICON);
  int32_t notify = 0;
  {
    core::GlobalLock g;
    notify = core::GlobalOptions.DUN_PostmasterGetsErrors;
  }
  if (!notify) return;
  const std::string number = PhoneNumber();
  const rt::Stamp now = rt::Now();
  const std::string date = core::LongDateText(now.date);
  const std::string time = rt::TimeText(now.time);
  const std::string r(reason);
  const std::string plain =
      "The dial-up connection failed to connect.\r\nNumber dialed: " + number + "\r\nReason: " + r +
      "\r\nYou may need to check the modem and line configuration.\r\n\r\n"
      "Date: " +
      date + "\r\nTime: " + time + "\r\n";
  std::string html;
  for (const std::string& piece :
       {std::string("The dial-up connection failed to connect.<br>"), std::string("<br>"),
        std::string("<span class=\"OriginalStyle\">"), std::string("<hr>"),
        std::string("<span class=\"OriginalHeadingStyle\">-- Dial-Up Details --</span><br>"),
        "Number dialed: " + core::HtmlEscape(number) + "<br>",
        "Reason: " + core::HtmlEscape(r) + "<br>",
        std::string("You may need to check the modem and line configuration.<br>"),
        std::string("<br>"), "Date: " + date + " (" + core::DayNameText(now.date) + ")<br>",
        "Time: " + time + "<br>", std::string("<hr>"), std::string("</span>")})
    html += piece + "\r\n";
  core::SendPostmasterMessage("Devev Udizev Report: Dial-up Connection Failed", plain, html,
                              core::TRQ_HTMLHead(), core::TRQ_ACTION_DUN);
}

void MainDUN::RefreshDialUpStatus() {
  const MainWindow::Fields& f = w_.F();
  J_FOUNDCON = 0;
  if (!Ready()) return;
  if (J_LASTDIALEDHANDLE != 0) {
    GetConnection();
    for (const net::Net_DUNConnectionsQType& c : CONNECTIONSQ->Rows()) {
      if (uint32_t(c.HANDLE) != J_LASTDIALEDHANDLE) continue;
      std::string status = "Dial-Up Status: " + c.STATESTR.Str();
      const std::string tel = " (tel: " + PhoneNumber() + ")";
      if (c.ERROR != 0 && c.ERROR != net::DUN_ErrPending)
        status += " : " + c.ERRORSTR.Str() + tel;
      else if (c.STATE == net::DUN_StateOpenPort || c.STATE == net::DUN_StateConnectDevice ||
               c.STATE == net::DUN_StateDisconnected)
        status += tel;
      if (status != w_.Text(f.DIALUPSTATUS)) {
        AddDUNLogLine(status);
        SetStatusLines(status);
        w_.SetEnabled(f.HANGUP, true);
        w_.SetEnabled(f.TOOLSHANGUP, true);
        w_.SetSendCollectButton();
      }
      J_FOUNDCON = 1;
      return;
    }
  }
  int32_t verify = 0;
  {
    core::GlobalLock g;
    verify = core::GlobalOptions.DUN_VERIFYTIMESECONDS;
  }
  if (WEHUNGUP == 0 && NowSeconds2000() - J_CONNECTIONTIMESS2000 < verify) {
    AddDUNLogLine("Verifying if the connection has been disconnected.");
    return;
  }
  if (StatusIsIdle()) return;
  LogDialUpClosed();
  w_.SetEnabled(f.HANGUP, false);
  w_.SetEnabled(f.TOOLSHANGUP, false);
  w_.SetSendCollectButton();
  J_LASTDIALEDHANDLE = 0;
  J_WEDIALED = 0;
}

void MainDUN::LogDialUpClosed() {
  const MainWindow::Fields& f = w_.F();
  if (J_CONNECTIONTIMESS2000 > 0) {
    globalDUN_DontHangUp = 0;
    const std::string length = Duration(NowSeconds2000() - J_CONNECTIONTIMESS2000);
    w_.SetTrayIcon(w_.Locals().TASKTRAYICON);
    const std::string closed = WEHUNGUP ? "Dial-Up Closed (after " + length + ")"
                                        : "Dial-Up Closed externally (after " + length + ")";
    const rt::Stamp now = rt::Now();
    const std::string stamp = core::DayMonthYearText(now.date) + ", " + rt::TimeText(now.time);
    AddDUNLogLine(closed);
    AddSummaryLine(stamp + " " + closed);
    AddDUNLogLine("------------------");
    AddSummaryLine("------------------");
    J_CONNECTIONTIMESS2000 = 0;
    const std::string last =
        "Last  dial    - " + core::StampText(now.date, now.time) + "  (duration " + length + ")";
    {
      core::GlobalLock g;
      core::GlobalInfo.LASTDIAL = last;
    }
    w_.SetText(f.DIALUPSTATUS, last);
    J_TEMPSTR = last;
    core::SaveInfo();
  } else if (!StatusIsIdle()) {
    w_.SetText(f.DIALUPSTATUS, std::string(kNotConnected));
    J_TEMPSTR = kNotConnected;
  }
  w_.SetText(f.DIALUPSTATUS2, w_.Text(f.DIALUPSTATUS));
  w_.Display();
}

}  // namespace server
