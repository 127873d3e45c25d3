#include "core/status_records.h"

namespace core {

const rt::RecordLayout& InfoRecord::Layout() {
  using R = InfoRecord;
  static const rt::RecordLayout l(
      "Info", sizeof(R),
      {RT_FIELD(R, COPYRIGHT), RT_FIELD(R, LASTCOLLECT), RT_FIELD(R, LASTDIAL),
       RT_FIELD(R, LASTSEND), RT_FIELD(R, LAST), RT_FIELD(R, MAINX), RT_FIELD(R, MAINY),
       RT_FIELD(R, MAINWIDTH), RT_FIELD(R, MAINHEIGHT), RT_FIELD(R, VERSION),
       RT_FIELD(R, VERSIONBUILD)});
  return l;
}

const rt::RecordLayout& StatsRecord::Layout() {
  using R = StatsRecord;
  static const rt::RecordLayout l(
      "Stats", sizeof(R),
      {RT_FIELD(R, POPEMAILS), RT_FIELD(R, SMTPEMAILS), RT_FIELD(R, DIALUPS), RT_FIELD(R, RUNS),
       RT_FIELD(R, POPSERVERCONS), RT_FIELD(R, SMTPSERVERCONS), RT_FIELD(R, MAXPOPCONS),
       RT_FIELD(R, MAXPOPCONSWEEK), RT_FIELD(R, MAXSMTPCONS), RT_FIELD(R, MAXSMTPCONSWEEK)});
  return l;
}

const rt::RecordLayout& LogSMTPServerRecord::Layout() {
  using R = LogSMTPServerRecord;
  static const rt::RecordLayout l(
      "LogSMTPServer", sizeof(R),
      {RT_FIELD(R, DATE), RT_FIELD(R, TIME), RT_FIELD(R, TEXT), RT_FIELD(R, TYPE_TEXT),
       RT_FIELD(R, IP), RT_FIELD(R, TYPE_IP), RT_FIELD(R, FROMLIST), RT_FIELD(R, TYPE_FROMLIST),
       RT_FIELD(R, TOLIST), RT_FIELD(R, TYPE_TOLIST), RT_FIELD(R, SOCKID),
       RT_FIELD(R, TYPE_SOCKID)});
  return l;
}

const rt::RecordLayout& LogSMTPClientRecord::Layout() {
  using R = LogSMTPClientRecord;
  static const rt::RecordLayout l(
      "LogSMTPClient", sizeof(R),
      {RT_FIELD(R, DATE), RT_FIELD(R, TIME), RT_FIELD(R, THREAD), RT_FIELD(R, TYPE_THREAD),
       RT_FIELD(R, TEXT), RT_FIELD(R, TYPE_TEXT), RT_FIELD(R, FROMLIST), RT_FIELD(R, TYPE_FROMLIST),
       RT_FIELD(R, TOLIST), RT_FIELD(R, TYPE_TOLIST), RT_FIELD(R, EMAILID),
       RT_FIELD(R, TYPE_EMAILID), RT_FIELD(R, SERVER), RT_FIELD(R, TYPE_SERVER),
       RT_FIELD(R, SERVERIP), RT_FIELD(R, TYPE_SERVERIP)});
  return l;
}

}  // namespace core
