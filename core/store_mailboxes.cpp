// The mailbox store.
#include <cstring>

#include "core/globals.h"
#include "core/lock.h"
#include "core/notice.h"
#include "core/stores.h"

namespace core {

void CopyMailBoxEditable(const MailBoxRecord& from, MailBoxRecord& to) {
  const rt::RecordLayout& l = MailBoxRecord::Layout();
  const int icon_text = l.Find("ICONBLANKSTRING");
  for (int n = 1; n <= MailBoxRecord::kStoredFields; ++n) {
    if (n == icon_text) continue;
    const rt::FieldDesc& f = l.Field(n);
    std::memcpy(reinterpret_cast<char*>(&to) + f.offset,
                reinterpret_cast<const char*>(&from) + f.offset, f.size);
  }
}

namespace {

MailBoxRecord* FindMailBox(const rt::Text<80>& name) {
  for (MailBoxRecord& r : qMailBoxes.Rows())
    if (r.MAILBOXNAME == name) return &r;
  return nullptr;
}

}  // namespace

void QuireXMLMailBoxes::AfterLoad() {
  auto& rows = qMailBoxes.Rows();
  for (size_t i = rows.size(); i-- > 0;) {
    MailBoxRecord& r = rows[i];
    if (r.MAILBOXNAME == ES_SYSTEM_OUTBOX) continue;
    const std::string name = rt::Lower(r.MAILBOXNAME.View());
    if (!ValidMailBoxName(name)) {
      AppTrace("MailBoxes.xml: mailbox name [" + std::string(r.MAILBOXNAME.View()) +
               "] cannot be used and is skipped");
      rows.erase(rows.begin() + std::ptrdiff_t(i));
      continue;
    }
    r.MAILBOXNAME = name;
  }
}

void QuireXMLMailBoxes::E_CountOutBoxRecords(int64_t& count) {
  GlobalLock g;
  count = 0;
  for (const MailBoxRecord& r : qMailBoxes.Rows()) {
    if (r.MAILBOXNAME == ES_SYSTEM_OUTBOX) {
      count = r.MESSAGECOUNT;
      return;
    }
  }
}

int QuireXMLMailBoxes::E_SyncEditCopy(uint8_t to_global) {
  GlobalLock g;
  if (to_global == 0) {
    const int result = CopyQueue(qEditMailBoxes, 0);
    int32_t id = 0;
    for (MailBoxRecord& r : qEditMailBoxes.Rows()) r.ID = ++id;
    return result;
  }
  if (!MAILBOXESCHANGED) return 0;
  for (MailBoxRecord& edit : qEditMailBoxes.Rows()) {
    if (edit.EDITACTION != 1 && edit.EDITACTION != 2) continue;
    if (MailBoxRecord* live = FindMailBox(edit.MAILBOXNAME)) {
      CopyMailBoxEditable(edit, *live);
    } else if (edit.EDITACTION == 1) {
      MailBoxRecord added;
      CopyMailBoxEditable(edit, added);
      added.ICONBLANKSTRING = edit.ICONBLANKSTRING;
      qMailBoxes.rec = added;
      qMailBoxes.Add();
    }
    edit.EDITACTION = 0;
  }
  return 0;
}

int QuireXMLMailBoxes::E_SaveIfChanged() {
  {
    GlobalLock g;
    if (!MAILBOXESCHANGED) return 0;
    qMailBoxes.Sort(rt::MakeKey(MailBoxRecord::Layout(), {"MAILBOXNAME"}));
    MAILBOXESCHANGED = 0;  // a change made while the file is written marks it again
  }
  // The save's file I/O runs outside the process lock.
  const int result = Save();
  if (result != 0) {
    GlobalLock g;
    MAILBOXESCHANGED = 1;
    AppTrace("Could not save " + _CFILENAME + ": " + ERRORSTR);
  }
  return result;
}

}  // namespace core
