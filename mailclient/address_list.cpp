#include "mailclient/address_list.h"

#include <algorithm>

namespace mailclient {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The n-th entry's text; false when there is none.
bool Entry(std::string_view list, int32_t n, std::string_view& entry) {
  if (n < 1) return false;
  bool quoted = false;
  int32_t index = 1;
  size_t begin = 0;
  for (size_t i = 0; i <= list.size(); ++i) {
    const bool end = i == list.size();
    if (!end && list[i] == '"') quoted = !quoted;
    if (end || (!quoted && (list[i] == ',' || list[i] == ';'))) {
      if (index == n) {
        entry = list.substr(begin, i - begin);
        return true;
      }
      ++index;
      begin = i + 1;
    }
  }
  return false;
}

// Name and address of one entry's text.
AddressEntry ParseEntry(std::string_view e, std::string& name, std::string& address) {
  const size_t lt = e.find('<');
  const size_t gt = lt == std::string_view::npos ? lt : e.find('>', lt + 1);
  if (gt != std::string_view::npos) {
    address = std::string(TrimBlanks(e.substr(lt + 1, gt - lt - 1)));
    std::string_view n0 = TrimBlanks(e.substr(0, lt));
    for (const char c : n0)
      if (c != '"') name += c;
    name = std::string(TrimBlanks(name));
    return AddressEntry::Found;
  }
  const std::string_view t = TrimBlanks(e);
  if (t.empty()) return AddressEntry::Blank;
  name = address = std::string(t);
  return AddressEntry::Found;
}

}  // namespace

AddressEntry SplitAddressEntry(std::string_view list, int32_t n, std::string& name,
                               std::string& address) {
  name.clear();
  address.clear();
  if (TrimBlanks(list).empty()) return AddressEntry::End;
  std::string_view e;
  if (!Entry(list, n, e)) return AddressEntry::End;
  return ParseEntry(e, name, address);
}

std::vector<AddressParts> SplitAddressEntries(std::string_view list, size_t max) {
  std::vector<AddressParts> out;
  if (TrimBlanks(list).empty()) return out;
  bool quoted = false;
  size_t begin = 0;
  for (size_t i = 0; i <= list.size() && out.size() < max; ++i) {
    const bool end = i == list.size();
    if (!end && list[i] == '"') quoted = !quoted;
    if (end || (!quoted && (list[i] == ',' || list[i] == ';'))) {
      AddressParts p;
      p.kind = ParseEntry(list.substr(begin, i - begin), p.name, p.address);
      out.push_back(std::move(p));
      begin = i + 1;
    }
  }
  return out;
}

int32_t CountAddressEntries(std::string_view list) {
  if (TrimBlanks(list).empty()) return 0;
  bool quoted = false;
  int32_t n = 1;
  for (const char c : list) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == ',' || c == ';')) ++n;
  }
  return n;
}

bool SendableAddress(std::string_view address) {
  if (address.size() > kMaxAddress) return false;
  return std::none_of(address.begin(), address.end(), [](char c) {
    return c == '\r' || c == '\n' || c == '\0' || c == '<' || c == '>';
  });
}

}  // namespace mailclient
