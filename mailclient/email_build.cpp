// NetEmailSend's message builder (SendMail mode 2): the header lines and the MIME body made from
// the fields, text and HTML bodies, embedded pictures and attached files.
//
// Values that go into one header line lose their CR, LF and NUL (a line break would add header
// lines or end the header); display names escape "\"; To and CC fold before a line passes 76
// characters; bodies get CR LF line ends; file names lose their double quotes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <random>

#include "mailclient/address_list.h"
#include "mailclient/email_send.h"
#include "net/codec/encoding.h"
#include "net/errors.h"
#include "net/options.h"
#include "net/text.h"
#include "rt/date.h"
#include "rt/fixed.h"
#include "rt/safe_path.h"

namespace mailclient {

using net::Cat;

namespace {

constexpr size_t kFileBlock = 1026;  // a multiple of 3: only the last block's base64 ends in "="
constexpr size_t kFoldAt = 76;

// One header value on one line.
std::string OneLine(std::string_view v) {
  std::string out(rt::Clip(v));
  for (char& c : out)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return out;
}

// Bare CR and bare LF become CR LF.
std::string CrLf(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / 32);
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (c == '\r') {
      out += "\r\n";
      if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

// A file list after normalising: quoted items when it holds a double quote, else
// comma-separated; each entry trimmed and without its enclosing quotes.
std::vector<std::string> FileEntries(std::string_view list) {
  std::vector<std::string> out;
  if (list.find('"') != std::string_view::npos) {
    for (size_t pos = 0;;) {
      const size_t open = list.find('"', pos);
      if (open == std::string_view::npos) break;
      const size_t close = list.find('"', open + 1);
      const std::string_view item = rt::Trim(
          list.substr(open + 1, close == std::string_view::npos ? list.npos : close - open - 1));
      if (!item.empty()) out.emplace_back(item);
      if (close == std::string_view::npos) break;
      pos = close + 1;
    }
    return out;
  }
  for (size_t pos = 0; pos <= list.size();) {
    size_t comma = list.find(',', pos);
    if (comma == std::string_view::npos) comma = list.size();
    const std::string_view item = rt::Trim(list.substr(pos, comma - pos));
    if (!item.empty()) out.emplace_back(item);
    pos = comma + 1;
  }
  return out;
}

// The name a file has in the message: after the last "\" or "/", without double quotes, CR, LF.
std::string NameInMessage(std::string_view path) {
  const size_t cut = path.find_last_of("\\/");
  if (cut != std::string_view::npos) path.remove_prefix(cut + 1);
  std::string out;
  for (char c : path)
    if (c != '"' && c != '\r' && c != '\n' && c != '\0') out += c;
  return out;
}

// "image/" + the last three characters when a "." comes before them, else "gif".
std::string ImageType(std::string_view name) {
  if (name.size() > 4 && name[name.size() - 4] == '.')
    return std::string(name.substr(name.size() - 3));
  return "gif";
}

}  // namespace

std::string NetEmailSend::_LocalHostName() {
  return net::NetGetHostName();
}

int32_t NetEmailSend::_Random(int32_t p_Max) {
  static thread_local std::mt19937 g(std::random_device{}());
  return 1 + int32_t(g() % uint32_t(p_Max));
}

std::string NetEmailSend::AddressHeader(std::string_view p_Label, std::string_view p_List,
                                        int32_t p_Max) {
  std::string out(p_Label);
  size_t line_start = 0;
  bool first = true;
  // The list split once: a header naming many recipients is read in one pass.
  for (const AddressParts& e : SplitAddressEntries(p_List, size_t(std::max(p_Max, 0)))) {
    if (e.kind != AddressEntry::Found) continue;
    const std::string& name = e.name;
    const std::string& address = e.address;
    std::string shown;
    for (char c : OneLine(name)) {
      if (c == '"') continue;
      if (c == '\\') shown += '\\';
      shown += c;
    }
    const std::string entry = Cat("\"", shown, "\" <", OneLine(address), ">");
    if (!first) {
      out += ',';
      if (out.size() - line_start + 1 + entry.size() > kFoldAt) {
        out += "\r\n";
        line_start = out.size();
      }
    }
    out += ' ' + entry;
    first = false;
  }
  return out + "\r\n";
}

std::string NetEmailSend::EncodedBody(std::string_view p_Body, int32_t p_DontEncode,
                                      std::string_view p_Encoding) {
  const std::string body = CrLf(p_Body);
  if (p_DontEncode == 1 || !rt::EqualNoCase(rt::Trim(p_Encoding), "quoted-printable")) return body;
  int32_t line = 0;
  return net::NetQuotedPrintableEncode(body, line);
}

int32_t NetEmailSend::AppendFile(std::string& out, const std::string& p_Path) {
  const int fd = rt::OpenNoLinks(p_Path, O_RDONLY);
  int e = fd < 0 ? errno : 0;
  if (fd >= 0) {
    char block[kFileBlock];
    for (;;) {
      size_t have = 0;  // fill whole blocks, so the text matches one whole-file encoding
      while (have < sizeof block) {
        const ssize_t n = ::read(fd, block + have, sizeof block - have);
        if (n > 0) {
          have += size_t(n);
        } else if (n == 0) {
          break;
        } else if (errno != EINTR) {
          e = errno;
          break;
        }
      }
      if (e != 0 || have == 0) break;
      out += net::NetBase64Encode(std::string_view(block, have));
      if (have < sizeof block) break;
    }
    ::close(fd);
  }
  if (e == 0) return 0;
  _ERRORSTATUS = _AFTERERRORACTION = NET_ES_ACTION_WRONGCALL;
  ErrorTrap(Cat("Error opening attached file (", p_Path, ") for sending via ", _SERVERDESC,
                ". Error = ", e, " ", std::strerror(e)),
            "NetEmailSend.SendMail");
  return 1;
}

int32_t NetEmailSend::_BuildWholeMessage() {
  try {
    return BuildMessage();
  } catch (const std::bad_alloc&) {
    ERROR = net::NETERR_NoMemory;
    _ERRORSTATUS = _AFTERERRORACTION = NET_ES_ACTION_WRONGCALL;
    ErrorTrap(Cat("Unable to allocate memory required for sending ", _SERVERDESC, "."),
              "NetEmailSend.SetRequiredMessageSize");
    return 1;
  }
}

int32_t NetEmailSend::BuildMessage() {
  _NormalizeFileList(ATTACHMENTLIST);
  _NormalizeFileList(EMBEDLIST);
  const std::vector<std::string> attachments = FileEntries(ATTACHMENTLIST);
  const std::string_view text =
      std::string_view(MESSAGETEXT).substr(0, size_t(std::max<int64_t>(0, MESSAGETEXTLEN)));
  const std::string_view html =
      std::string_view(MESSAGEHTML).substr(0, size_t(std::max<int64_t>(0, MESSAGEHTMLLEN)));
  const bool has_html = !html.empty();
  const std::vector<std::string> embeds =
      has_html ? FileEntries(EMBEDLIST) : std::vector<std::string>();
  const bool has_att = !attachments.empty(), has_emb = !embeds.empty();

  // The unique id of the message, its boundaries and the host.
  const rt::Stamp now = rt::Now();
  int y, mo, d, h, mi, s, hs;
  rt::YmdFromDate(now.date, y, mo, d);
  rt::HmsFromTime(now.time, h, mi, s, hs);
  char stamp[40];
  std::snprintf(stamp, sizeof stamp, "d%04d%02d%02dt%d%02d%02d.%d", y, mo, d, h, mi, s, hs);
  const std::string id = Cat(stamp, "c", ++_IDCOUNT, "r", _Random(1000000));
  // Each boundary, and its delimiter "--" + boundary.
  const std::string mixed_b = "--=_NextPart_000_" + id, alt_b = "--=_NextPart_001_" + id,
                    rel_b = "--=_NextPart_002_" + id;
  const std::string mixed = "--" + mixed_b, alt = "--" + alt_b, rel = "--" + rel_b;
  if (_GOTHOSTNAME == 0) {
    _HOSTNAME = std::string(rt::Trim(_LocalHostName()));
    if (_HOSTNAME.empty())
      _HOSTNAME = Cat("UnknownHost", _Random(100000));  // asked again next time
    else
      _GOTHOSTNAME = 1;
  }

  std::string m;
  m.reserve(8192 + TOLIST.size() + CCLIST.size() + FROM.size() + SUBJECT.size() + REPLYTO.size() +
            ORGANIZATION.size() + EXTRAHEADER.size() + text.size() + html.size());
  const auto line = [&](std::string_view label, std::string_view value) {
    const std::string v = OneLine(value);
    if (!rt::Trim(v).empty()) m += Cat(label, v, "\r\n");
  };
  m += Cat("Message-ID: <", id, ".00@", OneLine(_HOSTNAME), ">\r\n");
  line("Delivery-receipt-to: ", DELIVERYRECEIPTTO);
  line("Disposition-Notification-To: ", DISPOSITIONNOTIFICATIONTO);
  line("Reply-To: ", REPLYTO);
  {
    std::string name, address;
    if (_SplitAddressList(FROM, 1, name, address) == 1) m += AddressHeader("From:", FROM, 1);
  }
  if (!rt::Trim(TOLIST).empty()) m += AddressHeader("To:", TOLIST, INT32_MAX);
  if (!rt::Trim(CCLIST).empty()) m += AddressHeader("CC:", CCLIST, INT32_MAX);
  line("References: ", REFERENCES);
  m += Cat("Subject: ", OneLine(SUBJECT), "\r\n");
  m += Cat("Date: ", rt::MailDate(now.date, now.time, std::string(rt::Trim(net::NetGetTimeZone()))),
           "\r\n");
  line("Organization: ", ORGANIZATION);
  const std::string text_header =
      Cat("Content-Type: text/plain;\r\n\tcharset=", OneLine(OPTIONSMIMETEXTCHARSET),
          "\r\nContent-Transfer-Encoding: ", OneLine(OPTIONSMIMETEXTTRANSFERENCODING), "\r\n");
  const std::string alt_header =
      Cat("Content-Type: multipart/alternative;\r\n\tboundary=\"", alt_b, "\"\r\n");
  const std::string rel_header =
      Cat("Content-Type: multipart/related;\r\n\ttype=\"multipart/alternative\";\r\n\tboundary=\"",
          rel_b, "\"\r\n");
  m += "MIME-version: 1.0\r\n";
  if (has_att)
    m += Cat("Content-Type: multipart/mixed;\r\n\tboundary=\"", mixed_b, "\"\r\n");
  else if (has_emb)
    m += Cat("Content-Type: multipart/related; type=\"multipart/alternative\";\r\n\tboundary=\"",
             rel_b, "\"\r\n");
  else if (has_html)
    m += alt_header;
  else
    m += text_header;
  m += Cat("X-Mailer: ", OneLine(XMAILER), "\r\n");
  m += "X-Wirelace: Wirelace Email 3.90s\r\n";
  if (!EXTRAHEADER.empty()) {  // its own lines, CR LF line ends; an empty line would end the header
    const std::string extra = CrLf(EXTRAHEADER);
    for (size_t pos = 0; pos < extra.size();) {
      const size_t end = extra.find("\r\n", pos);
      const std::string_view l = std::string_view(extra).substr(pos, end - pos);
      if (!rt::Trim(l).empty()) m += Cat(l, "\r\n");
      if (end == std::string::npos) break;
      pos = end + 2;
    }
  }
  m += "\r\n";

  const std::string preamble =
      "This is a multi-part message in MIME format.\r\n"
      "This email requires a MIME compatible email reader.\r\n\r\n";
  if (has_html) {
    m += preamble;
    if (has_emb && has_att) m += Cat(mixed, "\r\n", rel_header, "\r\n\r\n");
    if (has_emb)
      m += Cat(rel, "\r\n", alt_header, "\r\n");
    else if (has_att)
      m += Cat(mixed, "\r\n", alt_header, "\r\n");
    m += Cat(alt, "\r\n", text_header, "\r\n");
    m += EncodedBody(text, OPTIONSMIMETEXTDONTENCODE, OPTIONSMIMETEXTTRANSFERENCODING);
    m += Cat("\r\n\r\n", alt,
             "\r\nContent-Type: text/html;\r\n\tcharset=", OneLine(OPTIONSMIMEHTMLCHARSET),
             "\r\nContent-Transfer-Encoding: ", OneLine(OPTIONSMIMEHTMLTRANSFERENCODING),
             "\r\n\r\n");
    m += EncodedBody(html, OPTIONSMIMEHTMLDONTENCODE, OPTIONSMIMEHTMLTRANSFERENCODING);
    m += Cat("\r\n\r\n", alt, "--\r\n");
  } else if (has_att) {
    m += Cat(preamble, mixed, "\r\n", text_header, "\r\n");
    m += EncodedBody(text, OPTIONSMIMETEXTDONTENCODE, OPTIONSMIMETEXTTRANSFERENCODING);
    m += "\r\n";
  } else {
    m += EncodedBody(text, OPTIONSMIMETEXTDONTENCODE, OPTIONSMIMETEXTTRANSFERENCODING);
  }
  for (size_t i = 0; i < embeds.size(); ++i) {
    const std::string name = NameInMessage(embeds[i]);
    m += Cat(i > 0 ? "\r\n" : "", "\r\n", rel, "\r\nContent-Type: image/", ImageType(name),
             ";\r\n name=\"", name, "\"\r\nContent-Transfer-Encoding: base64\r\nContent-ID: <",
             name, ">\r\n\r\n");
    if (AppendFile(m, embeds[i]) != 0) return 1;
    if (i + 1 == embeds.size()) m += Cat("\r\n\r\n", rel, "--\r\n");
  }
  for (size_t i = 0; i < attachments.size(); ++i) {
    const std::string name = NameInMessage(attachments[i]);
    m += Cat(i > 0 ? "\r\n" : "", "\r\n", mixed,
             "\r\nContent-Type: ", OneLine(OPTIONSATTACHMENTCONTENTTYPE), ";\r\n name=\"", name,
             "\"\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n "
             "filename=\"",
             name, "\"\r\n\r\n");
    if (AppendFile(m, attachments[i]) != 0) return 1;
    if (i + 1 == attachments.size()) m += Cat("\r\n\r\n", mixed, "--\r\n");
  }
  WHOLEMESSAGE = std::move(m);
  WHOLEMESSAGELEN = int64_t(WHOLEMESSAGE.size());
  AfterBuildWholeMessage();
  return 0;
}

}  // namespace mailclient
