#include "core/status_texts.h"

namespace core {

rt::Text<80> GlobalSendStatus;
rt::Text<40> GlobalProductName;
std::string GlobalLogData;
std::string GlobalDUNLog;
std::string GlobalPOPClientLog;
std::string GlobalPOPServerLog;

void PrependLogText(std::string& log, std::string_view text) {
  std::string out(rt::Clip(text));
  out += "\r\n";
  out += rt::Clip(log);
  if (out.size() > kLogTextSize) out.resize(kLogTextSize);
  log = std::move(out);
}

}  // namespace core
