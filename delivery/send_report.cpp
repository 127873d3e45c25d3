#include "delivery/send_report.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/brand.h"
#include "core/config_records.h"
#include "core/date_text.h"
#include "core/email_common.h"
#include "core/generated_mail.h"
#include "core/lock.h"
#include "core/mail_store.h"
#include "rt/fixed.h"

namespace delivery {
namespace {

constexpr const char* kCRLF = "\r\n";
// Where the footer's product name links to when the identity record names no page.
constexpr std::string_view kProductPage = "https://orvendale.example/devev-udizev";
constexpr size_t kMostSubject = 998;
constexpr size_t kMostErrorText = 8000;

const char* const kReasons[] = {
    "1) A misspelt email address for the recipient.",
    "2) The recipient's email server is unavailable.",
    "3) The recipient's email address is no longer valid.",
    "4) Or an email sending error.",
};

bool Final(ReportKind k) {
  return k == ReportKind::FinalAfterTime || k == ReportKind::FinalError;
}

std::string ReceivedText(const ReportFacts& f) {
  return core::DayNameText(f.date) + ", " + core::DayMonthYearText(f.date) + ", " +
         rt::TimeText(f.time);
}

// The recipients one by one, without blanks and angle brackets.
std::vector<std::string> SplitRecipients(std::string_view list) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string_view::npos) end = list.size();
    std::string_view r = rt::Trim(list.substr(at, end - at));
    if (r.size() >= 2 && r.front() == '<' && r.back() == '>') r = r.substr(1, r.size() - 2);
    if (!r.empty()) out.emplace_back(r);
    at = end + 1;
  }
  return out;
}

std::string DetailsText(const ReportFacts& f) {
  std::string t = "----- Original Email Details -----\r\n";
  if (!f.loaded) return t + "From: Unkown\r\nTo: Unknown\r\nReceived: Unknown\r\n\r\n";
  t += "From: " + f.sender + kCRLF;
  t += "To: " + f.recipients + kCRLF;
  t += "Subject: " + f.subject + kCRLF;
  t += "Size: " + std::to_string(f.size_kb) + " KB\r\n";
  t += "Received: " + ReceivedText(f) + "\r\n\r\n";
  return t;
}

// An address as the HTML form shows it: "<" and ">" become "(" and ")".
std::string E_RemoveHTMLBrackets(std::string_view text) {
  std::string s(text);
  std::replace(s.begin(), s.end(), '<', '(');
  std::replace(s.begin(), s.end(), '>', ')');
  return s;
}

std::string DetailsHTML(const ReportFacts& f) {
  const auto row = [](std::string_view name, std::string_view value) {
    return "<b>" + std::string(name) + "</b>: " + core::HtmlEscape(value) + "<br>\r\n";
  };
  std::string t = "<span class=\"OriginalStyle\">\r\n<hr>\r\n";
  t += "<span class=\"OriginalHeadingStyle\">-- Original Email Details --</span><br>\r\n";
  if (f.loaded) {
    t += row("From", E_RemoveHTMLBrackets(f.sender));
    t += row("To", E_RemoveHTMLBrackets(f.recipients)) + row("Subject", f.subject);
    t += row("Size", std::to_string(f.size_kb) + " KB") + row("Received", ReceivedText(f));
  } else {
    t += row("From", "unknown") + row("To", "unknown") + row("Received", "unknown");
  }
  t += "\r\n<hr>\r\n</span>\r\n";
  return t;
}

std::string ErrorText(const ReportFacts& f) {
  std::string t = "-------- Error Details -----------\r\n";
  t += "Error Description:" + f.error_text.substr(0, kMostErrorText) + kCRLF;
  t += "Error Number: " + std::to_string(f.error) + kCRLF;
  t += "Remote SMTP Server: " + f.error_server + "\r\n\r\n";
  t += std::string("Reported by ") + core::kProductName + "\r\n";
  return t;
}

std::string ErrorHTML(const ReportFacts& f) {
  std::string page;
  {
    core::GlobalLock lock;
    page = std::string(rt::Clip(core::GlobalBrand().INFO.URLPRODUCT.View()));
  }
  if (page.empty()) page = kProductPage;
  std::string t = "<span class=\"ErrorStyle\">\r\n<hr>\r\n";
  t += "<span class=\"ErrorHeadingStyle\">-- Error Details --</span><br>\r\n";
  t += "<b>Error Description</b>:" + core::HtmlEscape(f.error_text.substr(0, kMostErrorText)) +
       "<br>\r\n";
  t += "<b>Error Number</b>: " + std::to_string(f.error) + "<br>\r\n";
  t += "<b>Remote SMTP Server</b>: " + core::HtmlEscape(f.error_server) + "<br>\r\n";
  t += "<hr>\r\n</span>\r\n";
  t += "<span class=\"FooterStyle\"><br>\r\n<br>\r\nReported by <a href=\"" +
       core::HtmlEscape(page) + "\">" + core::kProductName + "</a><br>\r\n</span>\r\n";
  return t;
}

std::string Hours(const ReportFacts& f) {
  return "The original email was received " + std::to_string(f.hours) + " hours ago ";
}

std::string ReasonsText() {
  std::string t;
  for (const char* r : kReasons) t += std::string(r) + kCRLF;
  return t;
}

std::string ReasonsHTML() {
  std::string t = "This can be caused by any of the following:<br>\r\n";
  for (const char* r : kReasons) t += std::string(r) + "<br>\r\n";
  return t;
}

std::string BodyText(const ReportFacts& f) {
  std::string t;
  switch (f.kind) {
    case ReportKind::FinalAfterTime:
      t += "Your original email could not be sent.\r\n\r\n";
      t += "This can be caused by any of the following:\r\n" + ReasonsText() + kCRLF;
      t += Hours(f) + "and could not be sent.\r\n";
      t += "Please check the email address and if necessary send the email again.\r\n\r\n";
      break;
    case ReportKind::FinalError:
      t += "Email Sending Error:\r\n";
      t += "You have received this message because the original email could not be "
           "delivered.\r\n\r\n";
      t += "This can be caused by any of the following:\r\n" + ReasonsText() + kCRLF;
      break;
    case ReportKind::Warning1:
    case ReportKind::Warning2:
      t += "Your original email is still waiting to be sent: \r\n\r\n";
      t += "This can be caused by any of the following:\r\n" + ReasonsText() + kCRLF;
      t += "Your email is still in the outgoing queue, and the system will try to send it "
           "again.\r\n";
      t += "You do not need to resend your email.\r\n\r\n";
      t += Hours(f) + "and is still waiting to be sent.\r\n";
      t += "This email server will keep trying to send the email until " +
           std::to_string(f.give_up_hours) + " hours have passed.\r\n\r\n";
      break;
  }
  t += DetailsText(f) + kCRLF + ErrorText(f);
  if (f.system_message) t += "This is a SYSTEM MESSAGE\r\n";
  return t;
}

std::string BodyHTML(const ReportFacts& f) {
  std::string t;
  switch (f.kind) {
    case ReportKind::FinalAfterTime:
      t += "<b>Your original email could not be sent.</b><br>\r\n<br>\r\n";
      t += ReasonsHTML();
      t += "Your original email has not been delivered.</b><br>\r\n";
      t += Hours(f) + "and could not be sent.<br>\r\n";
      t += "<b>Please check the email address and if necessary send the email "
           "again.</b><br>\r\n";
      break;
    case ReportKind::FinalError:
      t += "<b>Your original email could not be delivered.</b><br>\r\n<br>\r\n";
      t += ReasonsHTML();
      t += "<b>Your original email has not been delivered.</b><br>\r\n";
      break;
    case ReportKind::Warning1:
    case ReportKind::Warning2:
      t += "Your original email is still waiting to be sent.<br>\r\n<br>\r\n<br>\r\n";
      t += ReasonsHTML();
      t += "<br>\r\n";
      t += "Your email is still in the outgoing queue, and the system will try to send it "
           "again.<br>\r\n";
      t += "<b>You do <u>not</u> need to resend your email.</b><br>\r\n";
      t += "<br>\r\n";
      t += Hours(f) + "and is still waiting to be sent.<br>\r\n";
      t += "This email server will keep trying to send the email until " +
           std::to_string(f.give_up_hours) + " hours have passed.<br>\r\n";
      t += "<br>\r\n";
      break;
  }
  t += DetailsHTML(f) + ErrorHTML(f);
  if (f.system_message)
    t += "<span class=\"FooterStyle\"><br>This is a SYSTEM MESSAGE<br></span>\r\n";
  return t;
}

// RFC 3464 fields: this host as the reporting MTA, one block per recipient.
std::string DeliveryStatus(const ReportFacts& f) {
  std::string t =
      "Reporting-MTA: dns; " + (f.host.empty() ? std::string("localhost") : f.host) + "\r\n";
  for (const std::string& r : SplitRecipients(f.recipients)) {
    t += kCRLF;
    t += "Final-Recipient: rfc822; " + r + kCRLF;
    t += "Action: failed\r\n";
    t += "Status: 5.0.0 (unknown permanent failure)\r\n";
  }
  return t;
}

std::string Compose(const ReportFacts& f, std::string_view recipient, const rt::Stamp& now,
                    bool outbox, bool with_copy) {
  const std::string stamp = core::GeneratedIdStamp(now, f.email_id);
  const std::string boundary = "----=_NextPart_" + stamp + "E";
  const std::string date = rt::MailDate(now.date, now.time, rt::ZoneText());
  std::string full;
  {
    core::GlobalLock lock;
    full = std::string(rt::Clip(core::GlobalBrand().INFO.FULLNAME.View()));
  }
  const std::string rcpt(recipient);
  std::string t;
  // A report comes from the null sender (RFC 3464 2): its envelope says so in the outbox, its
  // Return-Path in a local mailbox, as the SMTP server writes it for mail it takes.
  if (outbox)
    t += "MAIL FROM:<>\r\nRCPT TO:<" + rcpt + ">\r\nDATA\r\n";
  else
    t += "Return-Path: <>\r\n";
  t += "Received: from Postmaster ([" + f.ips + "])\r\n";
  t += "\tby " + f.host + " [" + f.ips + "]\r\n";
  t += "\t(running " + full + ")\r\n";
  t += "\twith SMTP id <sender:" + f.pm_email + ">\r\n";
  t += "\tfor <" + rcpt + ">; " + date + kCRLF;
  t += "To: " + rcpt + kCRLF;
  t += "Message-ID: <hed" + stamp + "@" + f.host + ">\r\n";
  t += "From: " + f.pm_name + "<" + f.pm_email + ">\r\n";
  if (f.kind == ReportKind::FinalAfterTime)
    t += "Subject: Email Sending Error: An email could not be sent\r\n";
  else if (f.kind == ReportKind::FinalError)
    t += "Subject: Email Sending Error: An Email could not be sent\r\n";
  else
    t += "Subject: Email Sending Notice: Email still waiting to be sent\r\n";
  t += "Date: " + date + kCRLF;
  t += "Auto-Submitted: auto-replied\r\n";
  if (f.no_html) return t + kCRLF + BodyText(f);

  t += "MIME-Version: 1.0\r\n";
  t += Final(f.kind) ? "Content-Type: multipart/report; report-type=delivery-status;\r\n"
                     : "Content-Type: multipart/alternative;\r\n";
  t += "\tboundary=\"" + boundary + "\"\r\n\r\n";
  t += "This is a multi-part message in MIME format.\r\n\r\n";
  const auto part = [&](const char* type) {
    t += "--" + boundary + kCRLF;
    t += std::string("Content-Type: ") + type + ";\r\n";
    t += "\tcharset=\"utf-8\"";
  };
  const std::string html =
      std::string(core::TRQ_HTMLHead()) + "<body>\r\n" + BodyHTML(f) + "</body></html>\r\n";
  if (Final(f.kind)) {
    part("text/html");
    t += "\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + html + kCRLF;
    part("message/delivery-status");
    t += ";\r\n\tname=\"DeliveryReportDetails.txt\"\r\n";
    t += "Content-Transfer-Encoding: 7bit\r\n\r\n" + DeliveryStatus(f) + kCRLF;
    if (with_copy && !f.copy.empty()) {
      t += "--" + boundary + "\r\nContent-Type: message/rfc822;\r\n\r\n";
      t += f.copy + "\r\n\r\n";
    }
  } else {
    part("text/plain");
    t += "\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + BodyText(f) + kCRLF;
    part("text/html");
    t += "\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + html;
  }
  t += "--" + boundary + "--\r\n";
  return t;
}

}  // namespace

std::string ComposeReport(const ReportFacts& f, std::string_view recipient, const rt::Stamp& now,
                          bool outbox) {
  ReportFacts g = f;
  if (g.subject.size() > kMostSubject) g.subject.resize(kMostSubject);
  std::string t = Compose(g, recipient, now, outbox, true);
  if (t.size() > kMostReportChars && !g.copy.empty()) t = Compose(g, recipient, now, outbox, false);
  return t;
}

void StoreReport(const ReportFacts& f, std::string_view recipient, bool send_now) {
  struct Copy {
    std::string mailbox, text;
  };
  std::vector<Copy> copies;
  size_t most = 0;
  for (const core::FindQueueType& place : core::GeneratedPlaces(recipient)) {
    const bool outbox = place.MailBox == core::ES_SYSTEM_OUTBOX;
    copies.push_back({std::string(place.MailBox.View()),
                      ComposeReport(f, core::GeneratedRecipient(place), rt::Now(), outbox)});
    most = std::max(most, copies.back().text.size());
  }
  core::RoomClaim room;  // held while the copies are written
  if (copies.empty() || !core::GeneratedRoom(copies.size(), most, "A delivery report",
                                             core::TRQ_ACTION_SMTPClient, room))
    return;
  for (const Copy& c : copies)
    core::GlobalEmailCommon().SaveMessage(
        c.mailbox, c.text, core::TRQ_SystemMessage,
        send_now ? core::TRQ_SendNow : core::TRQ_DontHaveToSendNow, "",
        core::TRQ_ACTION_SMTPClient);
}

}  // namespace delivery
