// The configuration windows' lists: drawn from the working copies, the buttons of the domains,
// mailboxes and aliases lists, and the keys of every list.
#include <cstdlib>

#include "core/globals.h"
#include "core/ip_rules.h"
#include "core/options.h"
#include "rt/date.h"
#include "rt/fixed.h"
#include "ui/brand_contacts.h"
#include "ui/config_window.h"
#include "ui/property_dialogs.h"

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

constexpr int kKeys[] = {rt::Key_Insert, rt::Key_Enter, rt::Key_Delete, rt::Key_MouseLeft2};

}  // namespace

int ConfigWindow::AddList(const std::string& use, rt::Rect pos, int parent,
                          std::vector<rt::ListColumn> cols) {
  const int feq = Add(rt::ControlKind::List, use, "", pos, parent);
  Modify(feq, [&](rt::Control& c) {
    c.columns = std::move(cols);
    c.alert_keys.assign(std::begin(kKeys), std::end(kKeys));
  });
  return feq;
}

int ConfigWindow::AddList(SharedList list, rt::Rect pos, int parent) {
  // The two exceptions lists have the same columns; the header of the first tells its values.
  const std::vector<rt::ListColumn> rules = {
      {.header = "Allowed Status", .width = 58, .tip = "0 = Allowed, 1 = Disallowed"},
      {"From IP Address", 76},
      {"To IP Address", 76}};
  switch (list) {
    case SharedList::Schedule:
      return AddList("?ScheduleQList", pos, parent,
                     {{"M", 12}, {"T", 12}, {"W", 12}, {"T", 12}, {"F", 12}, {"S", 12}, {"S", 12},
                      {"Time", 30}});
    case SharedList::DNS:
      return AddList("?DNSqList", pos, parent, {{"DNS Servers", 140}});
    case SharedList::Collects:
      return AddList("?CollectsqList", pos, parent,
                     {{"Server", 140}, {"UserName", 100}, {"Disabled", 40}, {"Max KB", 40, true}});
    case SharedList::Aliases:
      return AddList("?AliasesqList", pos, parent,
                     {{"Alias", 100}, {"Mail Box Name", 80}, {"External Address", 110}});
    case SharedList::SMTPRules:
      return AddList("?SMTPIPqList", pos, parent, rules);
    case SharedList::POPRules:
      return AddList("?POPIPqList", pos, parent, rules);
  }
  return 0;
}

void ConfigWindow::DeclareDialUpLogin(int parent, rt::Rect prompt, int entry_x,
                                      const std::array<const char*, 5>& prompts) {
  core::OptionsRecord& d = core::DupOptions;
  const struct {
    const char* use;
    rt::Text<128>* field;
  } lines[] = {{"?DupOptions:DUN_OutSideLine", &d.DUN_OutSideLine},
               {"?DupOptions:DUN_PhoneNumber", &d.DUN_PhoneNumber},
               {"?DupOptions:DUN_UserName", &d.DUN_UserName},
               {"?DupOptions:DUN_Password", &d.DUN_Password},
               {"?DupOptions:DUN_Domain", &d.DUN_Domain}};
  const int x = prompt.x + entry_x;
  int y = prompt.y;
  for (size_t i = 0; i < prompts.size(); ++i) {
    Add(rt::ControlKind::Prompt, std::string(lines[i].use) + "Prompt", prompts[i],
        {prompt.x, y + 1, prompt.w, prompt.h}, parent);
    const int f = Add(rt::ControlKind::Entry, lines[i].use, "", {x, y, 138, 12}, parent);
    Bind(f, lines[i].field);
    if (lines[i].field == &d.DUN_Password) Modify(f, [](rt::Control& c) { c.password = true; });
    y += 15;
  }
  Add(rt::ControlKind::Prompt, "?TimeoutPrompt",
      "&Timeout (seconds):", {prompt.x, y + 1, prompt.w, prompt.h}, parent);
  const int timeout =
      Add(rt::ControlKind::Spin, "?DupOptions:DUN_Timeout", "", {x, y, 50, 12}, parent);
  SetRange(timeout, 0, 0, 60);
  Bind(timeout, &d.DUN_Timeout);
  Add(rt::ControlKind::Prompt, "?TimeoutExample", "(e.g. 180 for 3 min)", {x + 54, y + 1, 84, 10},
      parent);
}

void ConfigWindow::DeclareContacts(int parent, int x, int y) {
  DeclareBrandContacts(*this, parent, x, y, 200, "?URLCOMPANY");
}

void ConfigWindow::DeclareDNSButtons(int parent, rt::Rect at) {
  const std::pair<const char*, const char*> buttons[] = {{"?DNSUp", "&Up"},
                                                         {"?DNSDown", "D&own"},
                                                         {"?DNSNew", "Ne&w"},
                                                         {"?DNSProperties", "&Edit"},
                                                         {"?DNSDelete", "&Delete"}};
  for (const auto& [use, text] : buttons) {
    Add(rt::ControlKind::Button, use, text, at, parent);
    at.y += 18;
  }
}

int ConfigWindow::AddListTexts(int parent, int x, int y, std::span<const ListText> texts,
                               const char* warning) {
  for (const ListText& t : texts)
    Add(rt::ControlKind::Prompt, t.use, t.text, {x + t.at.x, y + t.at.y, t.at.w, t.at.h}, parent);
  return Add(rt::ControlKind::String, warning, "", {x, y + 190, 420, 10}, parent);
}

void ConfigWindow::DeclareDomainList(int parent, int x, int y) {
  using K = rt::ControlKind;
  const auto from = [&](int dx, int dy, int w, int h) { return rt::Rect{x + dx, y + dy, w, h}; };
  domains_ = AddList("?DomainsqList", from(0, 0, 180, 160), parent, {{"Domain Name", 170}});
  ListButtons({"?DomNew", "?DomProperties", "?DomDelete"}, from(188, 0, 0, 0), parent,
              {&dom_new_, &dom_edit_, &dom_delete_});
  SetPicture(Add(K::Image, "?ImageDomains", "", from(192, 62, 32, 32), parent), "~z_Domains.ico");
  const ListText texts[] = {
      {"?DomainsText1",
       "If you admister all the email address on a domain, then insert the domain(s) into this "
       "list.",
       {246, 0, 178, 28}},
      {"?DomainsText2",
       "If you only use a few email addresses or even one then leave this list blank.",
       {246, 30, 178, 28}},
      {"?DomainsText3",
       "If you are unsure, it's better to leave this blank, than to add a domain that you don't "
       "administrate because if you send email to an address in that domain it will not get to "
       "the intended person.",
       {246, 60, 178, 56}},
      {"?DomainsText4",
       "The domain is the part of an address after the \"@\": example.com in john@example.com.",
       {246, 118, 178, 28}},
      {"?DomainsHow",
       "Use the New button to add a new Domain, or select an item and press the Properties "
       "button to edit an entry",
       {0, 166, 420, 18}},
  };
  domain_warning_ = AddListTexts(parent, x, y, texts, "?DOMAINWARNING");
}

void ConfigWindow::DeclareMailBoxList(int parent, int x, int y, const char* edit_use,
                                      const char* saved_note) {
  using K = rt::ControlKind;
  const auto from = [&](int dx, int dy, int w, int h) { return rt::Rect{x + dx, y + dy, w, h}; };
  mailboxes_ = AddList("?MailBoxesqList", from(0, 0, 180, 160), parent,
                       {{"", 12, false, true}, {"Mail Box Name", 150}});
  Modify(mailboxes_, [](rt::Control& c) {
    for (int i = 1; i <= 20; ++i) c.icons.push_back(MailBoxIconPicture(i));
  });
  ListButtons({"?MailBoxesNew", edit_use, "?MailBoxesDelete"}, from(188, 0, 0, 0), parent,
              {&mb_new_, &mb_edit_, &mb_delete_});
  SetPicture(Add(K::Image, "?ImageMailBoxes", "", from(192, 76, 32, 32), parent), "~z_MailBox.ico");
  const ListText texts[] = {
      // A delete or rename commits the window's other list changes too: Cancel no longer undoes
      // them.
      {"?MailBoxesSaved", saved_note, {188, 56, 236, 10}},
      {"?MailBoxesText1",
       "Mailboxes are the individual user accounts for this email server. They are the list of "
       "people who will be retrieving their emails from this server.",
       {246, 72, 178, 38}},
      {"?MailBoxesExample", "For example: john, mary, sales.", {246, 112, 178, 10}},
      {"?MailBoxesText2",
       "Users will use their password to retrieve their emails from this server. It is strongly "
       "suggested that the passwords have 7 or more characters using uppercase, lowercase and "
       "numbers.",
       {246, 124, 178, 38}},
      {"?MailBoxesHow",
       "Use the New button to add a new Mailbox, or select an item and press the Properties "
       "button to edit an entry",
       {0, 166, 420, 18}},
  };
  mailbox_warning_ = AddListTexts(parent, x, y, texts, "?MAILBOXESWARNING");
}

void ConfigWindow::ListButtons(const char* const (&uses)[3], rt::Rect at, int parent,
                               int* const (&out)[3]) {
  const char* const texts[] = {"Ne&w", "&Edit", "&Delete"};
  for (int i = 0; i < 3; ++i) {
    const int feq = Add(rt::ControlKind::Button, uses[i], texts[i],
                        {at.x, at.y + 18 * i, at.w ? at.w : 50, 14}, parent);
    if (out[i]) *out[i] = feq;
  }
}

void ConfigWindow::TakeListKey() {
  const int f = Field();
  // The mailbox list's Edit button is spelt differently in the two windows.
  struct Buttons {
    int list;
    const char* add;
    int edit;
    const char* del;
  };
  const Buttons buttons[] = {
      {schedule_, "?ScheduleNew", Feq("?ScheduleProperties"), "?ScheduleDelete"},
      {dns_, "?DNSNew", Feq("?DNSProperties"), "?DNSDelete"},
      {collects_, "?CollectsNew", Feq("?CollectsProperties"), "?CollectsDelete"},
      {domains_, "?DomNew", dom_edit_, "?DomDelete"},
      {mailboxes_, "?MailBoxesNew", mb_edit_, "?MailBoxesDelete"},
      {aliases_, "?AliasesNew", al_edit_, "?AliasesDelete"},
      {smtp_rules_, "?SMTPIPNew", Feq("?SMTPIPProperties"), "?SMTPIPDelete"},
      {pop_rules_, "?POPIPNew", Feq("?POPIPProperties"), "?POPIPDelete"},
  };
  for (const Buttons& b : buttons) {
    if (f == 0 || f != b.list) continue;
    switch (Keycode()) {
      case rt::Key_Insert:
        PostAccepted(Feq(b.add));
        break;
      case rt::Key_Enter:
      case rt::Key_MouseLeft2:
        PostAccepted(b.edit);
        break;
      case rt::Key_Delete:
        PostAccepted(Feq(b.del));
        break;
      default:
        break;
    }
  }
}

size_t ConfigWindow::Chosen(int list) const {
  const size_t row = size_t(std::atoi(Value(list).c_str()));
  return row <= Get(list).rows.size() ? row : 0;
}

void ConfigWindow::Choose(int list, size_t row) {
  const size_t rows = Get(list).rows.size();
  if (row > rows) row = rows;
  SetValue(list, std::to_string(row));
}

void ConfigWindow::ShowMasterLists() {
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

void ConfigWindow::ShowLists() {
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

bool ConfigWindow::TakeListButton(int f) {
  using namespace core;
  dialog_result_ = 0;
  if (f == dom_new_ || f == dom_edit_) {
    const size_t row = f == dom_new_ ? 0 : Chosen(domains_);
    DomainRecord r;
    if (row == 0 && f == dom_edit_) return true;
    if (row) r = qEditDomains.Rows()[row - 1];
    if (!row) r.DOMAIN = "<Enter domain>";
    UpdateDomain(dialog_result_, r, [&r] { return ConfigSession::DomainProblem(r); });
    if (dialog_result_ != 1) return true;
    SetValue(domain_warning_, session_.PutDomain(row, r));
    ShowMasterLists();
    Choose(domains_, row ? row : qEditDomains.Records());
  } else if (f == dom_delete_) {
    session_.DeleteDomain(Chosen(domains_));
    ShowMasterLists();
  } else if (f == mb_new_) {
    MailBoxRecord r;
    r.ICON = 1;
    UpdateMailBox(dialog_result_, r, [&] { return session_.MailBoxProblem(r, 0); });
    if (dialog_result_ != 1) return true;
    const std::string why = session_.NewMailBox(r);
    SetValue(mailbox_warning_, why);
    ShowMasterLists();
    if (why.empty()) Choose(mailboxes_, 2);
  } else if (f == mb_edit_) {
    const size_t row = Chosen(mailboxes_);
    if (row == 0) return true;
    SetValue(mailbox_warning_, "");
    MailBoxRecord r = qEditMailBoxes.Rows()[row - 1];
    UpdateMailBox(dialog_result_, r, [&] { return session_.MailBoxProblem(r, row); });
    if (dialog_result_ != 1) return true;
    SetValue(mailbox_warning_, session_.EditMailBox(row, r));
    ShowMasterLists();
  } else if (f == mb_delete_) {
    SetValue(mailbox_warning_, "");
    SetValue(mailbox_warning_, session_.DeleteMailBox(Chosen(mailboxes_)));
    ShowMasterLists();
  } else if (f == al_new_ || f == al_edit_) {
    const size_t row = f == al_new_ ? 0 : Chosen(aliases_);
    if (row == 0 && f == al_edit_) return true;
    if (row) SetValue(alias_warning_, "");
    AliasRecord r;
    if (row)
      r = qEditAliases.Rows()[row - 1];
    else
      r.AMAILBOXNAME = session_.LastAliasMailBox();
    UpdateAlias(dialog_result_, r, [&] { return ConfigSession::AliasProblem(r, row); });
    if (dialog_result_ != 1) return true;
    const std::string why = session_.PutAlias(row, r);
    SetValue(alias_warning_, why);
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
