// The options window's lists: drawn from the working copies, their header sorting, and the
// buttons of the domains, mailboxes and aliases tabs, which call the property dialogs and hand
// what comes back to the session.
#include <cstdlib>

#include "core/globals.h"
#include "core/ip_rules.h"
#include "rt/date.h"
#include "ui/property_dialogs.h"
#include "ui/tools_options.h"

namespace ui {
namespace {

template <class R, class F>
std::vector<std::vector<std::string>> RowsOf(const rt::Queue<R>& q, F cells) {
  std::vector<std::vector<std::string>> out;
  for (const R& r : q.Rows()) out.push_back(cells(r));
  return out;
}

std::string Tick(int32_t v) {
  return v ? "\u2713" : "";
}

}  // namespace

size_t OptionsWindow::Chosen(int list) const {
  const size_t row = size_t(std::atoi(Value(list).c_str()));
  return row <= Get(list).rows.size() ? row : 0;
}

void OptionsWindow::Choose(int list, size_t row) {
  const size_t rows = Get(list).rows.size();
  if (row > rows) row = rows;
  SetValue(list, std::to_string(row));
}

void OptionsWindow::Warn(int field, const std::string& text) {
  SetValue(field, text);
}

void OptionsWindow::ShowMasterLists() {
  using namespace core;
  SetRows(domains_, RowsOf(qEditDomains, [](const DomainRecord& r) {
            return std::vector<std::string>{r.DOMAIN.Str()};
          }));
  SetRows(mailboxes_, RowsOf(qEditMailBoxes, [](const MailBoxRecord& r) {
            return std::vector<std::string>{std::to_string(r.ICON), r.MAILBOXNAME.Str()};
          }));
  SetRows(aliases_, RowsOf(qEditAliases, [](const AliasRecord& r) {
            return std::vector<std::string>{r.ALIAS.Str(), r.AMAILBOXNAME.Str(),
                                            r.EXTERNALADDRESS.Str()};
          }));
  // A list that has rows always has one chosen.
  for (int list : {domains_, mailboxes_, aliases_})
    if (Chosen(list) == 0 || Chosen(list) > Get(list).rows.size()) Choose(list, 1);
}

void OptionsWindow::ShowLists() {
  using namespace core;
  ShowMasterLists();
  SetRows(schedule_, RowsOf(qEditScheduleDialUp, [](const ScheduleRecord& r) {
            return std::vector<std::string>{Tick(r.MONDAY),    Tick(r.TUESDAY),
                                            Tick(r.WEDNESDAY), Tick(r.THURSDAY),
                                            Tick(r.FRIDAY),    Tick(r.SATURDAY),
                                            Tick(r.SUNDAY),    rt::TimeText(r.TIME).substr(0, 5)};
          }));
  SetRows(collects_, RowsOf(qEditPOPCollects, [](const POPCollectRecord& r) {
            return std::vector<std::string>{r.CSERVER.Str(), r.CUSER.Str(), Tick(r.CDISABLED),
                                            std::to_string(r.CMAXKB)};
          }));
  SetRows(dns_, RowsOf(qEditDNSServers, [](const DNSServerRecord& r) {
            return std::vector<std::string>{r.DNSSERVER.Str()};
          }));
  auto rule = [](const auto& r) {
    return std::vector<std::string>{r.ALLOWSTR.Str(), r.STARTIPSTR.Str(), r.ENDIPSTR.Str()};
  };
  SetRows(smtp_rules_, RowsOf(qEditIpRulesSMTP, rule));
  SetRows(pop_rules_, RowsOf(qEditIpRulesPOP, rule));
  for (int list : {schedule_, collects_, dns_, smtp_rules_, pop_rules_})
    if (Chosen(list) == 0) Choose(list, 1);
}

// A click on a header sorts by that column; the alias list goes descending first, the rule
// list ascending first. The header shows the arrow of the direction.
void OptionsWindow::SortHeader(int list, int column) {
  using namespace core;
  if (column < 1 || column > 3) return;
  const bool aliases = list == aliases_;
  int& sort_column = aliases ? alias_sort_column_ : smtp_sort_column_;
  uint8_t& direction = aliases ? alias_sort_direction_ : smtp_sort_direction_;
  direction = sort_column == column && direction == 0 ? 1 : 0;
  sort_column = column;
  if (aliases) {
    // Direction 1 ascending.
    const bool down = direction == 0;
    static const std::vector<std::vector<std::string_view>> kKeys = {
        {"ALIAS", "AMAILBOXNAME"},
        {"AMAILBOXNAME", "ALIAS"},
        {"EXTERNALADDRESS", "ALIAS", "AMAILBOXNAME"}};
    rt::KeySpec key;
    for (std::string_view name : kKeys[size_t(column - 1)]) {
      const int n = AliasRecord::Layout().Find(name);
      key.push_back(down ? -n : n);
    }
    qEditAliases.Sort(key);
  } else {
    // Direction 0 ascending; the first column's descending order reverses only the kind.
    const bool down = direction == 1;
    static const rt::KeySpec kKeys[] = {{3, 1, 2}, {1, 2, 3}, {2, 1, 3}};
    rt::KeySpec key = kKeys[column - 1];
    for (size_t i = 0; i < key.size(); ++i)
      if (down && (column != 1 || i == 0)) key[i] = -key[i];
    qEditIpRulesSMTP.Sort(key);
  }
  // The rows first: once the arrow shows, the order it names is there.
  ShowLists();
  Modify(list, [&](rt::Control& c) {
    for (size_t i = 0; i < c.columns.size(); ++i)
      c.columns[i].sort = int(i) + 1 == column ? (direction == 1 ? 1 : -1) : 0;
  });
}

bool OptionsWindow::TakeListButton(int f) {
  using namespace core;
  dialog_result_ = 0;
  if (f == dom_new_ || f == dom_edit_) {
    const size_t row = f == dom_new_ ? 0 : Chosen(domains_);
    DomainRecord r;
    if (row == 0 && f == dom_edit_) return true;
    if (row) r = qEditDomains.Rows()[row - 1];
    if (!row) r.DOMAIN = "<Enter domain>";
    UpdateDomain(dialog_result_, r);
    if (dialog_result_ != 1) return true;
    Warn(domain_warning_, session_.PutDomain(row, r));
    ShowMasterLists();
    Choose(domains_, row ? row : qEditDomains.Records());
  } else if (f == dom_delete_) {
    session_.DeleteDomain(Chosen(domains_));
    ShowMasterLists();
  } else if (f == mb_new_) {
    MailBoxRecord r;
    r.ICON = 1;
    UpdateMailBox(dialog_result_, r);
    if (dialog_result_ != 1) return true;
    const std::string why = session_.NewMailBox(r);
    Warn(mailbox_warning_, why);
    ShowMasterLists();
    if (why.empty()) Choose(mailboxes_, 2);
  } else if (f == mb_edit_) {
    const size_t row = Chosen(mailboxes_);
    if (row == 0) return true;
    Warn(mailbox_warning_, "");
    MailBoxRecord r = qEditMailBoxes.Rows()[row - 1];
    UpdateMailBox(dialog_result_, r);
    if (dialog_result_ != 1) return true;
    Warn(mailbox_warning_, session_.EditMailBox(row, r));
    ShowMasterLists();
  } else if (f == mb_delete_) {
    Warn(mailbox_warning_, "");
    Warn(mailbox_warning_, session_.DeleteMailBox(Chosen(mailboxes_)));
    ShowMasterLists();
  } else if (f == al_new_ || f == al_edit_) {
    const size_t row = f == al_new_ ? 0 : Chosen(aliases_);
    if (row == 0 && f == al_edit_) return true;
    if (row) Warn(alias_warning_, "");
    AliasRecord r;
    if (row)
      r = qEditAliases.Rows()[row - 1];
    else
      r.AMAILBOXNAME = session_.LastAliasMailBox();
    UpdateAlias(dialog_result_, r);
    if (dialog_result_ != 1) return true;
    const std::string why = session_.PutAlias(row, r);
    Warn(alias_warning_, why);
    ShowMasterLists();
    if (why.empty() && row == 0) Choose(aliases_, 1);
  } else if (f == al_delete_) {
    session_.DeleteAlias(Chosen(aliases_));
    ShowMasterLists();
  } else {
    return false;
  }
  return true;
}

}  // namespace ui
