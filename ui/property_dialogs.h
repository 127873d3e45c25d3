// The property dialogs of the configuration lists. Each runs on its caller's thread inside the
// caller's event, edits the record it is given in place, and leaves 1 in `result` when OK was
// pressed (0 otherwise). The caller lower-cases, checks and stores; a dialog given a check runs
// it at OK and, when it names a fault, stays open with the text beside its fields and what was
// typed kept.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/config_records.h"
#include "rt/window.h"

namespace ui {

// The frame of a property dialog: help registration and watch, OK and Cancel; not counted
// among the open windows.
class PropertyDialog : public rt::Window {
 public:
  PropertyDialog(std::string procedure, std::string title, uint8_t& result, rt::Rect pos);
  int Init() override;
  int Kill() override;
  int TakeEvent() override;
  int TakeAccepted() override;

 protected:
  // The dialog's own set-up and its step before OK closes it.
  virtual void Setup() {}
  virtual void Finish() {}
  virtual std::string HelpExcluded() const { return "|"; }
  // The two buttons at the bottom right of the dialog, and the line for a refused entry left
  // of them.
  void AddOkCancel();

 public:
  // What a check found: nothing (the dialog closes), or why the entry is refused and the
  // control (by its use) to type it again in.
  struct Refusal {
    Refusal(std::string why = "", std::string field = "")
        : why(std::move(why)), field(std::move(field)) {}
    Refusal(const char* why) : why(why) {}
    std::string why;
    std::string field;
  };
  // Run at OK, after Finish: no reason lets the dialog close; a reason keeps it open with what
  // was typed, shows the reason and puts the caret in the field.
  using Check = std::function<Refusal()>;
  void SetCheck(Check check) { check_ = std::move(check); }

 protected:
  uint8_t& result_;
  int ok_ = 0, cancel_ = 0, refused_ = 0;
  Check check_;

 private:
  bool registered_ = false;
};

// A prompt of `prompt_width` and an entry beside it (`pos.w` wide) at `pos`; the entry's number.
int DialogEntry(rt::Window& w, const char* prompt, const char* use, rt::Rect pos, int prompt_width,
                int parent = 0);

// The picture of a mailbox icon number (0 blank, 1-9 trays, 10-18 envelopes, 19 trash, 20
// outbox); the mailbox lists' icon list holds 1-20 in the same order.
std::string MailBoxIconPicture(int32_t icon);

void UpdateMailBox(uint8_t& result, core::MailBoxRecord& row,
                   PropertyDialog::Check check = nullptr);
// `mailboxes` are the caller's working mailboxes (row 1 the outbox).
void UpdateAlias(uint8_t& result, core::AliasRecord& row, PropertyDialog::Check check = nullptr);
// The addresses and kind of an IP rule; `list_kind` 0 for the SMTP rules, 1 for the POP rules.
struct IPFilterFields {
  std::string start_ip, end_ip;  // up to 15 characters each
  uint8_t kind = 0;
};
void UpdateIPFilter(uint8_t& result, int32_t list_kind, IPFilterFields& fields,
                    PropertyDialog::Check check = nullptr);
void UpdateDomain(uint8_t& result, core::DomainRecord& row,
                  PropertyDialog::Check check = nullptr);
void UpdateDNS(uint8_t& result, core::DNSServerRecord& row, PropertyDialog::Check check = nullptr);
// One time of the schedule (shown and typed as hh:mm: a text that is no time is refused) and
// its days.
void UpdateSchedule(uint8_t& result, core::ScheduleRecord& row);
// One POP3 collection account.
void UpdateCollect(uint8_t& result, core::POPCollectRecord& row,
                   PropertyDialog::Check check = nullptr);

// A time of day as hh:mm, and back; nothing for a text that is not h:mm or hh:mm.
std::string ScheduleTimeText(int32_t time);
std::optional<int32_t> ScheduleTimeFromText(std::string_view text);
// Batches switched on with neither limit set get 50 messages and 500000 bytes.
void FillBatchLimits(core::POPCollectRecord& row);

}  // namespace ui
