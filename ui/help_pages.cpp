#include "ui/help_pages.h"

#include <cctype>

#include "core/brand.h"
#include "rt/browser_open.h"
#include "rt/fixed.h"
#include "rt/prompt.h"

namespace ui {

std::string HelpPageAddress(std::string_view procedure, int page) {
  // The contents' address names the folder of every page.
  const std::string contents = core::GlobalBrand().INFO.URLHELP.Str();
  const size_t slash = contents.rfind('/');
  if (contents.empty() || slash == std::string::npos) return "";
  std::string name;
  for (char c : procedure) {
    const char l = char(std::tolower(static_cast<unsigned char>(c)));
    if (std::isalnum(static_cast<unsigned char>(l)) || l == '_' || l == '-') name += l;
  }
  if (name.empty()) return "";
  return contents.substr(0, slash + 1) + name + ".html" +
         (page > 0 ? "#page-" + std::to_string(page) : std::string());
}

void OpenHelpPage(std::string_view procedure, int page) {
  const std::string address = HelpPageAddress(procedure, page);
  if (address.empty() || rt::OpenInBrowser(address) != 0)
    rt::Message("The help opens in the browser of the program's console; the console is not "
                "running (the program was started with /noconsole).",
                "Help", rt::Icon::Information);
}

}  // namespace ui
