#include "core/config_records.h"

#include "core/record_field.h"

namespace core {

const rt::RecordLayout& MailBoxRecord::Layout() {
  using R = MailBoxRecord;
  static const rt::RecordLayout l("MailBoxes", sizeof(R),
                                  {RT_FIELD(R, MAILBOXNAME),
                                   RT_FIELD(R, PASSWORD),
                                   RT_FIELD(R, FORWARDONLY),
                                   RT_FIELD(R, FORWARDADDRESS1),
                                   RT_FIELD(R, FORWARDADDRESS2),
                                   RT_FIELD(R, FORWARDADDRESS3),
                                   RT_FIELD(R, REJECT),
                                   RT_FIELD(R, REJECTNULL),
                                   RT_FIELD(R, ICONBLANKSTRING),
                                   RT_FIELD(R, ICON),
                                   RT_FIELD(R, AUTORESPONSEFLAG),
                                   RT_FIELD(R, AUTORESPONSEFROM),
                                   RT_FIELD(R, AUTORESPONSESUBJECT),
                                   RT_FIELD(R, AUTORESPONSETEXT),
                                   CORE_FIELD_AS(R, MESSAGECOUNT, "_MESSAGECOUNT"),
                                   CORE_FIELD_AS(R, TOTALBYTES, "_TOTALBYTES"),
                                   CORE_FIELD_AS(R, TOTALKB, "_TOTALKB"),
                                   CORE_FIELD_AS(R, MAXEMAILID, "_MAXEMAILID"),
                                   CORE_FIELD_AS(R, ID, "_ID"),
                                   CORE_FIELD_AS(R, EDITACTION, "_EDITACTION")});
  return l;
}

const rt::RecordLayout& AliasRecord::Layout() {
  using R = AliasRecord;
  static const rt::RecordLayout l(
      "Aliases", sizeof(R),
      {RT_FIELD(R, ALIAS), RT_FIELD(R, AMAILBOXNAME), RT_FIELD(R, EXTERNALADDRESS)});
  return l;
}

const rt::RecordLayout& DomainRecord::Layout() {
  static const rt::RecordLayout l("Domains", sizeof(DomainRecord),
                                  {RT_FIELD(DomainRecord, DOMAIN)});
  return l;
}

const rt::RecordLayout& ScheduleRecord::Layout() {
  using R = ScheduleRecord;
  static const rt::RecordLayout l(
      "ScheduleDialUp", sizeof(R),
      {RT_FIELD(R, MONDAY), RT_FIELD(R, TUESDAY), RT_FIELD(R, WEDNESDAY), RT_FIELD(R, THURSDAY),
       RT_FIELD(R, FRIDAY), RT_FIELD(R, SATURDAY), RT_FIELD(R, SUNDAY), RT_FIELD(R, TIME)});
  return l;
}

const rt::RecordLayout& POPCollectRecord::Layout() {
  using R = POPCollectRecord;
  static const rt::RecordLayout l(
      "POPCollects", sizeof(R),
      {RT_FIELD(R, CDISABLED), RT_FIELD(R, CSERVER), RT_FIELD(R, CPORT), RT_FIELD(R, CUSER),
       RT_FIELD(R, CPASSWORD), RT_FIELD(R, CMAXKB), RT_FIELD(R, CUSEBATCH), RT_FIELD(R, CBATCHSIZE),
       RT_FIELD(R, CBATCHBYTES), RT_FIELD(R, CNORULES), RT_FIELD(R, CNORULESSENDTO),
       RT_FIELD(R, OPTIMIZE1), RT_FIELD(R, OPTIMIZE2), RT_FIELD(R, TRYUSESECONDDELIVEREDTO),
       RT_FIELD(R, IGNOREDELIVEREDTO), RT_FIELD(R, FIRSTUSEDELIVEREDTO), RT_FIELD(R, LEAVECOPY),
       RT_FIELD(R, DELETEAFTERHOURS), CORE_FIELD_AS(R, CDONE, "_CDONE")});
  return l;
}

const rt::RecordLayout& DNSServerRecord::Layout() {
  using R = DNSServerRecord;
  static const rt::RecordLayout l(
      "DNSServers", sizeof(R),
      {RT_FIELD(R, DNSSERVER), CORE_FIELD_AS(R, ERRORS, "_ERRORS"), CORE_FIELD_AS(R, ID, "_ID")});
  return l;
}

const rt::RecordLayout& IpRuleSMTPRecord::Layout() {
  using R = IpRuleSMTPRecord;
  static const rt::RecordLayout l(
      "IpRulesSMTP", sizeof(R),
      {RT_FIELD(R, STARTIP), RT_FIELD(R, ENDIP), RT_FIELD(R, DISALLOW), RT_FIELD(R, ALLOWSTR),
       RT_FIELD(R, STARTIPSTR), RT_FIELD(R, ENDIPSTR), RT_FIELD(R, AUTOBLOCKSS2000),
       RT_FIELD(R, AUTOBLOCKCOUNT)});
  return l;
}

const rt::RecordLayout& IpRulePOPRecord::Layout() {
  using R = IpRulePOPRecord;
  static const rt::RecordLayout l(
      "IpRulesPOP", sizeof(R),
      {RT_FIELD(R, STARTIP), RT_FIELD(R, ENDIP), RT_FIELD(R, DISALLOW), RT_FIELD(R, ALLOWSTR),
       RT_FIELD(R, STARTIPSTR), RT_FIELD(R, ENDIPSTR)});
  return l;
}

}  // namespace core
