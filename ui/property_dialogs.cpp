#include "ui/property_dialogs.h"

#include <cstdlib>
#include <vector>

#include "core/globals.h"
#include "core/ip_rules.h"
#include "core/lock.h"
#include "core/options.h"
#include "help/help.h"
#include "rt/fixed.h"
#include "ui/tool_window.h"

namespace ui {
namespace {

using K = rt::ControlKind;

constexpr int32_t kShowIcon = rt::EVENT_User + 0;
constexpr int32_t kChooseKind = rt::EVENT_User + 15;

// Binds an entry to a text field of the caller's record; `password` masks it.
int Entry(rt::Window& w, const char* prompt, const char* use, rt::Rect pos, int prompt_width,
          int parent = 0) {
  w.Add(K::Prompt, std::string(use) + "Prompt", prompt, {pos.x, pos.y + 1, prompt_width, 10},
        parent);
  return w.Add(K::Entry, use, "", {pos.x + prompt_width, pos.y, pos.w, 12}, parent);
}

}  // namespace

int DialogEntry(rt::Window& w, const char* prompt, const char* use, rt::Rect pos, int prompt_width,
                int parent) {
  return Entry(w, prompt, use, pos, prompt_width, parent);
}

PropertyDialog::PropertyDialog(std::string procedure, std::string title, uint8_t& result,
                               rt::Rect pos)
    : Window(std::move(procedure), std::move(title), pos), result_(result) {}

void PropertyDialog::AddOkCancel() {
  const rt::WindowInfo w = Snapshot();
  ok_ = Add(K::Button, "?ButtonOK", "OK", {w.pos.w - 112, w.pos.h - 20, 50, 14});
  cancel_ = Add(K::Button, "?ButtonCancel", "Cancel", {w.pos.w - 58, w.pos.h - 20, 50, 14});
  Modify(ok_, [](rt::Control& c) { c.is_default = true; });
  refused_ = Add(K::Prompt, "?RefusedEntry", "", {6, w.pos.h - 24, w.pos.w - 124, 20});
}

int PropertyDialog::Init() {
  result_ = 0;
  help::twShowHelp(HelpExcluded());
  registered_ = true;
  Setup();
  Display();
  return rt::Level_Benign;
}

int PropertyDialog::Kill() {
  if (registered_) help::twClose();
  registered_ = false;
  return rt::Level_Benign;
}

int PropertyDialog::TakeEvent() {
  const int rv = Window::TakeEvent();
  WatchForHelp(*this);
  return rv;
}

int PropertyDialog::TakeAccepted() {
  if (Field() == ok_) {
    Finish();
    if (check_) {
      const Refusal r = check_();
      SetText(refused_, r.why);
      if (!r.why.empty()) {
        core::PlayErrorSound();
        Display();
        if (const int f = r.field.empty() ? 0 : Feq(r.field)) FocusField(f);
        return rt::Level_Benign;
      }
    }
    result_ = 1;
    SetResponse(rt::RequestCompleted);
    Close();
  } else if (Field() == cancel_) {
    Close();
  }
  return rt::Level_Benign;
}

std::string MailBoxIconPicture(int32_t icon) {
  static const char* const kColours[] = {"blue",   "lightblue", "grey",    "green", "yellow",
                                         "orange", "red",       "magenta", "purple"};
  if (icon >= 1 && icon <= 9) return std::string("~z_d_") + kColours[icon - 1] + ".ico";
  if (icon >= 10 && icon <= 18) return std::string("~z_c_") + kColours[icon - 10] + ".ico";
  if (icon == 19) return "~z_d_trash.ico";
  if (icon == 20) return "~z_d_outbox.ico";
  return "~z_d_blank.ico";
}

namespace {

class MailBoxDialog : public PropertyDialog {
 public:
  MailBoxDialog(uint8_t& result, core::MailBoxRecord& r)
      : PropertyDialog("UpdateMailBox", "MailBox Properties", result, {0, 0, 380, 326}), r_(r) {
    const int details = Add(K::Group, "?GroupDetails", " MailBox Details ", {6, 4, 368, 62});
    Bind(Entry(*this, "&MailBox Name:", "?MailBoxName", {14, 16, 150, 0}, 62, details),
         &r.MAILBOXNAME);
    Add(K::Prompt, "?Example", "(e.g. john, for john@example.com)", {228, 17, 140, 10}, details);
    password_ = Entry(*this, "&Password:", "?Password", {14, 32, 150, 0}, 62, details);
    Bind(password_, &r.PASSWORD);
    Modify(password_, [](rt::Control& c) { c.password = true; });
    Add(K::Prompt, "?IconPrompt", "Icon:", {14, 49, 62, 10}, details);
    icon_ = Add(K::Spin, "?_Icon", "", {76, 48, 36, 12}, details);
    SetRange(icon_, -1, 21);
    Bind(icon_, &r.ICON);
    image_ = Add(K::Image, "?ImageIcon", "", {118, 47, 14, 14}, details);

    const int auto_response = Add(K::Group, "?GroupAuto", " Auto Response ", {6, 70, 368, 100});
    Bind(Add(K::Check, "?AutoResponseFlag", " Enable Auto &Response", {14, 81, 120, 10},
             auto_response),
         &r.AUTORESPONSEFLAG);
    Add(K::Prompt, "?AutoNote",
        "Important: Your auto responses may not be delivered, due to spam filtering. Also it's "
        "recommended to leave the From field blank to prevent feeding spammers with your email "
        "address, and so you don't get the bounces.",
        {140, 79, 228, 38}, auto_response);
    Bind(Entry(*this, "&From:", "?AutoResponseFrom", {14, 120, 120, 0}, 40, auto_response),
         &r.AUTORESPONSEFROM);
    Bind(Entry(*this, "&Subject:", "?AutoResponseSubject", {194, 120, 134, 0}, 40, auto_response),
         &r.AUTORESPONSESUBJECT);
    Bind(Add(K::Text, "?AutoResponseText", "", {14, 136, 354, 30}, auto_response),
         &r.AUTORESPONSETEXT);

    const int forward =
        Add(K::Group, "?GroupForward", " Forwarding && Copying Options ", {6, 174, 368, 70});
    Add(K::Prompt, "?ForwardNote",
        "The following options allow you to forward or copy emails to other addresses or "
        "mailboxes. Each entry is either a mailbox name or a full external address.",
        {14, 184, 354, 18}, forward);
    Bind(Entry(*this, "&Address:", "?Address1", {14, 204, 130, 0}, 36, forward),
         &r.FORWARDADDRESS1);
    Bind(Entry(*this, "Address:", "?Address2", {190, 204, 130, 0}, 36, forward),
         &r.FORWARDADDRESS2);
    Bind(Entry(*this, "Address:", "?Address3", {14, 220, 130, 0}, 36, forward), &r.FORWARDADDRESS3);
    Bind(Add(K::Check, "?ForwardOnly", " &Forward Only (Don't leave Copy in Mailbox)",
             {190, 221, 178, 10}, forward),
         &r.FORWARDONLY);

    const int reject = Add(K::Group, "?GroupReject", " Rejection Options ", {6, 248, 368, 54});
    Add(K::Prompt, "?RejectNote",
        "The following options allow you to reject or throw away emails should users leave your "
        "company.",
        {14, 259, 354, 18}, reject);
    Bind(Add(K::Check, "?Reject", " Re&ject Email for this MailBox", {14, 281, 150, 10}, reject),
         &r.REJECT);
    Bind(Add(K::Check, "?RejectNull", " Accept Email, then &Throw It Away", {190, 281, 170, 10},
             reject),
         &r.REJECTNULL);
    AddOkCancel();
  }

  void Setup() override {
    // The system outbox keeps its name; its other fields stay editable.
    if (r_.MAILBOXNAME == core::ES_SYSTEM_OUTBOX) SetEnabled(Feq("?MailBoxName"), false);
    Post(kShowIcon);
  }

  int TakeEvent() override {
    if (EventNo() == kShowIcon || (Field() == icon_ && (EventNo() == rt::EVENT_NewSelection ||
                                                        EventNo() == rt::EVENT_Accepted)))
      ShowMailBoxIcon();
    return PropertyDialog::TakeEvent();
  }

 protected:
  std::string HelpExcluded() const override { return std::to_string(image_) + "||"; }

 private:
  // The spin box reaches one step past each end, so the icon wraps round.
  void ShowMailBoxIcon() {
    if (r_.ICON < 0) r_.ICON = 20;
    if (r_.ICON > 20) r_.ICON = 0;
    SetPicture(image_, MailBoxIconPicture(r_.ICON));
    Display();
  }

  core::MailBoxRecord& r_;
  int password_ = 0, icon_ = 0, image_ = 0;
};

class AliasDialog : public PropertyDialog {
 public:
  AliasDialog(uint8_t& result, core::AliasRecord& r)
      : PropertyDialog("UpdateAlias", "Alias Properties", result, {0, 0, 300, 196}), r_(r) {
    const int details = Add(K::Group, "?GroupDetails", " Alias Details ", {6, 4, 288, 92});
    Bind(Entry(*this, "Alia&s:", "?Alias", {14, 16, 180, 0}, 84, details), &r.ALIAS);
    Add(K::Prompt, "?ComboPrompt", "Maps to Mail Bo&x:", {14, 33, 84, 10}, details);
    combo_ = Add(K::DropList, "?ComboAliasMailBoxName", "", {98, 32, 180, 12}, details);
    prompt_external_ =
        Add(K::Prompt, "?PROMPTEXTERNALADDRESS",
            "If you select the 'Outbox' in the Map to Mail Box option above, you can enter an "
            "external email address below:",
            {14, 50, 270, 20}, details);
    external_ =
        Entry(*this, "&External Address:", "?ExternalAddress", {14, 74, 180, 0}, 84, details);
    Bind(external_, &r.EXTERNALADDRESS);
    const int examples = Add(K::Group, "?GroupExamples", " Examples ", {6, 100, 288, 70});
    const char* const kExamples[] = {
        "john@example.com  ->  john",
        "*sales*@example.com  ->  sales (any address holding \"sales\")",
        "mary@example.com  ->  Outbox, mary@elsewhere.example (she left)",
        "*@example.com  ->  catch-all of the domain",
        "#@example.com  ->  a copy of all mail of the domain"};
    int y = 111;
    for (const char* e : kExamples) {
      Add(K::Prompt, "?Example", e, {14, y, 272, 10}, examples);
      y += 11;
    }
    AddOkCancel();
  }

  void Setup() override {
    std::vector<std::string> names;
    size_t chosen = 0;
    for (const core::MailBoxRecord& m : core::qEditMailBoxes.Rows()) {
      names.push_back(m.MAILBOXNAME.Str());
      if (m.MAILBOXNAME == r_.AMAILBOXNAME.View()) chosen = names.size();
    }
    SetItems(combo_, names);
    SetValue(combo_, std::to_string(chosen));
    ShowExternal();
  }

  int TakeNewSelection() override {
    if (Field() == combo_) ShowExternal();
    return rt::Level_Benign;
  }

  void Finish() override {
    const size_t chosen = size_t(std::atoi(Value(combo_).c_str()));
    r_.AMAILBOXNAME.Clear();
    if (chosen >= 1 && chosen <= core::qEditMailBoxes.Records())
      r_.AMAILBOXNAME = core::qEditMailBoxes.Rows()[chosen - 1].MAILBOXNAME.Raw();
  }

 private:
  // The external address is for the outbox (row 1) only; it keeps its text either way.
  void ShowExternal() {
    const bool outbox = Value(combo_) == "1";
    SetEnabled(prompt_external_, outbox);
    SetEnabled(external_, outbox);
  }

  core::AliasRecord& r_;
  int combo_ = 0, prompt_external_ = 0, external_ = 0;
};

class IPFilterDialog : public PropertyDialog {
 public:
  IPFilterDialog(uint8_t& result, int32_t list_kind, IPFilterFields& f)
      : PropertyDialog("UpdateIPFilter", "IP Filter Properties", result, {0, 0, 250, 100}),
        f_(f),
        list_kind_(list_kind) {
    const int details = Add(K::Group, "?GroupDetails", " IP Filter Details ", {6, 4, 238, 68});
    Bind(Entry(*this, "&From this IP Address:", "?gmd:StartIP", {14, 16, 90, 0}, 90, details),
         &f.start_ip);
    Bind(Entry(*this, "&To this IP Address:", "?gmd:EndIP", {14, 33, 90, 0}, 90, details),
         &f.end_ip);
    Add(K::Prompt, "?AllowPrompt", "Allowed Status:", {14, 51, 90, 10}, details);
    combo_ = Add(K::DropList, "?AllowCombo", "", {104, 50, 90, 12}, details);
    AddOkCancel();
  }

  void Setup() override {
    {
      core::GlobalLock g;
      Modify(combo_, [](rt::Control& c) { c.line_height = core::GlobalOptions.LineHeight; });
    }
    const int kinds = list_kind_ == core::kRulesSMTP ? 4 : list_kind_ == core::kRulesPOP ? 2 : 0;
    std::vector<std::string> items;
    for (int k = 0; k < kinds; ++k) items.push_back(core::IPRuleKindText(k, list_kind_));
    SetItems(combo_, items);
    Post(kChooseKind);
  }

  int TakeEvent() override {
    if (EventNo() == kChooseKind) SetValue(combo_, std::to_string(int(f_.kind) + 1));
    return PropertyDialog::TakeEvent();
  }

  void Finish() override {
    f_.start_ip = f_.start_ip.substr(0, 15);
    f_.end_ip = f_.end_ip.substr(0, 15);
    f_.kind = uint8_t(std::atoi(Value(combo_).c_str()) - 1);
  }

 private:
  IPFilterFields& f_;
  int32_t list_kind_;
  int combo_ = 0;
};

class DomainDialog : public PropertyDialog {
 public:
  DomainDialog(uint8_t& result, core::DomainRecord& r)
      : PropertyDialog("UpdateDomain", "Domain Properties", result, {0, 0, 250, 64}), r_(r) {
    const int details = Add(K::Group, "?GroupDetails", " Domain Details ", {6, 4, 238, 36});
    Bind(Entry(*this, "Domain:", "?Domain", {14, 16, 116, 0}, 34, details), &r.DOMAIN);
    Add(K::Prompt, "?DomainExample", "(e.g. example.com)", {168, 17, 74, 10}, details);
    AddOkCancel();
  }
  void Finish() override { r_.DOMAIN = rt::Lower(r_.DOMAIN.Raw()); }

 private:
  core::DomainRecord& r_;
};

class DNSDialog : public PropertyDialog {
 public:
  DNSDialog(uint8_t& result, core::DNSServerRecord& r)
      : PropertyDialog("UpdateDNS", "DNS Server Properties", result, {0, 0, 250, 168}) {
    const int group = Add(K::Group, "?GroupDNS", " DNS Server ", {6, 4, 238, 140});
    Bind(Entry(*this, "DNS Server: ", "?DNSServer", {14, 16, 160, 0}, 50, group), &r.DNSSERVER);
    const int text = Add(K::Text, "?DNSServerSuggestions", "", {14, 34, 222, 104}, group);
    Modify(text, [](rt::Control& c) {
      c.readonly = true;
      c.value =
          "Enter your DNS Servers, otherwise try one of the following:\n"
          "9.9.9.9 (Quad9)\n"
          "149.112.112.112 (Quad9)\n"
          "1.1.1.1 (Cloudflare)\n"
          "1.0.0.1 (Cloudflare)\n"
          "8.8.8.8 (Google)\n"
          "8.8.4.4 (Google)\n"
          "208.67.222.222 (OpenDNS)\n"
          "208.67.220.220 (OpenDNS)\n"
          "94.140.14.14 (AdGuard)";
    });
    AddOkCancel();
  }
};

}  // namespace

void UpdateMailBox(uint8_t& result, core::MailBoxRecord& row, PropertyDialog::Check check) {
  MailBoxDialog d(result, row);
  d.SetCheck(std::move(check));
  d.Run();
}
void UpdateAlias(uint8_t& result, core::AliasRecord& row, PropertyDialog::Check check) {
  AliasDialog d(result, row);
  d.SetCheck(std::move(check));
  d.Run();
}
void UpdateIPFilter(uint8_t& result, int32_t list_kind, IPFilterFields& fields,
                    PropertyDialog::Check check) {
  IPFilterDialog d(result, list_kind, fields);
  d.SetCheck(std::move(check));
  d.Run();
}
void UpdateDomain(uint8_t& result, core::DomainRecord& row, PropertyDialog::Check check) {
  DomainDialog d(result, row);
  d.SetCheck(std::move(check));
  d.Run();
}
void UpdateDNS(uint8_t& result, core::DNSServerRecord& row, PropertyDialog::Check check) {
  DNSDialog d(result, row);
  d.SetCheck(std::move(check));
  d.Run();
}

}  // namespace ui
