#include "core/table_records.h"

namespace core {

const rt::RecordLayout& EmailsRecord::Layout() {
  using R = EmailsRecord;
  static const rt::RecordLayout l(
      "Emails", sizeof(R),
      {RT_FIELD(R, MAILBOXNAME), RT_FIELD(R, EMAILID), RT_FIELD(R, SIZE), RT_FIELD(R, FILENAME),
       RT_FIELD(R, PRIORITY), RT_FIELD(R, ONLYRESENDSS2000), RT_FIELD(R, SENDFLAG),
       RT_FIELD(R, SYSTEMMESSAGE), RT_FIELD(R, UIDL), RT_FIELD(R, DELME), RT_FIELD(R, DATE),
       RT_FIELD(R, TIME), RT_FIELD(R, WARNING1SENT), RT_FIELD(R, WARNING2SENT),
       RT_FIELD(R, WIRESIZE)});
  return l;
}

const rt::RecordLayout& ToDelRecord::Layout() {
  static const rt::RecordLayout l("ToDel", sizeof(ToDelRecord), {RT_FIELD(ToDelRecord, FILENAME)});
  return l;
}

}  // namespace core
