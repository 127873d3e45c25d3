// NetEmailReceive's message parser: header fields, the multipart walk (mixed or report,
// alternative, related), text and HTML bodies, attachments and embedded parts saved under
// ATTACHMENTPATH, delivery-status fields and uuencoded files.
//
// Everything here comes from strangers: the walk is bounded by the dispatch table (mixed holds
// related or alternative, related holds alternative), by kMaxParts parts and kMaxFiles files a
// message; decoding never yields more bytes than its input; file names never leave their folder.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "mailclient/email_receive.h"
#include "mailclient/file_name.h"
#include "net/codec/encoding.h"
#include "net/text.h"
#include "rt/durable.h"
#include "rt/fixed.h"

namespace mailclient {

using net::Cat;

namespace {

constexpr int32_t kMaxParts = 1000;  // parts walked in one message; later ones are ignored
constexpr int32_t kMaxFiles = 256;   // files listed for one message; later ones are ignored
constexpr int kMaxDepth = 3;         // mixed, related, alternative
// A boundary is 1 to 70 characters (RFC 2046): a multipart with any other is malformed, and
// its body is kept whole, as text, instead of being split.
constexpr size_t kMaxBoundary = 70;

bool UsableBoundary(std::string_view boundary) {
  return !boundary.empty() && boundary.size() <= kMaxBoundary;
}

// Numbers unnamed parts; objects on several threads share it.
std::atomic<uint32_t> g_unnamedParts{0};

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (Blank(s.front()) || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (Blank(s.back()) || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// The type or disposition: the value before the first ";", trimmed, in lower case.
std::string MainValue(std::string_view value) {
  return rt::Lower(TrimBlanks(value.substr(0, value.find(';'))));
}

// The value of parameter `name` (such as "boundary"), found without regard to case after ";"
// or a blank, taken from the original text: a quoted string without its quotes (escapes
// resolved), else the text up to ";" or a blank. "" when absent.
std::string Param(std::string_view value, std::string_view name) {
  for (size_t i = 0; i + name.size() < value.size(); ++i) {
    if (i > 0 && value[i - 1] != ';' && !Blank(value[i - 1])) continue;
    if (!rt::EqualNoCase(value.substr(i, name.size()), name)) continue;
    size_t p = i + name.size();
    while (p < value.size() && Blank(value[p])) ++p;
    if (p >= value.size() || value[p] != '=') continue;
    ++p;
    while (p < value.size() && Blank(value[p])) ++p;
    std::string out;
    if (p < value.size() && value[p] == '"') {
      for (++p; p < value.size() && value[p] != '"'; ++p) {
        if (value[p] == '\\' && p + 1 < value.size()) ++p;
        out += value[p];
      }
      return out;
    }
    while (p < value.size() && value[p] != ';' && !Blank(value[p])) out += value[p++];
    return out;
  }
  return {};
}

// Logical header lines of `block` (folded continuations included, CR LF kept inside): calls
// `f(name, value)` with the name before the first ":" and the raw value after it.
template <typename F>
void ForEachHeader(std::string_view block, F f) {
  size_t pos = 0;
  while (pos < block.size()) {
    size_t end = pos;
    for (;;) {
      const size_t crlf = block.find("\r\n", end);
      if (crlf == std::string_view::npos) {
        end = block.size();
        break;
      }
      end = crlf + 2;
      if (end >= block.size() || !Blank(block[end])) break;
    }
    const std::string_view line = block.substr(pos, end - pos);
    const size_t colon = line.find(':');
    if (colon != std::string_view::npos) f(line.substr(0, colon), line.substr(colon + 1));
    pos = end;
  }
}

// A single-line field value: CR, LF and NUL from a decoded word become blanks.
std::string OneLine(std::string s) {
  for (char& c : s)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  return std::string(TrimBlanks(s));
}

// TAB becomes a blank and CR LF goes.
std::string Unfold(std::string_view value) {
  std::string v;
  v.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
      ++i;
      continue;
    }
    v += value[i] == '\t' ? ' ' : value[i];
  }
  return v;
}

std::string Digits9(uint32_t n) {
  std::string s = std::to_string(n % 1000000000u);
  return std::string(9 - s.size(), '0') + s;
}

}  // namespace

std::string_view NetEmailReceive::Whole() const {
  const size_t n = WHOLEMESSAGELEN < 0 ? 0 : size_t(WHOLEMESSAGELEN);
  return std::string_view(WHOLEMESSAGE).substr(0, n);
}

std::string NetEmailReceive::_CleanHeaderValue(std::string_view p_Value, int32_t p_Unfold) {
  return net::DecodeEncodedWords(p_Unfold == 1 ? Unfold(p_Value) : std::string(p_Value));
}

std::string NetEmailReceive::_CleanFileName(std::string_view p_Name) {
  return CleanFileName(p_Name);
}

std::string NetEmailReceive::_GetFieldValue(std::string_view p_Text, std::string_view p_Name) {
  for (size_t line = 0; line < p_Text.size();) {
    size_t t = line, n = 0;
    while (n < p_Name.size() && t < p_Text.size() &&
           std::tolower(static_cast<unsigned char>(p_Text[t])) ==
               std::tolower(static_cast<unsigned char>(p_Name[n]))) {
      if (p_Name[n] == ';')
        while (t + 1 < p_Text.size() && Blank(p_Text[t + 1])) ++t;
      ++t, ++n;
    }
    const size_t crlf = p_Text.find("\r\n", line);
    if (n == p_Name.size() && !p_Name.empty()) {
      const size_t end = crlf == std::string_view::npos ? p_Text.size() : crlf;
      return std::string(TrimBlanks(p_Text.substr(t, end > t ? end - t : 0)));
    }
    if (crlf == std::string_view::npos) break;
    line = crlf + 2;
  }
  return {};
}

int32_t NetEmailReceive::_ProcessSplitWholeMessage() {
  if (OPTIONSDONTPROCESSWHOLEMESSAGE == 1) return 0;
  _ProcessClearFields();
  for (std::string* s : {&_MDCONTENTTYPE, &_MDCHARSET, &_MDCONTENTTRANSFER, &_MDCONTENTBOUNDARY,
                         &_MDCONTENTDISPOSITION, &_MDCONTENTID, &_MDFILENAME, &_MDNAME})
    s->clear();
  MESSAGETEXT.clear();
  MESSAGEHTML.clear();
  MESSAGETEXTLEN = MESSAGEHTMLLEN = 0;
  partsSeen_ = filesSeen_ = 0;
  const std::string_view m = Whole();
  if (m.empty()) return 0;

  // A header fetched with TOP has no empty line after it: the whole text is the header.
  const size_t blank = m.find("\r\n\r\n");
  const size_t header_end = blank == std::string_view::npos ? m.size() : blank + 2;
  const size_t body_start = blank == std::string_view::npos ? m.size() : blank + 4;

  std::string filter = rt::Upper(rt::Trim(OPTIONSUSERFILTER));
  if (!filter.empty() && filter.back() != ':') filter += ':';
  struct Field {
    const char* name;
    std::string* field;
    bool address;
  };
  const Field table[] = {
      {"TO:", &TOLIST, true},
      {"CC:", &CCLIST, true},
      {"FROM:", &FROM, true},
      {"SUBJECT:", &SUBJECT, false},
      {"REPLY-TO:", &REPLYTO, true},
      {"ORGANIZATION:", &ORGANIZATION, false},
      {"DELIVERY-RECEIPT-TO:", &DELIVERYRECEIPTTO, false},
      {"DISPOSITION-NOTIFICATION-TO:", &DISPOSITIONNOTIFICATIONTO, false},
      {"DATE:", &SENTDATE, false},
      {"MESSAGE-ID:", &MESSAGEID, false},
      {"REFERENCES:", &REFERENCES, false},
      {"MIME-VERSION:", &MIMEVERSION, false},
      {"CONTENT-TRANSFER-ENCODING:", &CONTENTTRANSFERENCODING, false},
      {"CONTENT-DISPOSITION:", &CONTENTDISPOSITION, false},
      {"CONTENT-TYPE:", &CONTENTTYPE, false},
  };
  bool seen[std::size(table)] = {};
  bool filter_seen = false;
  std::string content_type, content_disposition;  // the raw values of the two
  ForEachHeader(m.substr(0, header_end), [&](std::string_view name, std::string_view raw) {
    const std::string upper = rt::Upper(TrimBlanks(name)) + ':';
    if (!filter_seen && upper == filter) {
      filter_seen = true;
      USERFILTERCONTENT = OneLine(_CleanHeaderValue(raw, 1));
    }
    for (size_t i = 0; i < std::size(table); ++i) {
      if (seen[i] || upper != table[i].name) continue;
      seen[i] = true;  // the first of several counts
      if (table[i].address) {
        // Decoded words holding address separators are quoted so that splitters keep them.
        *table[i].field = OneLine(net::DecodeEncodedWords(Unfold(raw), true));
      } else {
        *table[i].field = OneLine(_CleanHeaderValue(raw, 1));
      }
      if (table[i].field == &CONTENTTYPE) content_type = *table[i].field;
      if (table[i].field == &CONTENTDISPOSITION) content_disposition = *table[i].field;
    }
  });
  _MDCONTENTTRANSFER = rt::Lower(TrimBlanks(CONTENTTRANSFERENCODING));
  if (!content_disposition.empty()) {
    CONTENTDISPOSITION = MainValue(content_disposition);
    _MDCONTENTDISPOSITION = CONTENTDISPOSITION;
    _MDFILENAME = Param(content_disposition, "filename");
    if (_MDFILENAME.empty()) _MDFILENAME = Param(content_disposition, "name");
  }
  if (!content_type.empty()) {
    CONTENTTYPE = MainValue(content_type);
    _MDCONTENTTYPE = CONTENTTYPE;
    _MDCHARSET = rt::Lower(Param(content_type, "charset"));
    const std::string boundary = Param(content_type, "boundary");
    if (UsableBoundary(boundary)) {
      if (CONTENTTYPE == "multipart/mixed" || CONTENTTYPE == "multipart/report")
        MIMEMIXEDBOUNDARY = boundary;
      else if (CONTENTTYPE == "multipart/alternative")
        MIMEALTBOUNDARY = boundary;
      else if (CONTENTTYPE == "multipart/related")
        MIMERELBOUNDARY = boundary;
    } else {
      _MDNAME = Param(content_type, "name");
    }
  }
  if (OPTIONSONLYPROCESSHEADER == 1) return 0;

  size_t body_end = m.size();
  if (body_end >= body_start + 5 && m.substr(body_end - 5) == "\r\n.\r\n") body_end -= 5;
  if (body_end < body_start) body_end = body_start;
  int32_t stop = 0;
  if (rt::Trim(MIMEVERSION).empty() && CONTENTTYPE.empty()) {
    const size_t first = _ProcessUUDecode(body_start, body_end, stop);
    const size_t text_end = first == std::string::npos ? body_end : first;
    MESSAGETEXT.assign(m.substr(body_start, text_end - body_start));
    MESSAGETEXTLEN = int64_t(MESSAGETEXT.size());
    return stop;
  }
  if (!MIMEMIXEDBOUNDARY.empty() || !MIMEALTBOUNDARY.empty() || !MIMERELBOUNDARY.empty()) {
    if ((CONTENTTYPE == "multipart/mixed" || CONTENTTYPE == "multipart/report") &&
        !MIMEMIXEDBOUNDARY.empty())
      return _ProcessMixed(body_start, body_end);
    if (CONTENTTYPE == "multipart/alternative" && !MIMEALTBOUNDARY.empty())
      return _ProcessAlternative(body_start, body_end);
    if (CONTENTTYPE == "multipart/related" && !MIMERELBOUNDARY.empty())
      return _ProcessRelated(body_start, body_end);
    return 0;
  }
  if (CONTENTTYPE == "text/html") return _ProcessHTMLPart(body_start, body_end);
  if (!_MDNAME.empty() || !_MDFILENAME.empty() || CONTENTDISPOSITION == "attachment" ||
      CONTENTTYPE == "message/rfc822")
    return _ProcessAttachmentPart(body_start, body_end);
  return _ProcessTextPart(body_start, body_end);
}

std::string NetEmailReceive::DecodeBody(size_t start, size_t end, std::string_view encoding) const {
  const std::string_view body = Whole().substr(start, end - start);
  if (encoding == "base64") return net::NetBase64Decode(body);
  if (encoding == "quoted-printable") return net::NetQuotedPrintableDecode(body);
  return std::string(body);
}

void NetEmailReceive::_ProcessPartHeader(size_t p_Start, size_t p_End) {
  for (std::string* s : {&_MDCONTENTTYPE, &_MDCHARSET, &_MDCONTENTTRANSFER, &_MDCONTENTBOUNDARY,
                         &_MDCONTENTDISPOSITION, &_MDCONTENTID, &_MDFILENAME, &_MDNAME})
    s->clear();
  // Names are matched without regard to case; values keep theirs (boundaries and file names
  // are case-sensitive).
  ForEachHeader(Whole().substr(p_Start, p_End - p_Start),
                [&](std::string_view name, std::string_view raw) {
                  const std::string n = rt::Lower(TrimBlanks(name));
                  const std::string value = _CleanHeaderValue(raw, 1);
                  if (n == "content-type" && _MDCONTENTTYPE.empty()) {
                    _MDCONTENTTYPE = MainValue(value);
                    _MDCHARSET = rt::Lower(Param(value, "charset"));
                    _MDNAME = OneLine(_CleanHeaderValue(Param(value, "name"), 0));
                    _MDCONTENTBOUNDARY = Param(value, "boundary");
                  } else if (n == "content-transfer-encoding" && _MDCONTENTTRANSFER.empty()) {
                    _MDCONTENTTRANSFER = rt::Lower(TrimBlanks(value));
                  } else if (n == "content-id" && _MDCONTENTID.empty()) {
                    std::string_view id = TrimBlanks(value);
                    while (!id.empty() && (id.front() == '<' || id.front() == '"'))
                      id.remove_prefix(1);
                    while (!id.empty() && (id.back() == '>' || id.back() == '"'))
                      id.remove_suffix(1);
                    _MDCONTENTID = OneLine(std::string(id));
                  } else if (n == "content-disposition" && _MDCONTENTDISPOSITION.empty()) {
                    _MDCONTENTDISPOSITION = MainValue(value);
                    _MDFILENAME = OneLine(Param(value, "filename"));
                  }
                });
}

int32_t NetEmailReceive::_ProcessMixed(size_t p_Start, size_t p_End) {
  return WalkLevel(1, MIMEMIXEDBOUNDARY, p_Start, p_End, 1);
}

int32_t NetEmailReceive::_ProcessAlternative(size_t p_Start, size_t p_End) {
  return WalkLevel(2, MIMEALTBOUNDARY, p_Start, p_End, 1);
}

int32_t NetEmailReceive::_ProcessRelated(size_t p_Start, size_t p_End) {
  return WalkLevel(3, MIMERELBOUNDARY, p_Start, p_End, 1);
}

// Level 1 mixed (or report), 2 alternative, 3 related. A delimiter is "--" + boundary at a
// line start, followed by "--" (the close), or by blanks and the line end; the CR LF before
// a delimiter belongs to it, not to the part's body.
int32_t NetEmailReceive::WalkLevel(int32_t level, std::string_view boundary, size_t start,
                                   size_t end, int depth) {
  if (!UsableBoundary(boundary) || depth > kMaxDepth) return 0;
  const std::string_view m = Whole().substr(0, end);
  const std::string delim = Cat("--", boundary);
  // The first delimiter at or after `from`, a line start. Only line starts are compared (each
  // with at most 72 bytes), so that a walk costs time linear in the text whatever it holds.
  const auto next = [&](size_t from) -> size_t {
    for (size_t p = from; p < m.size();) {
      if (m.compare(p, delim.size(), delim) == 0) {
        size_t q = p + delim.size();
        if (m.substr(q, 2) == "--") return p;
        while (q < m.size() && Blank(m[q])) ++q;
        if (q == m.size() || m.substr(q, 2) == "\r\n") return p;
      }
      const size_t crlf = m.find("\r\n", p);
      if (crlf == std::string_view::npos) break;
      p = crlf + 2;
    }
    return std::string_view::npos;
  };
  for (size_t p = next(start); p != std::string_view::npos;) {
    const size_t after = p + delim.size();
    if (m.substr(after, 2) == "--") break;
    const size_t line_end = m.find("\r\n", after);
    if (line_end == std::string_view::npos) break;
    const size_t part_start = line_end + 2;
    const size_t n = next(part_start);
    size_t part_end = n == std::string_view::npos ? m.size() : n;
    if (n != std::string_view::npos) part_end = n >= part_start + 2 ? n - 2 : part_start;
    if (++partsSeen_ > kMaxParts) return 0;
    if (DispatchPart(level, part_start, part_end, depth) != 0) return 1;
    p = n;
  }
  return 0;
}

int32_t NetEmailReceive::DispatchPart(int32_t level, size_t start, size_t end, int depth) {
  const std::string_view m = Whole().substr(0, end);
  size_t header_end, body_start;
  if (m.substr(start, 2) == "\r\n") {  // no header at all
    header_end = start;
    body_start = start + 2;
  } else {
    const size_t blank = m.find("\r\n\r\n", start);
    header_end = blank == std::string_view::npos ? end : blank + 2;
    body_start = blank == std::string_view::npos ? end : blank + 4;
  }
  _ProcessPartHeader(start, header_end);
  const std::string type = _MDCONTENTTYPE, disp = _MDCONTENTDISPOSITION;
  const bool named = !_MDFILENAME.empty() || !_MDNAME.empty();
  const bool text = type == "text/plain", html = type == "text/html";
  const bool status = type == "message/delivery-status";
  const auto nested = [&](int32_t nestedLevel) {
    const std::string boundary = _MDCONTENTBOUNDARY;
    // A multipart that cannot be split is kept whole, as text (as at the top).
    if (!UsableBoundary(boundary)) return _ProcessTextPart(body_start, end);
    return WalkLevel(nestedLevel, boundary, body_start, end, depth + 1);
  };
  switch (level) {
    case 1:  // mixed
      if (text && named) {
        if (OPTIONSINCLUDETEXTATTACHMENTSINTEXT == 1 && _ProcessTextPart(body_start, end) != 0)
          return 1;
        return _ProcessAttachmentPart(body_start, end);
      }
      if ((text && disp != "attachment") || (type.empty() && disp.empty() && !named))
        return _ProcessTextPart(body_start, end);
      if (html && (disp.empty() || disp == "inline")) return _ProcessHTMLPart(body_start, end);
      if (status && disp.empty()) return _ProcessDeliveryStatus(body_start, end);
      if (type == "multipart/alternative") return nested(2);
      if (type == "multipart/related") return nested(3);
      return _ProcessAttachmentPart(body_start, end);
    case 2:  // alternative
      if (text) return _ProcessTextPart(body_start, end);
      if (html) return _ProcessHTMLPart(body_start, end);
      if (status) return _ProcessDeliveryStatus(body_start, end);
      return 0;
    default:  // related
      if (text) return _ProcessTextPart(body_start, end);
      if (html) return _ProcessHTMLPart(body_start, end);
      if (status) return _ProcessDeliveryStatus(body_start, end);
      if (type == "multipart/alternative") return nested(2);
      return _ProcessAttachmentPart(body_start, end);
  }
}

int32_t NetEmailReceive::_ProcessTextPart(size_t p_Start, size_t p_End) {
  TEXTCHARSET = _MDCHARSET;
  MESSAGETEXT += DecodeBody(p_Start, p_End, _MDCONTENTTRANSFER);
  MESSAGETEXTLEN = int64_t(MESSAGETEXT.size());
  return 0;
}

int32_t NetEmailReceive::_ProcessHTMLPart(size_t p_Start, size_t p_End) {
  HTMLCHARSET = _MDCHARSET;
  MESSAGEHTML += DecodeBody(p_Start, p_End, _MDCONTENTTRANSFER);
  MESSAGEHTMLLEN = int64_t(MESSAGEHTML.size());
  return 0;
}

int32_t NetEmailReceive::_ProcessDeliveryStatus(size_t p_Start, size_t p_End) {
  const std::string_view body = Whole().substr(p_Start, p_End - p_Start);
  DELIVERYSTATUSORIGINALRECIPIENT = _GetFieldValue(body, "Original-recipient: rfc822;");
  DELIVERYSTATUSFINALRECIPIENT = _GetFieldValue(body, "Final-recipient: rfc822;");
  DELIVERYSTATUSACTION = _GetFieldValue(body, "Action:");
  DELIVERYSTATUSSTATUS = _GetFieldValue(body, "Status:");
  DELIVERYSTATUSREMOTEMTA = _GetFieldValue(body, "Remote-MTA:");
  DELIVERYSTATUSDIAGNOSTICCODE = _GetFieldValue(body, "Diagnostic-Code:");
  DELIVERYSTATUSLASTATTEMPTDATE = _GetFieldValue(body, "Last-Attempt-Date:");
  return 0;
}

std::string NetEmailReceive::ListFile(bool embedded, std::string& name) {
  if (filesSeen_ >= kMaxFiles) return {};
  ++filesSeen_;
  // "Copy (n) " before a name already listed; names are unique across both lists, as the
  // files share one folder.
  std::unordered_set<std::string> taken;
  for (const auto& r : _ATTACHMENTLISTQ) taken.insert(r.NAME);
  for (const auto& r : _EMBEDLISTQ) taken.insert(r.NAME);
  const std::string original = name;
  for (int32_t n = 1; taken.count(name) != 0; ++n) name = Cat("Copy (", n, ") ", original);
  std::string& list = embedded ? EMBEDLIST : ATTACHMENTLIST;
  if (!list.empty()) list += ", ";
  list += name;
  (embedded ? _EMBEDLISTQ : _ATTACHMENTLISTQ).push_back({name});
  if ((embedded ? OPTIONSDONTSAVEEMBEDS : OPTIONSDONTSAVEATTACHMENTS) == 1) return {};
  std::string path = ATTACHMENTPATH;
  if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
  return path + name;
}

int32_t NetEmailReceive::_ProcessAttachmentPart(size_t p_Start, size_t p_End) {
  if (_MDCONTENTTRANSFER == "x-uuencode") {
    int32_t stop = 0;
    _ProcessUUDecode(p_Start, p_End, stop);
    return stop;
  }
  const bool rfc822 = _MDCONTENTTYPE == "message/rfc822";
  if (!rfc822 && _MDCONTENTDISPOSITION != "attachment" && _MDNAME.empty() && _MDFILENAME.empty())
    return 0;
  std::string name = !_MDFILENAME.empty()    ? _MDFILENAME
                     : !_MDCONTENTID.empty() ? _MDCONTENTID
                                             : _MDNAME;
  if (rt::Trim(name).empty())
    name = Cat("EmailFile", Digits9(++g_unnamedParts), rfc822 ? ".eml" : "");
  name = _CleanFileName(name);
  const std::string path = ListFile(!_MDCONTENTID.empty(), name);
  if (path.empty()) return 0;
  return _SaveAttachedFile(path, name, DecodeBody(p_Start, p_End, _MDCONTENTTRANSFER),
                           "NetEmailSend.ReceiveMail");
}

namespace {

// "begin", a blank, a mode of 3 or 4 octal digits, a blank and a name: the name, else "".
std::string UUBeginName(std::string_view line) {
  if (line.substr(0, 6) != "begin ") return {};
  size_t p = 6, digits = 0;
  while (p < line.size() && line[p] >= '0' && line[p] <= '7') ++p, ++digits;
  if (digits < 3 || digits > 4 || p >= line.size() || line[p] != ' ') return {};
  return std::string(TrimBlanks(line.substr(p + 1)));
}

}  // namespace

size_t NetEmailReceive::_ProcessUUDecode(size_t p_Start, size_t p_End, int32_t& stop) {
  stop = 0;
  const std::string_view m = Whole().substr(0, p_End);
  size_t first = std::string::npos;
  const auto line_at = [&](size_t pos, size_t& next) {
    const size_t crlf = m.find("\r\n", pos);
    const size_t end = crlf == std::string_view::npos ? m.size() : crlf;
    next = crlf == std::string_view::npos ? m.size() : crlf + 2;
    return m.substr(pos, end - pos);
  };
  for (size_t pos = p_Start; pos < m.size();) {
    size_t next = 0;
    std::string name = UUBeginName(line_at(pos, next));
    if (name.empty()) {
      pos = next;
      continue;
    }
    if (first == std::string::npos) first = pos;
    std::string bytes;
    for (pos = next; pos < m.size();) {
      const std::string_view line = line_at(pos, next);
      pos = next;
      if (TrimBlanks(line) == "end") break;
      bytes += net::NetUUDecodeLine(line);
    }
    name = _CleanFileName(name);
    const std::string path = ListFile(false, name);
    if (!path.empty() &&
        _SaveAttachedFile(path, name, bytes, "NetEmailSend._ProcessUUDecode") != 0) {
      stop = 1;
      break;
    }
  }
  return first;
}

int32_t NetEmailReceive::_SaveAttachedFile(const std::string& p_Path, const std::string& p_Name,
                                           std::string_view p_Bytes, std::string_view p_Fn) {
  // Never through a link, at the name or on the way to it (rt/safe_path.h).
  const int fd = rt::OpenToWrite(p_Path, rt::WriteOpen::Replace, 0600);
  if (fd < 0) {
    const int e = errno;
    ErrorTrap(Cat("Error creating attached files from email (", p_Name,
                  ") for sending via email. Error = ", e, " ", std::strerror(e)),
              p_Fn);
    return 0;
  }
  int e = 0;
  for (size_t done = 0; done < p_Bytes.size() && e == 0;) {
    const ssize_t n = ::write(fd, p_Bytes.data() + done, p_Bytes.size() - done);
    if (n > 0)
      done += size_t(n);
    else if (n < 0 && errno != EINTR)
      e = errno;
  }
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e == 0) return 0;
  ErrorTrap(Cat("Error writing attached files from email (", p_Name,
                ") for sending via email. Error = ", e, " ", std::strerror(e)),
            p_Fn);
  Close();
  return 1;
}

}  // namespace mailclient
