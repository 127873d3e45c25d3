// The information and statistics records and the rows of the two transaction logs.
#pragma once

#include <cstdint>

#include "rt/date.h"
#include "rt/record.h"

namespace core {

// Log kinds of a log column.
enum : int32_t {
  ESLOG_TextOnly = 100,
  ESLOG_OK = 101,
  ESLOG_Info = 102,
  ESLog_Warning = 103,
  ESLog_Error = 104,
  ESLog_Skip = 105,
  ESLog_Separator = 106,
  ESLog_ErrorFinal = 107,
};

// GlobalInfo, stored in "Info.xml".
struct InfoRecord {
  rt::Text<80> COPYRIGHT;
  rt::Text<80> LASTCOLLECT;
  rt::Text<80> LASTDIAL;
  rt::Text<80> LASTSEND;
  int32_t LAST = rt::kDay1900;  // day of the last feedback message
  int32_t MAINX = 10;
  int32_t MAINY = 10;
  int32_t MAINWIDTH = 456;
  int32_t MAINHEIGHT = 306;
  rt::Text<40> VERSION;
  rt::Text<40> VERSIONBUILD;
  static const rt::RecordLayout& Layout();
};

// GlobalStats, stored in "Stats.xml". The counters only grow, so they are held in 64 bits.
struct StatsRecord {
  int64_t POPEMAILS = 0;
  int64_t SMTPEMAILS = 0;
  int64_t DIALUPS = 0;
  int64_t RUNS = 0;
  int64_t POPSERVERCONS = 0;
  int64_t SMTPSERVERCONS = 0;
  int64_t MAXPOPCONS = 0;
  int64_t MAXPOPCONSWEEK = 0;
  int64_t MAXSMTPCONS = 0;
  int64_t MAXSMTPCONSWEEK = 0;
  static const rt::RecordLayout& Layout();
};

// qLogSMTPServer: one row of the SMTP server log; each TYPE_ field is its column's log kind.
struct LogSMTPServerRecord {
  int32_t DATE = 0;
  int32_t TIME = 0;
  rt::Text<256> TEXT;
  int32_t TYPE_TEXT = 0;
  rt::Text<16> IP;
  int32_t TYPE_IP = 0;
  rt::Text<40> FROMLIST;
  int32_t TYPE_FROMLIST = 0;
  rt::Text<40> TOLIST;
  int32_t TYPE_TOLIST = 0;
  int32_t SOCKID = 0;
  int32_t TYPE_SOCKID = 0;
  static const rt::RecordLayout& Layout();
};

// qLogSMTPClient: one row of the delivery engine's log.
struct LogSMTPClientRecord {
  int32_t DATE = 0;
  int32_t TIME = 0;
  int32_t THREAD = 0;
  int32_t TYPE_THREAD = 0;
  rt::Text<256> TEXT;
  int32_t TYPE_TEXT = 0;
  rt::Text<80> FROMLIST;
  int32_t TYPE_FROMLIST = 0;
  rt::Text<80> TOLIST;
  int32_t TYPE_TOLIST = 0;
  int32_t EMAILID = 0;
  int32_t TYPE_EMAILID = 0;
  rt::Text<40> SERVER;
  int32_t TYPE_SERVER = 0;
  rt::Text<40> SERVERIP;
  int32_t TYPE_SERVERIP = 0;
  static const rt::RecordLayout& Layout();
};

}  // namespace core
