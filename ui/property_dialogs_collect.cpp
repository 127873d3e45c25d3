// The schedule and POP3 collection property dialogs.
#include <cctype>
#include <optional>
#include <string>

#include "rt/date.h"
#include "rt/fixed.h"
#include "ui/property_dialogs.h"

namespace ui {

std::string ScheduleTimeText(int32_t time) {
  return rt::TimeText(time).substr(0, 5);
}

std::optional<int32_t> ScheduleTimeFromText(std::string_view text) {
  text = rt::Trim(text);
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon < 1 || colon > 2 || text.size() != colon + 3)
    return std::nullopt;
  int h = 0, m = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == colon) continue;
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
    int& v = i < colon ? h : m;
    v = v * 10 + (text[i] - '0');
  }
  if (h > 23 || m > 59) return std::nullopt;
  return rt::TimeFromHms(h, m, 0);
}

void FillBatchLimits(core::POPCollectRecord& row) {
  if (row.CUSEBATCH != 0 && row.CBATCHSIZE == 0 && row.CBATCHBYTES == 0) {
    row.CBATCHSIZE = 50;
    row.CBATCHBYTES = 500000;
  }
}

namespace {

using K = rt::ControlKind;

class ScheduleDialog : public PropertyDialog {
 public:
  ScheduleDialog(uint8_t& result, core::ScheduleRecord& r)
      : PropertyDialog("UpdateSchedule", "Schedule Properties", result, {0, 0, 220, 150}) {
    const int g = Add(K::Group, "?GroupSchedule", " Schedule ", {6, 4, 208, 120});
    image_ = Add(K::Image, "?Image6", "", {14, 16, 16, 16}, g);
    SetPicture(image_, "~z_Time.ico");
    const int time = DialogEntry(*this, "&Time:", "?Time", {36, 18, 40, 0}, 26, g);
    // What was typed stays in the entry; a text that is no time of day is refused at OK.
    Bind(
        time, [this, &r] { return typed_ ? *typed_ : ScheduleTimeText(r.TIME); },
        [this, &r](const std::string& s) {
          typed_ = s;
          if (const auto t = ScheduleTimeFromText(s)) r.TIME = *t;
        });
    SetCheck([this]() -> Refusal {
      if (typed_ && !ScheduleTimeFromText(*typed_))
        return {"Type the time as hh:mm, e.g. 13:00", "?Time"};
      return {};
    });
    Add(K::Prompt, "?TimeExample", "(e.g 13:00)", {108, 19, 60, 10}, g);
    struct Day {
      const char* use;
      const char* text;
      uint8_t* flag;
    };
    const Day days[] = {
        {"?Monday", " &Monday", &r.MONDAY},          {"?Tuesday", " T&uesday", &r.TUESDAY},
        {"?Wednesday", " &Wednesday", &r.WEDNESDAY}, {"?Thursday", " T&hursday", &r.THURSDAY},
        {"?Friday", " &Friday", &r.FRIDAY},          {"?Saturday", " &Saturday", &r.SATURDAY},
        {"?Sunday", " Su&nday", &r.SUNDAY}};
    int i = 0;
    for (const Day& d : days) {
      Bind(Add(K::Check, d.use, d.text, {14 + (i / 4) * 96, 40 + (i % 4) * 14, 90, 10}, g), d.flag);
      ++i;
    }
    AddOkCancel();
  }

 protected:
  std::string HelpExcluded() const override { return std::to_string(image_) + "||"; }

 private:
  int image_ = 0;
  std::optional<std::string> typed_;  // the time as typed, once typed
};

class CollectDialog : public PropertyDialog {
 public:
  CollectDialog(uint8_t& result, core::POPCollectRecord& r)
      : PropertyDialog("UpdateCollect", "POP3 Collection Properties", result, {0, 0, 420, 330}),
        r_(r) {
    const int server =
        Add(K::Group, "?GroupServer", " POP Server to Collect From", {6, 4, 408, 106});
    Bind(Add(K::Check, "?Disable", " &Disable Collecting From This Account", {14, 16, 200, 10},
             server),
         &r.CDISABLED);
    Bind(DialogEntry(*this, "POP Ser&ver:", "?server", {14, 30, 180, 0}, 60, server), &r.CSERVER);
    Bind(DialogEntry(*this, "Por&t:", "?port", {262, 30, 40, 0}, 24, server), &r.CPORT);
    Add(K::Prompt, "?PortNote", "(Try 110)", {332, 31, 50, 10}, server);
    Bind(DialogEntry(*this, "&Username:", "?username", {14, 46, 180, 0}, 60, server), &r.CUSER);
    const int password =
        DialogEntry(*this, "&Password:", "?password", {14, 62, 180, 0}, 60, server);
    Bind(password, &r.CPASSWORD);
    Modify(password, [](rt::Control& c) { c.password = true; });
    Add(K::Prompt, "?MaxKBPrompt", "Ma&x Message Size (KB)", {14, 79, 90, 10}, server);
    const int maxkb = Add(K::Spin, "?maxkb", "", {106, 78, 70, 12}, server);
    SetRange(maxkb, 0, 10000000, 50);
    Bind(maxkb, &r.CMAXKB);
    Add(K::Prompt, "?MaxKBNote", "(0 for no max size)", {180, 79, 90, 10}, server);
    Add(K::Prompt, "?MaxKBWarning", "If you use this feature you will not receive large emails.",
        {14, 94, 390, 10}, server);

    const int advanced = Add(K::Group, "?GroupAdvanced", " Advanced ", {6, 114, 408, 188});
    const int batches =
        Add(K::Group, "?GroupBatches", " Download in Batches ", {12, 124, 196, 120}, advanced);
    use_batch_ = Add(K::Check, "?UseBatch", " Download in &Batches", {18, 136, 120, 10}, batches);
    Bind(use_batch_, &r.CUSEBATCH);
    Add(K::Prompt, "?BATCHSIZEPROMPT", "Max Messages per Batch:", {18, 151, 100, 10}, batches);
    const int size = Add(K::Spin, "?BatchSize", "", {120, 150, 60, 12}, batches);
    SetRange(size, 0, 0, 10);
    Bind(size, &r.CBATCHSIZE);
    Add(K::Prompt, "?BATCHBYTESPROMPT", "Max Bytes per Batch:", {18, 167, 100, 10}, batches);
    const int bytes = Add(K::Spin, "?BatchBytes", "", {120, 166, 80, 12}, batches);
    SetRange(bytes, 0, 0, 100000);
    Bind(bytes, &r.CBATCHBYTES);
    Bind(Add(K::Check, "?Optimize1", " Batch Optimization (Only with no Max Size)",
             {18, 183, 186, 10}, batches),
         &r.OPTIMIZE1);
    Add(K::Prompt, "?BatchNote",
        "Downloading messages in Batches can be slightly slower, but because emails are "
        "downloaded and deleted in batches, you get less duplicates if the download connections "
        "is dropped.",
        {18, 197, 186, 44}, batches);

    const int delivery =
        Add(K::Group, "?GroupDelivery", " Delivery ", {212, 124, 196, 120}, advanced);
    no_rules_ = Add(K::Check, "?NoRules", " Don't use the normal Alias and Mailbox rules",
                    {218, 136, 186, 10}, delivery);
    Bind(no_rules_, &r.CNORULES);
    Add(K::Prompt, "?NoRulesPrompt", "Instead deliver these emails to:", {218, 150, 186, 10},
        delivery);
    Bind(Add(K::Entry, "?NoRulesSendTo", "", {218, 162, 180, 12}, delivery), &r.CNORULESSENDTO);
    struct Check {
      const char* use;
      const char* text;
      int32_t* field;
    };
    const Check checks[] = {
        {"?Optimize2", " &SPAM Optimization (Downloads Headers First)", &r.OPTIMIZE2},
        {"?SecondDT", " Try Use Second DeliveredTo Header (qMail)", &r.TRYUSESECONDDELIVEREDTO},
        {"?IgnoreDT", " &Ignore Delivered-To fields (qMail)", &r.IGNOREDELIVEREDTO},
        {"?FirstUseDT", " First Use Delivered-To (qMail)", &r.FIRSTUSEDELIVEREDTO}};
    int y = 180;
    for (const Check& c : checks) {
      Bind(Add(K::Check, c.use, c.text, {218, y, 186, 10}, delivery), c.field);
      y += 14;
    }
    const int leave =
        Add(K::Group, "?GroupLeave", " Leave a Copy on the Server ", {12, 248, 396, 48}, advanced);
    Bind(Add(K::Check, "?LeaveCopy", " Lea&ve a Copy of Messages on Server", {18, 260, 180, 10},
             leave),
         &r.LEAVECOPY);
    Add(K::Prompt, "?DeleteAfterPrompt", "Delete After Hours:", {18, 277, 76, 10}, leave);
    const int hours = Add(K::Spin, "?DeleteAfterHours", "", {96, 276, 60, 12}, leave);
    SetRange(hours, 0, 0, 24);
    Bind(hours, &r.DELETEAFTERHOURS);
    AddOkCancel();
  }

  void Setup() override {
    EnableBatchFields();
    EnableNoRulesField();
  }

  int TakeAccepted() override {
    if (Field() == no_rules_) {
      EnableNoRulesField();
    } else if (Field() == use_batch_) {
      FillBatchLimits(r_);
      Display();
      EnableBatchFields();
    }
    return PropertyDialog::TakeAccepted();
  }

 private:
  void EnableBatchFields() {
    for (const char* use :
         {"?BATCHSIZEPROMPT", "?BatchSize", "?BATCHBYTESPROMPT", "?BatchBytes", "?Optimize1"})
      SetEnabled(Feq(use), r_.CUSEBATCH != 0);
  }
  void EnableNoRulesField() { SetEnabled(Feq("?NoRulesSendTo"), r_.CNORULES != 0); }

  core::POPCollectRecord& r_;
  int use_batch_ = 0, no_rules_ = 0;
};

}  // namespace

void UpdateSchedule(uint8_t& result, core::ScheduleRecord& row) {
  ScheduleDialog(result, row).Run();
}
void UpdateCollect(uint8_t& result, core::POPCollectRecord& row, PropertyDialog::Check check) {
  CollectDialog d(result, row);
  d.SetCheck(std::move(check));
  d.Run();
}

}  // namespace ui
