// The application's global lists and records, bound to their XML stores (stores.h). Every read
// that walks a list and every change happens under GlobalCriticalSection.
#pragma once

#include "core/config_records.h"
#include "core/options.h"
#include "core/status_records.h"
#include "rt/record.h"

namespace core {

extern InfoRecord GlobalInfo;
extern StatsRecord GlobalStats;

extern rt::Queue<MailBoxRecord> qMailBoxes;
extern rt::Queue<AliasRecord> qAliases;
extern rt::Queue<DomainRecord> qDomains;
extern rt::Queue<ScheduleRecord> qScheduleDialUp;
extern rt::Queue<POPCollectRecord> qPOPCollects;
extern rt::Queue<DNSServerRecord> qDNSServers;
extern rt::Queue<IpRuleSMTPRecord> qIpRulesSMTP;
extern rt::Queue<IpRulePOPRecord> qIpRulesPOP;
extern rt::Queue<LogSMTPServerRecord> qLogSMTPServer;
extern rt::Queue<LogSMTPClientRecord> qLogSMTPClient;

// The working copies the configuration windows edit, one set per thread.
extern thread_local rt::Queue<ScheduleRecord> qEditScheduleDialUp;
extern thread_local rt::Queue<DNSServerRecord> qEditDNSServers;
extern thread_local rt::Queue<POPCollectRecord> qEditPOPCollects;
extern thread_local rt::Queue<DomainRecord> qEditDomains;
extern thread_local rt::Queue<MailBoxRecord> qEditMailBoxes;
extern thread_local rt::Queue<AliasRecord> qEditAliases;
extern thread_local rt::Queue<IpRuleSMTPRecord> qEditIpRulesSMTP;
extern thread_local rt::Queue<IpRulePOPRecord> qEditIpRulesPOP;

// The ports the SMTP and POP3 servers listen on in this run (0: not listening), as the main
// window opened them; what the email client wizard tells users and where Check Server begins.
enum class ServerKind { SMTP, POP3 };
void NoteListeningPort(ServerKind server, int port);
int ListeningPort(ServerKind server);

}  // namespace core
