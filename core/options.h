// The options record: every setting of the server. Its initial values are the defaults of a
// new installation and also fill elements missing from an older "Options.xml".
#pragma once

#include <cstdint>

#include "rt/record.h"

namespace core {

// Values of the options SendType, ConnectionType and CollectType (ScheduleType and
// PermanentSchedule are plain flags: 2 / 1 mean on).
// Direct sending looks up each domain's mail exchangers; relay sending hands all to one server.
enum SendTypeValue : int32_t { kSendNone = 1, kSendDirect = 2, kSendRelay = 3 };
enum ConnectionTypeValue : int32_t { kConnectionPermanent = 1, kConnectionDialUp = 2 };
enum CollectTypeValue : int32_t { kCollectNone = 1, kCollectOn = 2 };

// The one table of the record: field name (= element name lower-cased), width, default. Order
// is declaration order and element order. MS_OPT_LONG(name, default) is a LONG;
// MS_OPT_TEXT(name, width) a blank-padded text whose default is blank.
// POPSERVERIDLETIMEOUT is 600 s: RFC 1939 wants at least 10 minutes; 90 s cuts slow clients.
#define MS_OPTIONS_FIELDS(MS_OPT_LONG, MS_OPT_TEXT)   \
  MS_OPT_LONG(COLLECTIDLETIMEOUT, 90)                 \
  MS_OPT_LONG(CollectType, 2)                         \
  MS_OPT_LONG(ConnectionType, 2)                      \
  MS_OPT_TEXT(CONTENTFAILEDMESSAGE, 80)               \
  MS_OPT_LONG(CONTENTFILTERING, 0)                    \
  MS_OPT_LONG(DNSAlwaysAddDefaults, 1)                \
  MS_OPT_LONG(DNSTimeOut, 15)                         \
  MS_OPT_TEXT(DUN_Domain, 128)                        \
  MS_OPT_TEXT(DUN_ENTRYNAME, 128)                     \
  MS_OPT_TEXT(DUN_OutSideLine, 128)                   \
  MS_OPT_TEXT(DUN_Password, 128)                      \
  MS_OPT_TEXT(DUN_PhoneNumber, 128)                   \
  MS_OPT_TEXT(DUN_UserName, 128)                      \
  MS_OPT_LONG(DUN_PostmasterGetsErrors, 1)            \
  MS_OPT_LONG(DUN_Timeout, 180)                       \
  MS_OPT_LONG(DUN_VERIFYTIMESECONDS, 5)               \
  MS_OPT_LONG(ExtraDontHideOnStartUp, 0)              \
  MS_OPT_LONG(ExtraLogToDebugView, 1)                 \
  MS_OPT_LONG(EXTRASHOWSHUTDOWNBUTTON, 0)             \
  MS_OPT_LONG(GPFSENDEMAIL, 0)                        \
  MS_OPT_LONG(IPRulesPOPDefault, 1)                   \
  MS_OPT_LONG(IPRulesSMTPDefault, 1)                  \
  MS_OPT_LONG(IPAutoBlock, 0)                         \
  MS_OPT_LONG(LogDataBytes, 80)                       \
  MS_OPT_LONG(LogsShowDetailedLogs, 0)                \
  MS_OPT_LONG(LineHeight, 10)                         \
  MS_OPT_LONG(PermanentConnectionInterval, 600)       \
  MS_OPT_LONG(PermanentSchedule, 0)                   \
  MS_OPT_LONG(POPSERVERIDLETIMEOUT, 600)              \
  MS_OPT_LONG(POPServerPort, 110)                     \
  MS_OPT_TEXT(POPSERVERIP, 16)                        \
  MS_OPT_TEXT(PORTADMINALLOW, 80)                     \
  MS_OPT_TEXT(PORTADMINPASSWORD, 80)                  \
  MS_OPT_TEXT(PostMasterEmail, 80)                    \
  MS_OPT_TEXT(PostMasterName, 80)                     \
  MS_OPT_LONG(PostMasterNoHTML, 0)                    \
  MS_OPT_LONG(ScheduleType, 2)                        \
  MS_OPT_TEXT(SECONDCATCHALLMAILBOXNAME, 80)          \
  MS_OPT_TEXT(SECONDCATCHALLMAILBOXPASSWORD, 80)      \
  MS_OPT_LONG(SendAllowImmediate, 1)                  \
  MS_OPT_LONG(SendAsyncOpenTimeout, 1000)             \
  MS_OPT_LONG(SendCopyWithErrors, 1)                  \
  MS_OPT_LONG(SendCopyMaxSize, 40)                    \
  MS_OPT_TEXT(SendHelo, 80)                           \
  MS_OPT_LONG(SendIdleTimeout, 90)                    \
  MS_OPT_LONG(SENDMAXQUEUESIZEMX, 1)                  \
  MS_OPT_LONG(SENDMAXQUEUESIZERELAY, 10)              \
  MS_OPT_LONG(SendMaxThreads, 5)                      \
  MS_OPT_LONG(SendMXUseRelayServerOnFailAlways, 0)    \
  MS_OPT_LONG(SendMXUseRelayServerOnFailSometimes, 1) \
  MS_OPT_LONG(SendRelayDE, 0)                         \
  MS_OPT_TEXT(SendRelayLogin, 80)                     \
  MS_OPT_TEXT(SendRelayPassword, 80)                  \
  MS_OPT_LONG(SendRelayPort, 25)                      \
  MS_OPT_TEXT(SendRelayServer, 256)                   \
  MS_OPT_LONG(SendRelayEmailsDontSplit, 0)            \
  MS_OPT_LONG(SendRelayPOPBeforeSMTP, 0)              \
  MS_OPT_TEXT(SendRelayPOPBeforeSMTPServer, 80)       \
  MS_OPT_LONG(SendTimeOutGiveUp, 48)                  \
  MS_OPT_LONG(SENDTIMEOUTWARNING1, 1)                 \
  MS_OPT_LONG(SENDTIMEOUTWARNING2, 12)                \
  MS_OPT_LONG(SendType, 3)                            \
  MS_OPT_LONG(SMTPAuth, 0)                            \
  MS_OPT_TEXT(SMTPErrorsToThisEmailAddress, 80)       \
  MS_OPT_LONG(SMTPSendErrorsToEmailAddress, 0)        \
  MS_OPT_LONG(SMTPSendErrorsToPostmaster, 0)          \
  MS_OPT_LONG(SMTPServerPort, 25)                     \
  MS_OPT_TEXT(SMTPSERVERIP, 16)                       \
  MS_OPT_LONG(SMTPSERVERIDLETIMEOUT, 90)              \
  MS_OPT_LONG(SMTPSERVERALLOWEMTPYFROM, 1)            \
  MS_OPT_LONG(STUBUSE, 0)                             \
  MS_OPT_LONG(TipsDisabled, 0)                        \
  MS_OPT_LONG(VirusNoWarning, 1)                      \
  MS_OPT_LONG(VIRUSTESTLEAVEFILEONDISK, 0)            \
  MS_OPT_LONG(LOGSVIEWDETAILED, 0)                    \
  MS_OPT_LONG(LOGSMAXNUMBEROFROWS, 10000)             \
  MS_OPT_LONG(WEBADMINALLOW, 0)                       \
  MS_OPT_LONG(WEBADMINLOCALHOSTONLY, 0)               \
  MS_OPT_TEXT(WEBADMINPASSWORD, 80)                   \
  MS_OPT_LONG(WEBADMINPORT, 8085)                     \
  MS_OPT_LONG(WIZARDDONTLOAD, 0)

struct OptionsRecord {
#define MS_OPT_LONG(name, def) int32_t name = def;
#define MS_OPT_TEXT(name, width) rt::Text<width> name;
  MS_OPTIONS_FIELDS(MS_OPT_LONG, MS_OPT_TEXT)
#undef MS_OPT_LONG
#undef MS_OPT_TEXT

  static const rt::RecordLayout& Layout();
};

// The live options, read by every thread; writers hold GlobalCriticalSection.
extern OptionsRecord GlobalOptions;
// The working copy a configuration window edits, one per thread.
extern thread_local OptionsRecord DupOptions;

// Brings values the program cannot use back into range after a load: a port outside 1..65535
// takes its default, SendMaxThreads is held to 1..20. Each change is written to the trace.
// Returns the number of fields changed.
int ValidateOptions(OptionsRecord& o);

}  // namespace core
