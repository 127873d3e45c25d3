// Saving the SMTP rules: the administrator's rows as the file holds them, the server's
// auto-block rows merged in.
#include <algorithm>

#include "core/globals.h"
#include "core/ip_rules.h"
#include "core/lock.h"
#include "core/stores.h"
#include "rt/fixed.h"
#include "rt/trace.h"
#include "server/ip_rules.h"
#include "server/server_log.h"

namespace server {
namespace {

// The auto-block rows as the file held them at the last note (under the global lock).
std::vector<core::IpRuleSMTPRecord>& Noted() {
  static auto* rows = new std::vector<core::IpRuleSMTPRecord>;
  return *rows;
}

bool IsAutoBlock(const core::IpRuleSMTPRecord& r) {
  return core::IPRuleKindFromText(r.ALLOWSTR.View(), core::kRulesSMTP) == kSMTPAutoBlocked;
}

bool SameAddress(const core::IpRuleSMTPRecord& a, const core::IpRuleSMTPRecord& b) {
  return rt::Trim(a.STARTIPSTR.View()) == rt::Trim(b.STARTIPSTR.View()) &&
         rt::Trim(a.ENDIPSTR.View()) == rt::Trim(b.ENDIPSTR.View());
}

bool SameBlock(const core::IpRuleSMTPRecord& a, const core::IpRuleSMTPRecord& b) {
  return SameAddress(a, b) && a.AUTOBLOCKSS2000 == b.AUTOBLOCKSS2000 &&
         a.AUTOBLOCKCOUNT == b.AUTOBLOCKCOUNT;
}

void Trace(std::string_view text) {
  rt::Trace("DevevUdizev", text);
}

}  // namespace

void NoteSMTPAutoBlocks() {
  core::GlobalLock g;
  std::vector<core::IpRuleSMTPRecord>& noted = Noted();
  noted.clear();
  for (const core::IpRuleSMTPRecord& r : core::qIpRulesSMTP.Rows())
    if (IsAutoBlock(r)) noted.push_back(r);
}

std::vector<core::IpRuleSMTPRecord> SMTPAutoBlocksSinceNote() {
  core::GlobalLock g;
  std::vector<core::IpRuleSMTPRecord> out;
  const std::vector<core::IpRuleSMTPRecord>& noted = Noted();
  for (const core::IpRuleSMTPRecord& r : core::qIpRulesSMTP.Rows()) {
    if (!IsAutoBlock(r)) continue;
    const auto same = [&r](const core::IpRuleSMTPRecord& n) { return SameBlock(n, r); };
    if (std::none_of(noted.begin(), noted.end(), same)) out.push_back(r);
  }
  return out;
}

void MergeSMTPAutoBlocks(const std::vector<core::IpRuleSMTPRecord>& rows) {
  core::GlobalLock g;
  auto& q = core::qIpRulesSMTP;
  for (const core::IpRuleSMTPRecord& a : rows) {
    auto& list = q.Rows();
    const auto hit = std::find_if(list.begin(), list.end(), [&a](const core::IpRuleSMTPRecord& r) {
      return IsAutoBlock(r) && SameAddress(r, a);
    });
    if (hit == list.end()) {
      q.rec = a;
      q.Add();
    } else if (a.AUTOBLOCKSS2000 >= hit->AUTOBLOCKSS2000) {
      hit->AUTOBLOCKSS2000 = a.AUTOBLOCKSS2000;
      hit->AUTOBLOCKCOUNT = a.AUTOBLOCKCOUNT;
    }
  }
}

int SaveSMTPRulesMerged() {
  core::AppStore& store = core::xmlIpRulesSMTP;
  std::vector<core::IpRuleSMTPRecord> blocks;
  std::string file;
  {
    core::GlobalLock g;
    core::qIpRulesSMTP.Sort(core::kSMTPRulesStoredOrder);
    const bool changed = store.Changed();
    if (!changed) {
      SortSMTPRules();
      return 0;
    }
    blocks = SMTPAutoBlocksSinceNote();
    file = store._CFILENAME;
  }
  rt::Queue<core::IpRuleSMTPRecord> disk;
  core::AppStore reader;
  reader.Init(disk, file);
  const int read = reader.Load();
  if (read != 0 && read != xmlstore::kErrFileNotFound) {
    const std::string text = "IP rules not saved: " + reader.ERRORSTR;
    Trace(text);
    AddSMTPServerLog(text, core::ESLog_Warning, "", "", "", 0);
    return read;
  }
  {
    core::GlobalLock g;
    if (read == 0 && reader.FileDigest() != store.FileDigest()) {
      // Edited since it was read: the file's rows, and the blocks of this run merged in.
      core::qIpRulesSMTP.Free();
      for (const core::IpRuleSMTPRecord& r : disk.Rows()) {
        core::qIpRulesSMTP.rec = r;
        core::qIpRulesSMTP.Add();
      }
      MergeSMTPAutoBlocks(blocks);
      core::qIpRulesSMTP.Sort(core::kSMTPRulesStoredOrder);
    }
  }
  // The store writes outside the lock.
  const int saved = store.Save();
  if (saved == 0) NoteSMTPAutoBlocks();
  SortSMTPRules();
  return saved;
}

}  // namespace server
