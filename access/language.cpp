// The library's texts: the language file with write-back of missing entries, and the messages.
#include <cstring>
#include <set>

#include "access/access.h"
#include "access/security.h"
#include "rt/ini.h"
#include "rt/prompt.h"
#include "rt/trace.h"

namespace security {
namespace {

const struct {
  const char* key;  // lower case
  const char* text;
} kMessages[] = {
    {"accessrestricted", "Your access to this part of the program has been restricted."},
    {"cantdeletelast",
     "You cannot delete the last supervisor before |deleting all the other users, or setting "
     "their |access to 'No Access'."},
    {"cantdeletesuperuser", "This is a super user created by the developer and cannot be deleted."},
    {"badoldpassword", "Incorrect Old Password"},
    {"cantbesame", "New password cannot be the same as old password"},
    {"passwordsmustmatch", "New passwords must match.  Please try again."},
    {"cantbeblank", "Password cannot be blank"},
    {"cantbesimple", "Password must contain 6 Alpha and 3 Numeric characters"},
    {"invalidpassword", "Invalid Password"},
    {"invalidlogin", "Invalid Login"},
};

}  // namespace

std::string TranslateText(std::string_view section, std::string_view key,
                          std::string_view default_text) {
  const Paths p = CurrentPaths();
  SecurityHold hold;
  rt::IniFile& file = rt::Ini(p.language_file);
  const std::string full = p.language_prefix + std::string(section);
  if (auto v = file.Find(full, key); v && !v->empty()) return v->substr(0, 255);
  // Only a missing (or empty) entry is written, and only into a file read whole: IniFile never
  // writes over a file it could not read.
  if (const int e = file.Put(full, key, default_text); e != 0) {
    rt::Trace("Keyvane", "Could not add [" + full + "] " + std::string(key) + " to " +
                             p.language_file + ": " + std::strerror(e));
    // A file that cannot be read is told once: its texts are missing from every window.
    static std::set<std::string>* told = new std::set<std::string>;
    if (file.ReadError() != 0 && told->insert(p.language_file).second) {
      const std::string text =
          "The language file " + p.language_file + " could not be read: " + std::strerror(e) +
          ". The library's own texts are shown, and the file is left as it is.";
      Unlocked([&] { rt::Message(text, "Security", rt::Icon::Exclamation); });
    }
  }
  return std::string(default_text.substr(0, 255));
}

std::string SecurityMessageText(std::string_view key) {
  const std::string lower = rt::Lower(key);
  for (const auto& m : kMessages)
    if (lower == m.key) return TranslateText("Messages", key, m.text);
  return TranslateText("Messages", key, key);
}

void ShowSecurityMessage(std::string_view key) {
  std::string text, caption;
  {
    SecurityHold hold;
    text = SecurityMessageText(key);
    caption = TranslateText("Messages", "Security", "Security");
  }
  rt::Message(text, caption, rt::Icon::Information);
}

// The key is the sum of three constants; every byte of it has its high bit set, so a scrambled
// ASCII text never holds a zero byte or a blank and keeps its length when read back.
std::string TextScramble(std::string_view text) {
  constexpr uint32_t kA = 0x2A1B3C4D, kB = 0x3C4D5E6F, kC = 0x415B4ADF;
  constexpr uint32_t kKey = kA + kB + kC;
  static_assert((kKey & 0x80808080u) == 0x80808080u, "every key byte must have its high bit");
  std::string buf(256, ' ');
  const size_t n = std::min<size_t>(text.size(), buf.size());
  std::memcpy(buf.data(), text.data(), n);
  const size_t length = rt::Clip(std::string_view(buf.data(), n)).size();
  for (size_t i = 0; i < length; i += 4)
    for (size_t b = 0; b < 4; ++b)
      buf[i + b] = char(uint8_t(buf[i + b]) ^ uint8_t(kKey >> (8 * b)));
  return buf;
}

rt::Text<12> StoredLogin(std::string_view plain) {
  return rt::Text<12>(std::string_view(TextScramble(plain)).substr(0, 12));
}

rt::Text<43> StoredName(std::string_view plain) {
  return rt::Text<43>(std::string_view(TextScramble(rt::Upper(plain))).substr(0, 43));
}

std::string ReadBack(std::string_view stored) {
  return std::string(rt::Clip(TextScramble(stored)));
}

}  // namespace security
