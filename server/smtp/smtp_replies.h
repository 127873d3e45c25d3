// Every reply text of the SMTP server, in one place. Replies are written without their final
// CR LF; the server adds it (and joins the lines of a multi-line reply with CR LF).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace server {

inline constexpr std::string_view kReplyUnrecognized = "500 syntax error, command unrecognized";
inline constexpr std::string_view kReplyBadArgument = "501 Syntax error in parameters or arguments";
inline constexpr std::string_view kReplyAddressTooLong = "501 Address too long";
inline constexpr std::string_view kReplyNoop = "250 Cool.";
inline constexpr std::string_view kReplyAuthUser = "334 VXNlcm5hbWU6";      // "Username:"
inline constexpr std::string_view kReplyAuthPassword = "334 UGFzc3dvcmQ6";  // "Password:"
inline constexpr std::string_view kReplyAuthOk = "235 Authentication successful.";
inline constexpr std::string_view kReplyAuthFailed = "535 Authentication failed.";
inline constexpr std::string_view kReplyAuthCancelled = "501 Authentication cancelled.";
inline constexpr std::string_view kReplyAuthTooLong = "501 Authentication answer too long.";
inline constexpr std::string_view kReplyAuthAgain = "503 Already authenticated.";
inline constexpr std::string_view kReplyAuthInTransaction =
    "503 AUTH not permitted during a mail transaction.";
inline constexpr std::string_view kReplyAuthUnknown = "504 Unrecognized authentication type";
inline constexpr std::string_view kReplyAuthRefused =
    "454 Too many failed logins from your address, try again later";
inline constexpr std::string_view kReplyTooManyFailures =
    "421 Too many failed attempts, closing connection";
inline constexpr std::string_view kReplyTooManyConnections =
    "421 Too many connections from your address, try again later";
inline constexpr std::string_view kReplySessionTooLong =
    "421 Session time limit reached, closing connection";
inline constexpr std::string_view kReplyNoMailInTime =
    "421 No message within the time allowed, closing connection";
inline constexpr std::string_view kReplyDataTooSlow =
    "421 Message data arriving too slowly, closing connection";
inline constexpr std::string_view kReplyShuttingDown =
    "421 Server shutting down, closing connection";
inline constexpr std::string_view kReplyRcptNeedMail =
    "503 RCPT command failed. Need MAIL FROM: first.";
inline constexpr std::string_view kReplyDataNeedMail =
    "503 DATA command failed. Need MAIL FROM: first.";
inline constexpr std::string_view kReplyDataNeedRcpt =
    "503 DATA command failed. Need RCPT TO: first.";
inline constexpr std::string_view kReplyStartData = "354 Start mail input, end with <CRLF>.<CRLF>";
inline constexpr std::string_view kReplyTooManyRecipients = "452 Too many recipients";
inline constexpr std::string_view kReplyReceived = "250 Message received okay";
inline constexpr std::string_view kReplyReceivedRejected =
    "250 Message received okay (but internally rejected)";
inline constexpr std::string_view kReplyNotStored =
    "452 requested action not taken: insufficient system storage or email contains virus.";
inline constexpr std::string_view kReplyOutOfMemory =
    "452 requested action not taken: insufficient system storage";
inline constexpr std::string_view kReplyTooManyHops = "554 Too many hops";
inline constexpr std::string_view kReplyTooBig =
    "552 Message size exceeds fixed maximum message size";
inline constexpr std::string_view kReplyHelp =
    "214-HELP Available commands:\r\n214-HELO <domain>\r\n214-EHLO <domain>\r\n"
    "214-MAIL FROM: <address>\r\n214-RCPT TO: <address>\r\n214-DATA\r\n214-RSET\r\n"
    "214-NOOP\r\n214 QUIT";

// "220 FULLNAME SMTP Server Ready [n]"
std::string ReplyGreeting(std::string_view fullName, int64_t connections);
// "250 APPNAME SMTP Server - Hello."
std::string ReplyHelo(std::string_view appName);
// The EHLO lines, with or without the AUTH lines.
std::string ReplyEhlo(std::string_view appName, bool auth);
// "250 APPNAME SMTP Server Ready [n]" (RSET)
std::string ReplyReset(std::string_view appName, int64_t connections);
// "221 APPNAME SMTP Server Closing Connection"
std::string ReplyQuit(std::string_view appName);
// The two refusals of a caller by its address: kind 3 (temporarily) or kind 2.
std::string ReplyAutoBlocked(std::string_view ip);
std::string ReplyBlocked(std::string_view ip);
// "250 <x>... Sender okay" / "250 <>... Warning Invalid Sender"
std::string ReplySenderOk(std::string_view sender);
std::string ReplySenderInvalid(std::string_view sender);
// "550 <x>... CONTENTFAILEDMESSAGE"
std::string ReplyContentRefused(std::string_view address, std::string_view message);
// "250 <y>... Recipient okay"
std::string ReplyRecipientOk(std::string_view recipient);
// "553 Email Rejected for <y>"
std::string ReplyRecipientRejected(std::string_view recipient);
// "550 Relaying not allowed to <y>"
std::string ReplyRelayRefused(std::string_view recipient);

}  // namespace server
