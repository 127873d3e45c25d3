#include "ui/brand_contacts.h"

#include "core/brand.h"

namespace ui {

int DeclareBrandContacts(rt::Window& w, int parent, int x, int y, int value_w,
                         const std::string& web_use) {
  using K = rt::ControlKind;
  const core::Brand::Info& b = core::GlobalBrand().INFO;
  const struct {
    const char* prompt_use;
    const char* prompt;
    K kind;
    std::string use;
    std::string value;
  } contacts[] = {{"?WebPrompt", "Web:", K::Link, web_use, b.URLCOMPANY.Str()},
                  {"?EmailPrompt", "Email:", K::Link, "?EMAILINFO", b.EMAILSUPPORT.Str()},
                  {"?TelPrompt", "Tel:", K::String, "?TEL", b.TEL.Str()},
                  {"?FaxPrompt", "Fax:", K::String, "?FAX", b.FAX.Str()}};
  int shown = 0;
  for (const auto& c : contacts) {
    const int prompt = w.Add(K::Prompt, c.prompt_use, c.prompt, {x, y, 30, 10}, parent);
    const int value = w.Add(c.kind, c.use, c.value, {x + 32, y, value_w, 10}, parent);
    const bool on = !rt::Trim(c.value).empty();
    w.SetVisible(prompt, on);
    w.SetVisible(value, on);
    if (on) {
      ++shown;
      y += 12;
    }
  }
  return shown;
}

}  // namespace ui
