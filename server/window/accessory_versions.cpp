#include "server/window/accessory_versions.h"

#include "core/brand.h"
#include "help/help.h"
#include "hyperlink/linkglow.h"
#include "net/trace.h"
#include "rt/window.h"
#include "sysevent/sysevent.h"
#include "upgrade/upgrade.h"
#include "xmlstore/xmlstore.h"

namespace server {

namespace {
constexpr const char* kDllName = "Hookwise (DLL) v";
constexpr const char* kDllMinimum = "3.33";
constexpr double kDllMinimumNumber = 3.33;
constexpr size_t kMaxShortfall = 512;
}  // namespace

std::vector<Accessory> ProgramAccessories() {
  return {
      {"Wirelace v", net::kNetDLLVersion, "3.90r"},
      {"Quires v", xmlstore::kQuiresVersion, "1.04b"},
      {"Shiftwell v", upgrade::kShiftwellVersion, "3.63"},
      {"Classmith (Classwright) v", rt::kClassmithVersion, "2.15"},
      {"Linkglow v", hyperlink::kLinkglowVersion, "1.96"},
      {"Hookwise v", sysevent::kHookwiseVersion, "3.33"},
      {"Tipwell v", help::kTipwellVersion, "2.83"},
  };
}

std::string AccessoryShortfall(const std::vector<Accessory>& accessories, double dll_version) {
  std::string lines;
  auto add = [&lines](const std::string& line) {
    if (lines.size() + line.size() <= kMaxShortfall) lines += line;
  };
  for (const Accessory& a : accessories) {
    if (a.built < a.minimum) {
      add(a.name + a.minimum + "\r\n");
    } else if (a.name == "Hookwise v" && dll_version + 1e-9 < kDllMinimumNumber) {
      add(std::string(kDllName) + kDllMinimum + "\r\n");
    }
  }
  return lines;
}

std::string AccessoryWarning(const std::string& shortfall, const std::string& download_url) {
  if (shortfall.empty()) return "";
  return std::string(core::kProductName) +
         " has been compiled with old versions of Tarnbeck accessories.\r\n"
         "The following are the minimum requirements:\r\n" +
         shortfall + "Product updates can be downloaded from " + download_url;
}

}  // namespace server
