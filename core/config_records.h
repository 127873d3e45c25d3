// Records of the configuration lists, each bound to its XML store (field order = element order).
// Fields after the stored ones are run-time fields that never reach the file; their declared
// names begin with "_".
#pragma once

#include <cstdint>

#include "rt/record.h"

namespace core {

// The row of the system outbox in the mailboxes list (leading blank: no user can have it).
inline constexpr const char* ES_SYSTEM_OUTBOX = " outbox";

// qMailBoxes: one local mailbox.
struct MailBoxRecord {
  rt::Text<80> MAILBOXNAME;  // lower case; POP3 user name and folder name
  rt::Text<80> PASSWORD;
  int32_t FORWARDONLY = 0;
  rt::Text<80> FORWARDADDRESS1;
  rt::Text<80> FORWARDADDRESS2;
  rt::Text<80> FORWARDADDRESS3;
  int32_t REJECT = 0;
  int32_t REJECTNULL = 0;
  rt::Text<4> ICONBLANKSTRING;
  int32_t ICON = 0;
  int32_t AUTORESPONSEFLAG = 0;
  rt::Text<40> AUTORESPONSEFROM;
  rt::Text<40> AUTORESPONSESUBJECT;
  rt::Text<256> AUTORESPONSETEXT;
  // Run-time fields (declared "_MESSAGECOUNT" ... "_EDITACTION").
  int32_t MESSAGECOUNT = 0;
  int64_t TOTALBYTES = 0;  // 64 bits: a mailbox may hold more than 2 GiB
  int32_t TOTALKB = 0;
  int32_t MAXEMAILID = 0;
  int32_t ID = 0;          // row number in a working copy
  int32_t EDITACTION = 0;  // in a working copy: 1 added, 2 changed
  static constexpr int kStoredFields = 14;
  static const rt::RecordLayout& Layout();
};

// qAliases.
struct AliasRecord {
  rt::Text<80> ALIAS;  // address or name, optionally with a "*" or "#" wildcard
  rt::Text<80> AMAILBOXNAME;
  rt::Text<80> EXTERNALADDRESS;
  static const rt::RecordLayout& Layout();
};

// qDomains.
struct DomainRecord {
  rt::Text<80> DOMAIN;  // a local domain, lower case
  static const rt::RecordLayout& Layout();
};

// qScheduleDialUp.
struct ScheduleRecord {
  uint8_t MONDAY = 0;
  uint8_t TUESDAY = 0;
  uint8_t WEDNESDAY = 0;
  uint8_t THURSDAY = 0;
  uint8_t FRIDAY = 0;
  uint8_t SATURDAY = 0;
  uint8_t SUNDAY = 0;
  int32_t TIME = 0;  // time of day
  static const rt::RecordLayout& Layout();
};

// qPOPCollects: one external POP3 account.
struct POPCollectRecord {
  int32_t CDISABLED = 0;
  rt::Text<80> CSERVER;
  int32_t CPORT = 0;
  rt::Text<80> CUSER;
  rt::Text<80> CPASSWORD;
  int32_t CMAXKB = 0;
  int32_t CUSEBATCH = 0;
  int32_t CBATCHSIZE = 0;
  int32_t CBATCHBYTES = 0;
  int32_t CNORULES = 0;
  rt::Text<80> CNORULESSENDTO;
  int32_t OPTIMIZE1 = 0;
  int32_t OPTIMIZE2 = 0;
  int32_t TRYUSESECONDDELIVEREDTO = 0;
  int32_t IGNOREDELIVEREDTO = 0;
  int32_t FIRSTUSEDELIVEREDTO = 0;
  int32_t LEAVECOPY = 0;
  int32_t DELETEAFTERHOURS = 0;
  int32_t CDONE = 0;  // run-time field "_CDONE"
  static constexpr int kStoredFields = 18;
  static const rt::RecordLayout& Layout();
};

// qDNSServers.
struct DNSServerRecord {
  rt::Text<80> DNSSERVER;
  int32_t ERRORS = 0;  // run-time field "_ERRORS"
  int32_t ID = 0;      // run-time field "_ID"
  static constexpr int kStoredFields = 1;
  static const rt::RecordLayout& Layout();
};

// qIpRulesSMTP: an address range and what it may do.
struct IpRuleSMTPRecord {
  uint32_t STARTIP = 0;  // in dotted order: a.b.c.d is a*2^24 + b*2^16 + c*2^8 + d
  uint32_t ENDIP = 0;
  int32_t DISALLOW = 0;  // kind: 0 allow relaying, 1 incoming only, 2 blocked, 3 auto blocked
  rt::CText<20> ALLOWSTR;
  rt::CText<16> STARTIPSTR;
  rt::CText<16> ENDIPSTR;
  int64_t AUTOBLOCKSS2000 = 0;  // when an automatic block was set; 64 bits (past 2068)
  int32_t AUTOBLOCKCOUNT = 0;
  static const rt::RecordLayout& Layout();
};

// qIpRulesPOP: the first six fields of the SMTP rules (kinds 0 allowed, 1 blocked).
struct IpRulePOPRecord {
  uint32_t STARTIP = 0;
  uint32_t ENDIP = 0;
  int32_t DISALLOW = 0;
  rt::CText<20> ALLOWSTR;
  rt::CText<16> STARTIPSTR;
  rt::CText<16> ENDIPSTR;
  static const rt::RecordLayout& Layout();
};

}  // namespace core
