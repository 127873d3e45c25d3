// The options window's IP filter tab: the buttons of the SMTP and POP3 rule lists, which call
// the rule dialog and hand what comes back to the session.
#include "core/globals.h"
#include "core/ip_rules.h"
#include "ui/property_dialogs.h"
#include "ui/tools_options.h"

namespace ui {

bool OptionsWindow::TakeRuleButton(int f) {
  using namespace core;
  const std::string use = Get(f).use;
  if (use == "?ButtonDeleteAutoBlocks") {
    session_.DeleteAutoBlocks();
    ShowLists();
    return true;
  }
  const bool smtp = use.rfind("?SMTPIP", 0) == 0;
  if (!smtp && use.rfind("?POPIP", 0) != 0) return false;
  const int32_t list = smtp ? kRulesSMTP : kRulesPOP;
  const int rules = smtp ? smtp_rules_ : pop_rules_;
  const std::string button = use.substr(smtp ? 7 : 6);
  if (button == "Delete") {
    session_.DeleteIPRule(list, Chosen(rules));
    ShowLists();
    return true;
  }
  if (button != "New" && button != "Properties") return false;
  const size_t row = button == "New" ? 0 : Chosen(rules);
  if (button == "Properties" && row == 0) return true;
  IPFilterFields fields;
  fields.kind = smtp ? 1 : 0;
  if (row) {
    auto take = [&](const auto& r) {
      fields.start_ip = r.STARTIPSTR.Str();
      fields.end_ip = r.ENDIPSTR.Str();
      fields.kind = uint8_t(r.DISALLOW);
    };
    if (smtp)
      take(qEditIpRulesSMTP.Rows()[row - 1]);
    else
      take(qEditIpRulesPOP.Rows()[row - 1]);
  }
  dialog_result_ = 0;
  UpdateIPFilter(dialog_result_, list, fields);
  if (dialog_result_ != 1) return true;
  const size_t at = session_.PutIPRule(list, row, fields.start_ip, fields.end_ip, fields.kind);
  ShowLists();
  if (at) Choose(rules, at);
  return true;
}

}  // namespace ui
