#include "server/smtp/smtp_replies.h"

namespace server {
namespace {

std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (std::string_view p : parts) s += p;
  return s;
}

}  // namespace

std::string ReplyGreeting(std::string_view fullName, int64_t connections) {
  return Cat({"220 ", fullName, " SMTP Server Ready [", std::to_string(connections), "]"});
}

std::string ReplyHelo(std::string_view appName) {
  return Cat({"250 ", appName, " SMTP Server - Hello."});
}

std::string ReplyEhlo(std::string_view appName, bool auth) {
  std::string s = Cat({"250-", appName, " ESMTP Server - Hello.\r\n"});
  s += auth ? "250-HELP\r\n250-AUTH LOGIN\r\n250 AUTH=LOGIN" : "250 HELP";
  return s;
}

std::string ReplyReset(std::string_view appName, int64_t connections) {
  return Cat({"250 ", appName, " SMTP Server Ready [", std::to_string(connections), "]"});
}

std::string ReplyQuit(std::string_view appName) {
  return Cat({"221 ", appName, " SMTP Server Closing Connection"});
}

std::string ReplyAutoBlocked(std::string_view ip) {
  return Cat({"554 Email Rejected. Your IP Address (", ip,
              ") was temporarily rejected. Please try again later if you are sending "
              "legitimate email."});
}

std::string ReplyBlocked(std::string_view ip) {
  return Cat({"554 Email Rejected. Your IP Address (", ip, ") was rejected."});
}

std::string ReplySenderOk(std::string_view sender) {
  return Cat({"250 <", sender, ">... Sender okay"});
}

std::string ReplySenderInvalid(std::string_view sender) {
  return Cat({"250 <", sender, ">... Warning Invalid Sender"});
}

std::string ReplyContentRefused(std::string_view address, std::string_view message) {
  return Cat({"550 <", address, ">... ", message});
}

std::string ReplyRecipientOk(std::string_view recipient) {
  return Cat({"250 <", recipient, ">... Recipient okay"});
}

std::string ReplyRecipientRejected(std::string_view recipient) {
  return Cat({"553 Email Rejected for <", recipient, ">"});
}

std::string ReplyRelayRefused(std::string_view recipient) {
  return Cat({"550 Relaying not allowed to <", recipient, ">"});
}

}  // namespace server
