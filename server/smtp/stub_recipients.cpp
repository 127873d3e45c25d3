#include "server/smtp/stub_recipients.h"

#include <algorithm>
#include <cstring>

#include "core/notice.h"

namespace server {
namespace {

std::string Field(const char (&f)[81]) {
  return std::string(f, ::strnlen(f, sizeof f));
}

}  // namespace

bool StubRecipientCheck::CallCheckRecipients(std::string& data, std::vector<RecipientQueue>& rows) {
  if (rt::LoadProc(library, procedure, slot_) != 0) {
    core::AppTrace("- Could not load Stub for CheckRecipients");
    return false;
  }
  const auto proc = rt::ProcAs<CheckRecipientsProc>(slot_);
  std::vector<RecipientCheckEntry> entries(kRecipientCheckEntries);
  std::memset(entries.data(), 0, entries.size() * sizeof(RecipientCheckEntry));
  int32_t count = 0;
  bool whole = true;  // every row reached the plug-in as it is
  const RecipientQueue* before = nullptr;
  for (const RecipientQueue& r : rows) {
    if (r.NAME.empty() && r.LOCALMAILBOXNAME.empty()) continue;
    if (before && *before == r) continue;
    before = &r;
    if (count == kRecipientCheckEntries) {
      core::AppTrace("- Stub Error too many records. Error 23721");
      whole = false;
      break;
    }
    if (r.NAME.size() > 80 || r.LOCALMAILBOXNAME.size() > 80) whole = false;
    RecipientCheckEntry& e = entries[size_t(count++)];
    std::memcpy(e.address, r.NAME.data(), std::min<size_t>(r.NAME.size(), 80));
    std::memcpy(e.mailbox, r.LOCALMAILBOXNAME.data(),
                std::min<size_t>(r.LOCALMAILBOXNAME.size(), 80));
  }

  const size_t len = data.size();
  data.resize(len + kRecipientCheckSpare);
  int32_t plen = int32_t(len);
  int32_t changed = 0;
  const int32_t result = proc(data.data(), &plen, entries.data(), &count, &changed);
  if (result != 0) {
    data.resize(len);
    core::AppTrace("- Stub CheckRecipients returned invalid data");
    return false;
  }
  data.resize(size_t(std::clamp<int64_t>(plen, 0, int64_t(data.size()))));
  if (changed != 0 && whole) {
    count = std::clamp(count, 0, kRecipientCheckEntries);
    rows.clear();
    for (int32_t i = 0; i < count; ++i) {
      RecipientQueue r{Field(entries[size_t(i)].address), Field(entries[size_t(i)].mailbox)};
      if (!r.NAME.empty() || !r.LOCALMAILBOXNAME.empty()) rows.push_back(std::move(r));
    }
  }
  return true;
}

}  // namespace server
