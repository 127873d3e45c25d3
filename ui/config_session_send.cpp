// The send tab's DNS servers in the configuration session (ui/config_session.h).
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/globals.h"
#include "core/ip_rules.h"
#include "rt/fixed.h"
#include "ui/config_rows.h"
#include "ui/config_session.h"

namespace ui {
namespace {

// systemd-resolved's local stub: the real servers are in its upstream list.
constexpr const char* kResolvedStub = "127.0.0.53";

// The IPv4 name servers of a resolver configuration, in its order; none when it cannot be read.
std::vector<std::string> NameServers(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream f(path);
  std::string line;
  for (int lines = 0; lines < 10000 && std::getline(f, line); ++lines) {
    std::istringstream words(line);
    std::string key, value;
    if (!(words >> key >> value) || key != "nameserver") continue;
    if (core::ParseRuleAddress(value)) out.push_back(value);
  }
  return out;
}

bool Listed(const std::deque<core::DNSServerRecord>& rows, std::string_view server) {
  for (const core::DNSServerRecord& r : rows)
    if (rt::Trim(r.DNSSERVER.View()) == server) return true;
  return false;
}

}  // namespace

size_t ConfigSession::MoveDNSServer(size_t row, int step) {
  auto& rows = core::qEditDNSServers.Rows();
  if (rows.size() < 2 || row == 0 || row > rows.size()) return row;
  const size_t to = step < 0 ? row - 1 : row + 1;
  if (to == 0 || to > rows.size()) return row;
  std::swap(rows[row - 1], rows[to - 1]);
  // The order is the order of use; the ids follow it.
  for (size_t i = 0; i < rows.size(); ++i) rows[i].ID = int32_t(i + 1);
  dns_changed = true;
  return to;
}

ConfigSession::Refusal ConfigSession::DNSServerProblem(const core::DNSServerRecord& rec) {
  // The resolver asks its servers by address: a name (or the placeholder) reaches nobody.
  if (!core::ParseRuleAddress(rt::Trim(rec.DNSSERVER.View())))
    return {"Please enter an IP address, such as 192.168.0.1", "?DNSServer"};
  return {};
}

size_t ConfigSession::PutDNSServer(size_t row, const core::DNSServerRecord& rec) {
  if (!DNSServerProblem(rec).why.empty()) return row;
  return PutRow(core::qEditDNSServers.Rows(), row, rec, dns_changed);
}

void ConfigSession::DeleteDNSServer(size_t row) {
  DeleteRow(core::qEditDNSServers.Rows(), row, dns_changed);
}

int ConfigSession::AddDNSServers(std::string_view list) {
  int added = 0;
  auto& rows = core::qEditDNSServers.Rows();
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view server = rt::Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (server.empty() || Listed(rows, server)) continue;
    core::DNSServerRecord r;
    r.DNSSERVER.Assign(server);
    rows.push_back(r);
    dns_changed = true;
    ++added;
  }
  return added;
}

std::string ConfigSession::MachineDNSServers(const std::string& resolv_conf,
                                             const std::string& resolved_upstream) {
  std::vector<std::string> servers;
  for (const std::string& s : NameServers(resolv_conf)) {
    if (s == kResolvedStub) {
      for (const std::string& u : NameServers(resolved_upstream)) servers.push_back(u);
    } else {
      servers.push_back(s);
    }
  }
  std::string out;
  for (const std::string& s : servers) {
    if (("," + out + ",").find("," + s + ",") != std::string::npos) continue;
    if (!out.empty()) out += ',';
    out += s;
  }
  return out;
}

}  // namespace ui
