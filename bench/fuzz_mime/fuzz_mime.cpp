// Feeds arbitrary bytes to the message parser as a received message; the first byte picks the
// options. Files are kept in memory, not written.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "mailclient/email_receive.h"

namespace {

class MemoryParser : public mailclient::NetEmailReceive {
 public:
  MemoryParser() { SUPPRESSERRORMSG = 1; }
  void ErrorTrap(std::string_view, std::string_view) override {}
  int32_t _SaveAttachedFile(const std::string& path, const std::string& name,
                            std::string_view bytes, std::string_view) override {
    // A name never leaves the folder.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos || path != "att/" + name)
      __builtin_trap();
    saved += bytes.size();
    return 0;
  }
  size_t saved = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static MemoryParser* p = [] {
    auto* q = new MemoryParser;
    q->Init(0);
    q->ATTACHMENTPATH = "att";
    return q;
  }();
  const uint8_t flags = data[0];
  p->OPTIONSONLYPROCESSHEADER = flags & 1;
  p->OPTIONSINCLUDETEXTATTACHMENTSINTEXT = (flags >> 1) & 1;
  p->OPTIONSDONTSAVEATTACHMENTS = (flags >> 2) & 1;
  p->OPTIONSDONTSAVEEMBEDS = (flags >> 3) & 1;
  p->OPTIONSUSERFILTER = (flags >> 4) & 1 ? "X-Filter" : "";
  p->WHOLEMESSAGE.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  p->WHOLEMESSAGELEN = int64_t(size - 1);
  p->saved = 0;
  if (p->_ProcessSplitWholeMessage() != 0) __builtin_trap();  // the memory sink never fails
  // Decoding never yields more than its input (a text part also saved as a file counts twice).
  if (p->MESSAGETEXTLEN != int64_t(p->MESSAGETEXT.size()) ||
      p->MESSAGEHTMLLEN != int64_t(p->MESSAGEHTML.size()))
    __builtin_trap();
  if (p->MESSAGETEXT.size() + p->MESSAGEHTML.size() + p->saved > 2 * size) __builtin_trap();
  if (p->ATTACHMENTLISTQ->size() + p->EMBEDLISTQ->size() > 256) __builtin_trap();
  return 0;
}
