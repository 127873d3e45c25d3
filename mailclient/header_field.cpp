#include "mailclient/header_field.h"

#include "rt/fixed.h"

namespace mailclient {
namespace {

bool Blank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

std::vector<std::string> GetHeaderFields(std::string_view message, std::string_view name,
                                         size_t max) {
  std::vector<std::string> out;
  if (message.empty() || max == 0) return out;
  const size_t end = message.find("\r\n\r\n");
  std::string_view block;
  if (end != std::string_view::npos)
    block = message.substr(0, end + 2);
  else
    block = message.substr(0, message.size() >= 2 ? message.size() - 2 : 0);
  name = rt::Clip(name);
  if (name.empty()) return out;
  for (size_t line = 0; line < block.size();) {
    if (block.size() - line >= name.size() &&
        rt::EqualNoCase(block.substr(line, name.size()), name)) {
      // The value: pieces up to the CR LF that is not followed by a blank.
      size_t pos = line + name.size();
      std::string value;
      for (;;) {
        const size_t crlf = block.find("\r\n", pos);
        if (crlf == std::string_view::npos) {
          out.emplace_back();
          return out;
        }
        std::string_view piece = block.substr(pos, crlf - pos);
        while (!piece.empty() && Blank(piece.front())) piece.remove_prefix(1);
        if (!value.empty() && !piece.empty()) value += ' ';
        value += piece;
        pos = crlf + 2;
        if (pos >= block.size() || !Blank(block[pos])) break;
      }
      while (!value.empty() && Blank(value.back())) value.pop_back();
      out.push_back(std::move(value));
      if (out.size() >= max) return out;
      line = pos;  // the field's lines are read: the next line starts after them
      continue;
    }
    const size_t crlf = block.find("\r\n", line);
    if (crlf == std::string_view::npos) break;
    line = crlf + 2;
  }
  return out;
}

std::string GetHeaderField(std::string_view message, std::string_view name, int32_t occurrence) {
  if (occurrence < 1) return {};
  std::vector<std::string> values = GetHeaderFields(message, name, size_t(occurrence));
  return values.size() == size_t(occurrence) ? std::move(values.back()) : std::string();
}

size_t StoredEnvelopeLength(std::string_view text) {
  size_t pos = 0;
  for (;;) {  // each turn moves past one line (the rule of the mail store's GetStartOfEmail)
    if (text.size() - pos < 7) return 0;
    const std::string_view head = text.substr(pos, 4);
    if (text.substr(pos, 6) == "DATA\r\n") return pos + 6;
    if (head != "MAIL" && head != "RCPT" && head != "DATA") return 0;
    const size_t end = text.find("\r\n", pos);
    if (end == std::string_view::npos) return 0;
    pos = end + 2;
  }
}

std::string NormalizeFileList(std::string_view list) {
  const size_t bar = list.find('|');
  if (bar == std::string_view::npos) return std::string(list);
  std::string folder(rt::Trim(list.substr(0, bar)));
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
  std::string out;
  size_t pos = bar + 1;
  for (;;) {
    const size_t next = list.find('|', pos);
    const std::string_view item =
        rt::Trim(list.substr(pos, next == std::string_view::npos ? list.npos : next - pos));
    if (!item.empty()) {
      if (!out.empty()) out += ", ";
      out += '"' + folder + std::string(item) + '"';
    }
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  return out;
}

}  // namespace mailclient
