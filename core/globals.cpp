#include "core/globals.h"

#include <atomic>

namespace core {

InfoRecord GlobalInfo;
StatsRecord GlobalStats;

rt::Queue<MailBoxRecord> qMailBoxes;
rt::Queue<AliasRecord> qAliases;
rt::Queue<DomainRecord> qDomains;
rt::Queue<ScheduleRecord> qScheduleDialUp;
rt::Queue<POPCollectRecord> qPOPCollects;
rt::Queue<DNSServerRecord> qDNSServers;
rt::Queue<IpRuleSMTPRecord> qIpRulesSMTP;
rt::Queue<IpRulePOPRecord> qIpRulesPOP;
rt::Queue<LogSMTPServerRecord> qLogSMTPServer;
rt::Queue<LogSMTPClientRecord> qLogSMTPClient;

thread_local rt::Queue<ScheduleRecord> qEditScheduleDialUp;
thread_local rt::Queue<DNSServerRecord> qEditDNSServers;
thread_local rt::Queue<POPCollectRecord> qEditPOPCollects;
thread_local rt::Queue<DomainRecord> qEditDomains;
thread_local rt::Queue<MailBoxRecord> qEditMailBoxes;
thread_local rt::Queue<AliasRecord> qEditAliases;
thread_local rt::Queue<IpRuleSMTPRecord> qEditIpRulesSMTP;
thread_local rt::Queue<IpRulePOPRecord> qEditIpRulesPOP;

namespace {
std::atomic<int> g_listening[2]{0, 0};
}  // namespace

void NoteListeningPort(ServerKind server, int port) {
  g_listening[int(server)] = port;
}

int ListeningPort(ServerKind server) {
  return g_listening[int(server)].load();
}

}  // namespace core
