#include "core/options.h"

#include <string>

#include "core/notice.h"

namespace core {

OptionsRecord GlobalOptions;
thread_local OptionsRecord DupOptions;

const rt::RecordLayout& OptionsRecord::Layout() {
#define MS_OPT_LONG(name, def) RT_FIELD(OptionsRecord, name),
#define MS_OPT_TEXT(name, width) RT_FIELD(OptionsRecord, name),
  static const rt::RecordLayout l("Options", sizeof(OptionsRecord),
                                  {MS_OPTIONS_FIELDS(MS_OPT_LONG, MS_OPT_TEXT)});
#undef MS_OPT_LONG
#undef MS_OPT_TEXT
  return l;
}

namespace {

bool Hold(int32_t& field, const char* name, int32_t lo, int32_t hi, int32_t replacement) {
  if (field >= lo && field <= hi) return false;
  AppTrace(std::string("Options: ") + name + " " + std::to_string(field) +
           " is out of range, using " + std::to_string(replacement));
  field = replacement;
  return true;
}

}  // namespace

int ValidateOptions(OptionsRecord& o) {
  const OptionsRecord d;
  int changed = 0;
  changed += Hold(o.SMTPServerPort, "SMTPServerPort", 1, 65535, d.SMTPServerPort);
  changed += Hold(o.POPServerPort, "POPServerPort", 1, 65535, d.POPServerPort);
  changed += Hold(o.SendRelayPort, "SendRelayPort", 1, 65535, d.SendRelayPort);
  if (o.SendMaxThreads > 20) changed += Hold(o.SendMaxThreads, "SendMaxThreads", 1, 20, 20);
  changed += Hold(o.SendMaxThreads, "SendMaxThreads", 1, 20, 1);
  return changed;
}

}  // namespace core
