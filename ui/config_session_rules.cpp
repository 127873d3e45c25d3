// The IP rules of the IP filter tab in the configuration session (ui/config_session.h).
#include <string>

#include "core/globals.h"
#include "core/ip_rules.h"
#include "rt/fixed.h"
#include "ui/config_rows.h"
#include "ui/config_session.h"

namespace ui {
namespace {

constexpr int32_t kAutoBlocked = 3;

// Writes the administrator's fields of a rule; the SMTP rules' auto-block counters stay.
template <class R>
void FillRule(R& r, const std::string& start, const std::string& end, uint32_t from, uint32_t to,
              int32_t kind, int32_t list) {
  r.STARTIP = from;
  r.ENDIP = to;
  r.DISALLOW = kind;
  r.ALLOWSTR = core::IPRuleKindText(kind, list);
  r.STARTIPSTR = std::string(rt::Trim(start));
  r.ENDIPSTR = std::string(rt::Trim(end));
}

template <class R>
size_t PutRule(std::deque<R>& rows, size_t row, const std::string& start, const std::string& end,
               uint32_t from, uint32_t to, int32_t kind, int32_t list) {
  if (row == 0) {
    rows.emplace_back();
    row = rows.size();
  }
  FillRule(rows[row - 1], start, end, from, to, kind, list);
  return row;
}

}  // namespace

ConfigSession::Refusal ConfigSession::IPRuleProblem(int32_t list, const std::string& start,
                                                    const std::string& end, int32_t kind) {
  // An unreadable address would become 255.255.255.255 and a reversed range matches nothing or,
  // as the end of an "Allow Relaying" rule, far too much: both are refused.
  const auto from = core::ParseRuleAddress(start);
  const auto to = core::ParseRuleAddress(end);
  if (!from)
    return {"The start address \"" + start + "\" is not an IP address (e.g. 192.168.0.1).",
            "?gmd:StartIP"};
  if (!to)
    return {"The end address \"" + end + "\" is not an IP address (e.g. 192.168.0.255).",
            "?gmd:EndIP"};
  if (*from > *to)
    return {"The start address " + start + " comes after the end address " + end + ".",
            "?gmd:EndIP"};
  if (kind < 0 || kind > (list == core::kRulesSMTP ? kAutoBlocked : 1))
    return "Please choose the rule's Allowed Status.";
  return {};
}

size_t ConfigSession::PutIPRule(int32_t list, size_t row, const std::string& start,
                                const std::string& end, int32_t kind) {
  using namespace core;
  const bool smtp = list == kRulesSMTP;
  const size_t rows = smtp ? qEditIpRulesSMTP.Records() : qEditIpRulesPOP.Records();
  if (row > rows || (list != kRulesSMTP && list != kRulesPOP)) return 0;
  const auto from = ParseRuleAddress(start);
  const auto to = ParseRuleAddress(end);
  if (const std::string why = IPRuleProblem(list, start, end, kind).why; !why.empty()) {
    Ask(why + " The rule has not been changed.");
    return 0;
  }
  if (smtp) {
    smtp_rules_changed = true;
    return PutRule(qEditIpRulesSMTP.Rows(), row, start, end, *from, *to, kind, list);
  }
  pop_rules_changed = true;
  return PutRule(qEditIpRulesPOP.Rows(), row, start, end, *from, *to, kind, list);
}

void ConfigSession::DeleteIPRule(int32_t list, size_t row) {
  if (list == core::kRulesSMTP) DeleteRow(core::qEditIpRulesSMTP.Rows(), row, smtp_rules_changed);
  if (list == core::kRulesPOP) DeleteRow(core::qEditIpRulesPOP.Rows(), row, pop_rules_changed);
}

int ConfigSession::DeleteAutoBlocks() {
  auto& rows = core::qEditIpRulesSMTP.Rows();
  int deleted = 0;
  for (size_t i = rows.size(); i > 0; --i) {
    if (rows[i - 1].DISALLOW != kAutoBlocked) continue;
    rows.erase(rows.begin() + std::ptrdiff_t(i - 1));
    smtp_rules_changed = true;
    ++deleted;
  }
  return deleted;
}

}  // namespace ui
